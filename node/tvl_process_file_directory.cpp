/*
 * Exposes a folder of images and their settings to JavaScript as the class ProcessFileDirectory. A
 * method call enters through the guarded wrapper, has its arguments turned into C++ values, and
 * goes on to the directory that the constructor opened. Queries return their result directly,
 * while textures and exports answer through a ResultChannel opened on the last argument. Changes
 * in the folder travel the other way: a slot raises a shared flag, which JavaScript polls with
 * hasChanged.
 */
#include "tvl_process_file_directory.h"

#include <iomanip>

#include "conversions.h"
#include "export_queue.h"
#include "result_channel.h"
#include "texture_requests.h"
#include "tonvella/core/files.h"
#include "tonvella/imageio/file_types.h"
#include "tonvella/pipeline/image_processor.h"

namespace tonvella::node {
namespace {

using storage::parseSettings;
using storage::ProcessFile;
using storage::Saving;

constexpr std::size_t cacheCapacity = 64;

std::string filenameArgument(const Napi::CallbackInfo& info) {
  requireStrings(info, 1, "String argument for filename expected");
  return asString(info[0]);
}

// Only a missing argument counts as false. An explicit undefined is still an argument, and throws
// like any other value that isn't a boolean.
bool optionalFlag(const Napi::CallbackInfo& info, std::size_t index) {
  return info.Length() > index && asBool(info[index]);
}

// Settings cross into JavaScript as JSON text, not as an object, just as parseSettings takes them
// on the way in.
Napi::Value settingsToJs(Napi::Env env, const ProcessFile& file) {
  return Napi::String::New(env, toText(file.getProcessorProperties()));
}

// The processor comes last so that bind_front can fix the first two arguments and leave a function
// of the processor alone, which is what updateProcessor is given.
void adjustFieldEdit(int fieldId, double delta, ImageProcessor& processor) {
  printLine("Making field adjustment for ", fieldId, " by ", delta);
  processor.adjustFieldById(static_cast<FieldId>(fieldId), delta);
}

/// The source's own extension stays in the name, which is how a listing knows an export from a source.
std::string exportName(const std::string& inputName, int format) {
  printLine("Output format check ", format);
  // With the TIFF format, "a.cr2" becomes "a.cr2.tiff"; any other number gives "a.cr2.jpg". The
  // export request isn't given the format itself, so the extension is what carries it.
  return inputName + (format == static_cast<int>(ImageFileFormat::tiff) ? ".tiff" : ".jpg");
}

/// Where the application wants its prints, as it means it now. Throws, before any work, if a name there leads out.
std::string exportFolder(const std::string& folder, const std::string& inputName, const std::string& outputName) {
  // An empty folder means the current directory. Once the path is absolute, a later change of that
  // directory can't move an export that is still queued.
  std::string anchored = anchoredPath(folder.empty() ? "." : folder);
  const std::string path = pathToUtf8(storage::pathInFolder(pathFromUtf8(anchored), outputName));
  printLine("input path is ", inputName, " and output path is ", std::quoted(path));
  return anchored;
}

}  // namespace

void TVLProcessFileDirectory::Init(Napi::Env env, Napi::Object exports) {
  using Self = TVLProcessFileDirectory;
  // Braces after auto make an initializer_list, whose elements must share one type. The wrapper's
  // method gives the same descriptor type for handlers that return void and those that return a
  // value, so both can stand here.
  const auto methods = {
      method<&Self::reload>("reload"),
      method<&Self::hasChanged>("hasChanged"),
      method<&Self::listFiles>("listFiles"),
      method<&Self::getProcessFile>("getProcessFile"),
      method<&Self::getProcessFileProperties>("getProcessFileProperties"),
      method<&Self::setProcessFileProperties>("setProcessFileProperties"),
      method<&Self::applyProcessFileProperties>("applyProcessFileProperties"),
      method<&Self::adjustProcessFileAdjustment>("adjustProcessFileAdjustment"),
      method<&Self::getImageTexture16F>("getImageTexture16F"),
      method<&Self::exportImageFile>("exportImageFile"),
      method<&Self::makeProcessFileWithAutoSettings>("makeProcessFileWithAutoSettings"),
      method<&Self::changeOrientation<&ProcessFile::flipHorizontally>>("flipHorizontally"),
      method<&Self::changeOrientation<&ProcessFile::rotateClockwise>>("rotateClockwise"),
      method<&Self::changeOrientation<&ProcessFile::rotateCounterClockwise>>("rotateCounterClockwise"),
      method<&Self::revertFiles>("revertFiles"),
      method<&Self::applyAutoSettingsWithoutSaving>("applyAutoSettingsWithoutSaving"),
      method<&Self::shutdownQueues>("shutdownQueues"),
  };
  exports.Set("ProcessFileDirectory", DefineClass(env, "ProcessFileDirectory", methods));
}

TVLProcessFileDirectory::TVLProcessFileDirectory(const Napi::CallbackInfo& info) : Wrapper(info) {
  // The constructor isn't registered through the wrapper's method, so it has to ask for the
  // translation of exceptions itself.
  guarded(info.Env(), [&] {
    const std::string path = pathArgument(info);
    printLine("Initializing ProcessFileDirectory using path: ", path);
    directory = storage::ProcessFileDirectory::open(path, cacheCapacity);
    // Captures a copy of the shared pointer, not this, so the slot never reaches into the object.
    const auto onDirectoryChanged = [flag = changed] { *flag = true; };
    changeConnection = directory->onChange.connect(onDirectoryChanged);
  });
}

void TVLProcessFileDirectory::reload(Call /*info*/) { directory->reload(); }

Napi::Value TVLProcessFileDirectory::hasChanged(Call info) {
  // Reads and clears in one atomic step, so a change that arrives during the call is either
  // reported now or kept for the next one. Three changes between two calls give a single true.
  return Napi::Boolean::New(info.Env(), changed->exchange(false));
}

Napi::Value TVLProcessFileDirectory::listFiles(Call info) {
  return arrayToJs(info.Env(), directory->listFiles(), directoryEntryToJs);
}

Napi::Value TVLProcessFileDirectory::getProcessFile(Call info) {
  const std::string filename = filenameArgument(info);
  printLine("Attempting to get process file at", filename);
  // Goes through the same conversion as listFiles, so JavaScript gets an entry of the same shape
  // from both.
  return directoryEntryToJs(info.Env(), storage::entryFor(*directory->getProcessFile(filename)));
}

Napi::Value TVLProcessFileDirectory::getProcessFileProperties(Call info) {
  const std::string filename = filenameArgument(info);
  printLine("getProcessFileProperties using path: ", filename);
  return settingsToJs(info.Env(), *directory->getProcessFile(filename));
}

void TVLProcessFileDirectory::setProcessFileProperties(Call info) {
  requireStrings(info, 2, "setProcessFileProperties, string arguments for filename and properties JSON expected");
  const Json properties = parseSettings(asString(info[1]));  // first: looking a source up may create a file
  directory->getProcessFile(asString(info[0]))->setProcessorProperties(properties, Saving::now);
}

void TVLProcessFileDirectory::applyProcessFileProperties(Call info) {
  const Json settings = parseSettings(asString(info[1]));
  // The names are all read before the first is applied, so an element that isn't a string throws
  // while every file is still untouched.
  const std::vector<std::string> names = asStrings(info[0]);
  const bool autoAdjust = optionalFlag(info, 2);
  for (const std::string& name : names) directory->applyPropertiesLater(name, settings, autoAdjust);
}

void TVLProcessFileDirectory::adjustProcessFileAdjustment(Call info) {
  const int fieldId = asInt(info[1]);
  const double delta = asDouble(info[2]);
  const std::vector<std::string> names = asStrings(info[0]);
  printLine("Hello world!");
  for (const std::string& name : names) {
    printLine("Editing ", name);
    // Files are edited one after another. If the second of three names throws, the first has
    // already been edited and the third isn't reached.
    directory->getProcessFile(name)->updateProcessor(std::bind_front(adjustFieldEdit, fieldId, delta), Saving::now);
  }
}

void TVLProcessFileDirectory::getImageTexture16F(Call info) {
  const std::string filename = asString(info[0]);
  const bool halfSize = asBool(info[1]);
  // An empty image is the answer if the channel goes without a post. The callback holds its own
  // copy of the channel, which keeps it open after this method returns.
  ResultChannel::open(info, info[2], Image(), [&](const auto& channel) {
    // The name may be one that a process file gave as its source: the request refuses one that leads out.
    requestTexture(directory->fsDirectory, filename, halfSize,
                   [channel](Image image, TexturePlace place) { channel->post(std::move(image), std::move(place)); });
  });
}

void TVLProcessFileDirectory::exportImageFile(Call info) {
  // Arguments are read outside the try, so one of the wrong type throws in JavaScript, whereas a
  // failure to find or enqueue the file is printed and answered with 0.
  const std::string name = asString(info[0]);
  const std::string outputFolder = asString(info[1]);
  const int format = asInt(info[2]);
  const int bitDepth = asInt(info[3]);
  ResultChannel::open(info, info[4], 0.0, [&](const auto& channel) {
    try {
      const auto file = directory->getProcessFile(name);
      const std::string inputName = file->getInputFilename(0);
      const std::string outputName = exportName(inputName, format);
      enqueueExport({file, inputName, exportFolder(outputFolder, inputName, outputName), outputName, bitDepth,
                     [channel](bool written) { channel->post(written ? 1.0 : 0.0); }});
    } catch (const std::exception& error) {
      printLine("Error exporting ", name, ": ", error.what());  // and the channel, dropped, answers 0
    }
  });
}

void TVLProcessFileDirectory::makeProcessFileWithAutoSettings(Call info) {
  requireStrings(info, 2, "makeProcessFileWithAutoSettings: string arguments for filename and process type expected");
  directory->makeProcessFileWithAutoSettings(asString(info[0]), asString(info[1]));
}

// One body for the three orientation methods; Init picks the operation as a template argument.
// std::invoke dereferences the pointer that getProcessFile returns before it calls the member.
template <void (ProcessFile::*Operation)(Saving)>
void TVLProcessFileDirectory::changeOrientation(Call info) {
  std::invoke(Operation, directory->getProcessFile(asString(info[0])), Saving::now);
}

void TVLProcessFileDirectory::revertFiles(Call info) {
  // Unlike asStrings, this reverts each file before it reads the next name: in ["a", "b", 3], a
  // and b are reverted before the number throws.
  forEachString(info[0], [&](const std::string& name) { directory->revertFile(name); });
}

Napi::Value TVLProcessFileDirectory::applyAutoSettingsWithoutSaving(Call info) {
  const std::string filename = asString(info[0]);
  // Parsed before the lookup, which may create a file, so malformed settings leave nothing behind.
  const Json settings = parseSettings(asString(info[1]));
  optionalFlag(info, 2);  // its type is checked, but it has no effect
  const auto file = directory->getProcessFile(filename);
  file->applySettings(settings, true, Saving::later);
  // The settings are read back from the file after the change, so the caller sees the outcome, not
  // its own input.
  return settingsToJs(info.Env(), *file);
}

// The qualifier is needed, as the bare name would find this member. The function it reaches isn't
// told which object asked.
void TVLProcessFileDirectory::shutdownQueues(Call /*info*/) { node::shutdownQueues(); }

}  // namespace tonvella::node
