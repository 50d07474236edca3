#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tonvella/core/signal.h"

namespace tonvella::storage {

/// Without the ".icloud" that marks a file whose contents are still in the cloud.
std::filesystem::path stripCloudPlaceholder(const std::filesystem::path& path);

/// Whether a name, by its spelling, stays inside any folder that it is joined to: it is neither absolute nor has a ".."
/// or a NUL in it. Links are for `followInFolder` to judge.
bool staysInFolder(const std::string& name);
/// Where the name leads from the folder, with every link on the way followed; nothing if it leads out of the folder,
/// by its spelling or through a link, or into a link that leads nowhere. What isn't there yet is taken as spelt.
///
/// A folder that came from elsewhere may hold links to anywhere: this is the one check that a name from it must pass
/// before its path is opened, written or deleted. The answer holds while nobody swaps a link in the folder.
std::optional<std::filesystem::path> followInFolder(const std::filesystem::path& folder, const std::string& name);
/// The name joined to the folder as it is spelt, once `followInFolder` has found that it leads into the folder.
/// Throws `std::invalid_argument` otherwise.
std::filesystem::path pathInFolder(const std::filesystem::path& folder, const std::string& name);

/// Whether what has the name is a file, or a link to one: no folder, pipe, socket or device, which no save of the
/// engine's makes, nor a link to such a thing.
bool holdsAFile(const std::filesystem::path& path);

/// One spelling for all that name the same folder: absolute, with links resolved and no separator at the end.
std::filesystem::path canonicalFolder(const std::filesystem::path& folder);

/// Since 1970-01-01 UTC, in whole seconds. Throws `std::filesystem::filesystem_error`.
std::chrono::milliseconds lastWriteTime(const std::filesystem::path& path);

/// A file or folder in a listing. The defaults describe one whose contents are on this machine.
class BaseFSEntry {
 public:
  virtual ~BaseFSEntry() = default;

  virtual std::filesystem::path getFilename() const = 0;
  virtual bool isRemote() const { return false; }
  virtual bool isDownloading() const { return false; }
  virtual double getDownloadProgress() const { return 0; }
  virtual void requestDownload() {}
  virtual std::chrono::milliseconds getModificationTime() const = 0;
  virtual std::chrono::milliseconds getListingTime() const { return getModificationTime(); }
  virtual std::chrono::milliseconds getSecondaryTime() const { return getModificationTime(); }
};

class FSEntry final : public BaseFSEntry {
 public:
  explicit FSEntry(std::filesystem::directory_entry entry) : entry(std::move(entry)) {}

  std::filesystem::path getFilename() const override { return entry.path().filename(); }
  std::chrono::milliseconds getModificationTime() const override { return lastWriteTime(entry.path()); }

 private:
  const std::filesystem::directory_entry entry;
};

class BaseFSDirectory {
 public:
  using Entries = std::vector<std::shared_ptr<BaseFSEntry>>;

  /// An entry came, went or was renamed.
  Signal<> onChange;

  /// Lists the folder anew. Never throws: what can't be read is left out, with a warning.
  virtual void refresh() = 0;
  /// Throws `std::invalid_argument` unless the name leads into the folder, links followed.
  virtual std::filesystem::path resolvePath(const std::string& name) const = 0;
  virtual std::filesystem::path getPath() const = 0;

  /// As of the last `refresh`.
  Entries getEntries() const;

 protected:
  ~BaseFSDirectory() = default;
  void setEntries(Entries listed);

 private:
  mutable std::mutex entriesMutex;
  Entries entries;
};

enum class FileAction { added = 1, deleted = 2, modified = 3, moved = 4 };

class FolderWatcher;

/// A folder on disk. Its `onChange` is emitted on the one thread that watches every folder, which a slot mustn't keep
/// waiting for a thread that opens or closes a folder.
class FSDirectory final : public BaseFSDirectory {
 public:
  /// Makes the folder, but not its parents, if it is missing. Throws `std::filesystem::filesystem_error` if it can't.
  /// The path is resolved here and for good, whatever becomes of the working folder or of a link.
  explicit FSDirectory(const std::string& folder);
  ~FSDirectory();

  void refresh() override;
  std::filesystem::path resolvePath(const std::string& name) const override { return pathInFolder(path, name); }
  std::filesystem::path getPath() const override { return path; }

 private:
  void handleFileAction(FileAction action);

  const std::filesystem::path path;
  std::unique_ptr<FolderWatcher> watcher;
};

/// Ends the thread that watches folders, with the engine's others when its host exits. Folders open then go unwatched;
/// one opened later is watched by a new thread.
void stopWatchingFolders();

}  // namespace tonvella::storage
