#include "tonvella/storage/sources.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tonvella/core/files.h"
#include "tonvella/storage/fs_directory.h"
#include "tonvella/storage/process_file.h"

namespace tonvella::storage {
namespace {

namespace fs = std::filesystem;

/// Most names of a roll aren't, and are told so without making a path of each.
bool namesProcessFile(const std::string& name) {
  return name.find(processFileExtension) != std::string::npos && isProcessFile(pathFromUtf8(name));
}

/// Whether process files may be read during a look, which takes as long as the disk does.
enum class Reading { asNeeded, never };

/// A name of an entry of the folder itself, as most sources are named.
bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) == name.npos;
}

/// What a look at one folder sees of it: its process files with their stamps, and which names in it are links.
struct Entries {
  std::vector<std::pair<std::string, FileStamp>> processFiles;
  std::unordered_set<std::string> links;
};

Entries entriesOf(const FolderReader& folder) {
  Entries found;
  for (FolderReader::Entry& entry : folder.entries()) {
    if (entry.isLink) found.links.insert(entry.name);
    if (!namesProcessFile(entry.name)) continue;
    if (const std::optional<FileStamp> stamp = folder.stampOf(entry.name)) {
      found.processFiles.emplace_back(std::move(entry.name), *stamp);
    }
  }
  return found;
}

/// The file that the print would take the place of. A name leads to it through a link, or is a second hard link to it;
/// where neither can be, a name in a folder without links on its way reaches it only as it is spelt, which is
/// compared without asking the system, so that the look costs little however many files the folders hold.
class Target {
 public:
  explicit Target(const fs::path& file)
      : file(file),
        whereFolder(fs::canonical(file).parent_path()),
        whereName(pathToUtf8(fs::canonical(file).filename())),
        alone(fs::hard_link_count(file) == 1) {}

  bool isReachedBy(const fs::path& folder, const std::string& name, const Entries& entries) const {
    if (alone && isPlainName(name) && !entries.links.contains(name)) return isWhere(folder, name);
    if (!staysInFolder(name)) return false;
    const std::optional<fs::path> followed = followInFolder(folder, name);
    std::error_code error;
    return followed && fs::equivalent(*followed, file, error);
  }

 private:
  bool isWhere(const fs::path& folder, const std::string& name) const {
    return name == whereName && folder == whereFolder;
  }

  fs::path file;
  fs::path whereFolder;  ///< without links
  std::string whereName;
  bool alone;  ///< no second hard link to it
};

/// A path as the engine spells it when it reads or writes a process file there: the folder has no separator at its end.
std::string spellingOf(const std::string& folder, const std::string& name) {
  return folder + static_cast<char>(fs::path::preferred_separator) + name;
}

/// The sources that a process file names. The engine knows most, since it has read or written them; a file that it
/// doesn't know, or that has changed since, is read, if reading is allowed.
ProcessFile::Sources sourcesOf(const std::string& path, const FileStamp& stamp, Reading reading) {
  if (ProcessFile::Sources known = ProcessFile::knownSourcesAt(path, stamp)) return known;
  if (reading == Reading::never) return {};
  const std::shared_ptr<ProcessFile> file = ProcessFile::at(pathFromUtf8(path));
  file->load();
  return std::make_shared<const std::vector<std::string>>(file->getInputFilenames());
}

/// The verdict on one folder: why the print may not take its target's place, if a process file of the folder names
/// the target as a source, spelt as it may be and through a link too, or is the target; or, if reading wasn't allowed
/// and a file had to be read, that it is unknown. An export is named after its source, so it may have the name of
/// another source: an earlier export is the engine's own, but a source that a process file uses isn't.
struct Verdict {
  std::optional<std::string> refusal;
  bool complete = true;
};

Verdict lookAt(const fs::path& folder, const fs::path& spelt, const Target& target, Reading reading) {
  const Entries entries = entriesOf(FolderReader(folder));
  const std::string folderText = pathToUtf8(folder);
  const auto shown = [&](const std::string& name) { return pathToUtf8(spelt / pathFromUtf8(name)); };
  for (const auto& [name, stamp] : entries.processFiles) {
    if (target.isReachedBy(folder, name, entries)) return {"it is " + shown(name)};
    const ProcessFile::Sources sources = sourcesOf(spellingOf(folderText, name), stamp, reading);
    if (!sources) return {std::nullopt, false};
    for (const std::string& source : *sources) {
      if (target.isReachedBy(folder, source, entries)) return {shown(name) + " uses it as a source"};
    }
  }
  return {};
}

/// Each folder in which a process file may name the target, as spelt from the top, the top first: a process file names
/// sources in its own folder and below it, and an output folder may lie within the sources' folder.
struct Folders {
  fs::path top;
  std::vector<fs::path> spelt{fs::path()};

  /// Spelt as the engine spells a folder, without a separator at its end.
  fs::path at(const fs::path& below) const { return below.empty() ? top : top / below; }
};

Folders foldersAbove(const fs::path& sources, const fs::path& output, const fs::path& file) {
  const fs::path outputFolder = fs::canonical(output);
  const fs::path sourcesFolder = fs::canonical(sources);
  const fs::path outputWithinSources = outputFolder.lexically_relative(sourcesFolder);
  const bool within = !outputWithinSources.empty() && *outputWithinSources.begin() != "..";
  Folders folders{within ? sourcesFolder : outputFolder};
  for (const fs::path& part : fs::canonical(file.parent_path()).lexically_relative(folders.top)) {
    if (part != ".") folders.spelt.push_back(folders.spelt.back() / part);
  }
  return folders;
}

/// Throws, saying why, if the print may not take the file's place. False if a process file had to be read, and
/// reading wasn't allowed.
bool refuseIfNotOurs(const Folders& folders, const fs::path& file, const std::string& name, Reading reading) {
  // Only a file is taken for an earlier export, never a folder, a pipe, a socket or a device.
  if (!holdsAFile(file)) throw std::runtime_error(name + " is not replaced: it is no file, so no earlier export");
  const Target target(file);
  for (const fs::path& spelt : folders.spelt) {
    const Verdict verdict = lookAt(folders.at(spelt), spelt, target, reading);
    if (verdict.refusal) throw std::runtime_error(name + " is not replaced: " + *verdict.refusal);
    if (!verdict.complete) return false;
  }
  return true;
}

std::vector<FolderLock> lock(const Folders& folders) {
  std::vector<FolderLock> locks;
  for (const fs::path& spelt : folders.spelt) locks.emplace_back(folders.at(spelt));  // always top first
  return locks;
}

}  // namespace

std::vector<FolderLock> refuseToReplaceASource(const fs::path& sources, const fs::path& output,
                                               const std::string& name) {
  const fs::path file = output / pathFromUtf8(name);
  if (!fs::exists(fs::symlink_status(file))) return {};
  const Folders folders = foldersAbove(sources, output, file);

  // The look under the locks costs a stat for each process file, since the engine knows what they name. Whatever it
  // doesn't know yet is read without the locks, which creations would otherwise have to wait for. Only a folder that
  // keeps changing is read under them.
  constexpr int attemptsWithoutReading = 2;
  for (int attempt = 0;; ++attempt) {
    std::vector<FolderLock> locks = lock(folders);
    const Reading reading = attempt < attemptsWithoutReading ? Reading::never : Reading::asNeeded;
    if (refuseIfNotOurs(folders, file, name, reading)) return locks;
    locks.clear();
    refuseIfNotOurs(folders, file, name, Reading::asNeeded);
  }
}

}  // namespace tonvella::storage
