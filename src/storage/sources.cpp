#include "tonvella/storage/sources.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "tonvella/core/files.h"
#include "tonvella/storage/fs_directory.h"
#include "tonvella/storage/process_file.h"
#include "tonvella/storage/process_file_format.h"

namespace tonvella::storage {
namespace {

namespace fs = std::filesystem;

/// Why the file isn't the engine's to replace, if a process file of the folder names it as a source, spelt as it may
/// be and through a link too, or is the file. An export is named after its source, and so it may have the name of
/// another source: an earlier export is the engine's own, but a source that a process file uses isn't.
std::optional<std::string> whyNotOurs(const fs::path& folder, const fs::path& spelt, const fs::path& file) {
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (!isProcessFile(entry.path())) continue;
    const std::string name = pathToUtf8(spelt / entry.path().filename());
    if (fs::equivalent(entry.path(), file, error)) return "it is " + name;
    const std::shared_ptr<ProcessFile> processFile = ProcessFile::at(entry.path());
    processFile->load();
    for (const std::string& input : processFile->getInputFilenames()) {
      const std::optional<fs::path> source = followInFolder(folder, input);
      if (source && fs::equivalent(*source, file, error)) return name + " uses it as a source";
    }
  }
  return {};
}

}  // namespace

void refuseToReplaceASource(const fs::path& sources, const fs::path& output, const std::string& name) {
  const fs::path file = output / pathFromUtf8(name);
  if (!fs::exists(fs::symlink_status(file))) return;
  const fs::path outputFolder = fs::canonical(output);
  const fs::path sourcesFolder = fs::canonical(sources);
  const fs::path outputWithinSources = outputFolder.lexically_relative(sourcesFolder);
  const bool within = !outputWithinSources.empty() && *outputWithinSources.begin() != "..";
  const fs::path top = within ? sourcesFolder : outputFolder;
  std::vector<fs::path> folders{fs::path()};  // as spelt from the top
  for (const fs::path& part : fs::canonical(file.parent_path()).lexically_relative(top)) {
    if (part != ".") folders.push_back(folders.back() / part);
  }
  for (const fs::path& spelt : folders) {
    if (const std::optional<std::string> reason = whyNotOurs(top / spelt, spelt, file)) {
      throw std::runtime_error(name + " is not replaced: " + *reason);
    }
  }
}

}  // namespace tonvella::storage
