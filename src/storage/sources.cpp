#include "tonvella/storage/sources.h"

#include <algorithm>
#include <cstdint>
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

/// A name of an entry of the folder itself, as most sources are named.
bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) == name.npos;
}

/// What a look sees of a folder: its process files as it lists them, and which names in it are links. Listed alike
/// again, it holds the same files: a save replaces a file under its name by another, which the listing tells apart.
struct Listed {
  std::vector<std::pair<std::string, std::uint64_t>> processFiles;  ///< with the inode as listed, by name
  std::unordered_set<std::string> links;

  bool operator==(const Listed&) const = default;
};

Listed listingOf(const FolderReader& folder) {
  Listed found;
  for (FolderReader::Entry& entry : folder.entries()) {
    if (entry.isLink) found.links.insert(entry.name);
    if (namesProcessFile(entry.name)) found.processFiles.emplace_back(std::move(entry.name), entry.inode);
  }
  std::ranges::sort(found.processFiles);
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

  bool isReachedBy(const fs::path& folder, const std::string& name, const Listed& listed) const {
    if (alone && isPlainName(name) && !listed.links.contains(name)) return isWhere(folder, name);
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
/// doesn't know, or that has changed on disk since, is read.
ProcessFile::Sources sourcesOf(const std::string& path, const FileStamp& stamp) {
  if (ProcessFile::Sources known = ProcessFile::knownSourcesAt(path, stamp)) return known;
  const std::shared_ptr<ProcessFile> file = ProcessFile::at(pathFromUtf8(path));
  file->load();
  return std::make_shared<const std::vector<std::string>>(file->getInputFilenames());
}

/// Why the print may not take its target's place, if a process file of the folder names the target as a source, spelt
/// as it may be and through a link too, or is the target. An export is named after its source, so it may have the
/// name of another source: an earlier export is the engine's own, but a source that a process file uses isn't.
std::optional<std::string> whyNotOurs(const fs::path& folder, const fs::path& spelt, const Target& target,
                                      Listed& listed) {
  const FolderReader reader(folder);
  listed = listingOf(reader);
  const std::string folderText = pathToUtf8(folder);
  const auto shown = [&](const std::string& name) { return pathToUtf8(spelt / pathFromUtf8(name)); };
  for (const auto& [name, inode] : listed.processFiles) {
    if (target.isReachedBy(folder, name, listed)) return "it is " + shown(name);
    const std::optional<FileStamp> stamp = reader.stampOf(name);
    if (!stamp) continue;
    const ProcessFile::Sources sources = sourcesOf(spellingOf(folderText, name), *stamp);
    for (const std::string& source : *sources) {
      if (target.isReachedBy(folder, source, listed)) return shown(name) + " uses it as a source";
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

/// Throws, saying why, if the print may not take the file's place. Answers what it saw of each folder.
std::vector<Listed> refuseIfNotOurs(const Folders& folders, const fs::path& file, const std::string& name) {
  // Only a file is taken for an earlier export, never a folder, a pipe, a socket or a device.
  if (!holdsAFile(file)) throw std::runtime_error(name + " is not replaced: it is no file, so no earlier export");
  const Target target(file);
  std::vector<Listed> seen(folders.spelt.size());
  for (std::size_t i = 0; i < seen.size(); ++i) {
    const fs::path& spelt = folders.spelt[i];
    if (const std::optional<std::string> reason = whyNotOurs(folders.at(spelt), spelt, target, seen[i])) {
      throw std::runtime_error(name + " is not replaced: " + *reason);
    }
  }
  return seen;
}

std::vector<Listed> listingsOf(const Folders& folders) {
  std::vector<Listed> listings;
  for (const fs::path& spelt : folders.spelt) listings.push_back(listingOf(FolderReader(folders.at(spelt))));
  return listings;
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

  // The look, which stats and may read, is made before the locks are taken, so that exports and creations don't wait
  // for it; under them, the folders are only listed again. Any process file that this host's engines have made,
  // replaced or deleted meanwhile shows there, and the look is made again. Another program doesn't take the locks, so
  // what it writes in place may come just after the look as well as just before.
  const std::vector<Listed> seen = refuseIfNotOurs(folders, file, name);
  std::vector<FolderLock> locks = lock(folders);
  if (listingsOf(folders) != seen) refuseIfNotOurs(folders, file, name);
  return locks;
}

}  // namespace tonvella::storage
