#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "tonvella/storage/fs_directory.h"

namespace tonvella::storage {

/// Reports what happens to a folder's entries. One thread and one event loop watch every folder: the thread starts
/// with the first watch and ends with the last, or with `stopWatchingFolders`. A move is reported as a deletion and an
/// addition. Where the system has no watch to give, it reports nothing. Its lock is the last taken, and no listener
/// runs under it.
class FolderWatcher {
 public:
  /// Returns once the folder is watched, or known not to be.
  FolderWatcher(std::filesystem::path folder, std::function<void(FileAction)> listener);
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;
  /// The listener is neither running nor runs afterwards, unless it is what destroys this; then it isn't called again.
  ~FolderWatcher();

 private:
  const std::uint64_t id;
};

}  // namespace tonvella::storage
