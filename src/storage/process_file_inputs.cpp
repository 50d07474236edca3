#include <opencv2/imgproc.hpp>

#include "tonvella/core/files.h"
#include "tonvella/core/image_ops.h"
#include "tonvella/imageio/image_loader.h"
#include "tonvella/imageio/image_writer.h"
#include "tonvella/imageio/picture_decoder.h"
#include "tonvella/imageio/resize.h"
#include "tonvella/storage/fs_directory.h"
#include "tonvella/storage/process_file.h"

namespace tonvella::storage {
namespace {

/// Gives the input a preview of those pixels, and answers the preview as it was before it was compressed.
Image embedPreview(ProcessFileInput& input, const cv::Mat& pixels) {
  Image preview = resizeToLongSide({pixels, input.format}, ProcessFile::thumbnailLongSide, cv::INTER_AREA);
  input.thumbnail.data = encodeImage(preview, ImageFileFormat::exr, EXRMode::lumaChroma);
  input.thumbnail.mimeType = Thumbnail::currentMimeType;
  input.thumbnail.systemVersion = Thumbnail::currentVersion;
  return preview;
}

/// The stored format holds, not the decoder's: it knows the camera, and that the preview of a JPEG or TIFF is BGR.
/// A preview longer than this program writes comes from elsewhere, and would be kept in memory as long as the file is.
Image decodePreview(const ProcessFileInput& input) {
  const Thumbnail& thumbnail = input.thumbnail;
  const DecodeOptions asWritten{.maxLongSide = ProcessFile::thumbnailLongSide};
  try {
    if (thumbnail.mimeType == Thumbnail::currentMimeType) {
      return {readEXRFromMemory(asChars(thumbnail.data), asWritten).mat, input.format};
    }
    return {decodePicture(asChars(thumbnail.data), asWritten), input.format};
  } catch (...) {
    printLine("Warning, unable to decode the thumbnail of ", input.filename, ": ", currentExceptionMessage());
    return {};
  }
}

}  // namespace

std::vector<std::string> ProcessFile::getInputFilenames() const {
  const std::shared_lock lock(propertiesLock);
  std::vector<std::string> names(contents.inputs.size());
  std::ranges::transform(contents.inputs, names.begin(), &ProcessFileInput::filename);
  return names;
}

std::string ProcessFile::getInputFilename(std::size_t index) const {
  const std::shared_lock lock(propertiesLock);
  return index < contents.inputs.size() ? contents.inputs[index].filename : "";
}

std::filesystem::path ProcessFile::getInputPath(const std::string& filename) const {
  return pathInFolder(path.parent_path(), filename);
}

std::optional<ProcessFileInput> ProcessFile::getInput(std::size_t index) const {
  const std::shared_lock lock(propertiesLock);
  if (index >= contents.inputs.size()) return {};
  return contents.inputs[index];
}

/// Appends if the index is beyond the last. Answers where the input went.
std::size_t ProcessFile::storeInput(ProcessFileInput input, std::size_t index) {
  const std::lock_guard lock(propertiesLock);
  if (contents.inputs.empty()) contents.createTime = input.created;
  if (index >= contents.inputs.size()) {
    index = contents.inputs.size();
    contents.inputs.emplace_back();
  }
  contents.inputs[index] = std::move(input);
  return index;
}

/// Only as large as the preview needs, where the decoder can shrink while it decodes.
bool ProcessFile::loadSource(const std::string& filename, Image& image, cv::Size* wholeSize) const {
  std::filesystem::path source;
  try {
    source = getInputPath(filename);
  } catch (const std::invalid_argument& refused) {
    printLine("Warning: ", refused.what());
    return false;
  }
  return loadImage(pathToUtf8(source), image, true, thumbnailLongSide, wholeSize) && isPictureDepth(image.mat.depth());
}

int ProcessFile::addInputFile(const std::string& filename, const ImageFormat* formatOverride, int index) {
  Image image;
  cv::Size wholeSize;
  if (!loadSource(filename, image, &wholeSize)) {
    printLine("Warning, unable to make thumbnail from ", filename);
    return -1;
  }
  return addInputImage(filename, image, hashFileContents(getInputPath(filename)), formatOverride, index, wholeSize);
}

int ProcessFile::addInputImage(const std::string& filename, const Image& image, const std::string& contentHash,
                               const ImageFormat* formatOverride, int index, cv::Size wholeSize) {
  const std::lock_guard lock(inputsLock);
  printLine("PF: addInputImage Image");
  ProcessFileInput input;
  input.created = lastWriteTime(getInputPath(filename)).count();
  input.filename = filename;
  input.contentHash = contentHash;
  input.format = formatOverride ? *formatOverride : image.format;
  if (wholeSize.empty()) wholeSize = image.mat.size();
  input.thumbnail.width = wholeSize.width;
  input.thumbnail.height = wholeSize.height;

  const Image preview = embedPreview(input, image.mat);
  thumbnailImages[storeInput(std::move(input), index < 0 ? SIZE_MAX : index)] = preview;
  return static_cast<int>(getInputFilenames().size()) - 1;
}

/// Empty if the source can't be loaded.
Image ProcessFile::upgradeThumbnail(ProcessFileInput input, std::size_t index) {
  printLine("Upgrading thumbnail to latest version");
  Image source;
  if (!loadSource(input.filename, source)) return {};
  Image preview = embedPreview(input, source.mat);
  storeInput(std::move(input), index);
  try {
    save();
  } catch (const std::exception& error) {
    printLine("Warning, unable to save the upgraded thumbnail: ", error.what());  // looking must work on a locked disk
  }
  return preview;
}

Image ProcessFile::getInputImage(std::size_t index) {
  const std::lock_guard lock(inputsLock);
  if (const auto known = thumbnailImages.find(index); known != thumbnailImages.end()) return known->second;
  const std::optional<ProcessFileInput> input = getInput(index);
  if (!input) {
    printLine("Warning, no input at index ", index);
    return {};
  }

  Image preview;
  if (input->thumbnail.systemVersion < Thumbnail::currentVersion) preview = upgradeThumbnail(*input, index);
  if (preview.mat.empty()) preview = decodePreview(*input);
  return thumbnailImages[index] = preview;
}

}  // namespace tonvella::storage
