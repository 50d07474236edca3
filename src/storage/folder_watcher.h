#pragma once

#include <filesystem>
#include <functional>
#include <thread>

#include <uv.h>

#include "tonvella/storage/fs_directory.h"

namespace tonvella::storage {

/// Reports what happens to a folder's entries, on a thread and an event loop of its own. A move is reported as a
/// deletion and an addition. Where the system has no watch to give, it reports nothing.
class FolderWatcher {
 public:
  FolderWatcher(std::filesystem::path folder, std::function<void(FileAction)> listener);
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;
  /// The listener doesn't run afterwards.
  ~FolderWatcher();

 private:
  bool startWatching();
  void closeLoop();
  void report(const char* name, int events) const;

  const std::filesystem::path folder;
  const std::function<void(FileAction)> listener;
  uv_loop_t loop{};
  uv_fs_event_t watch{};
  uv_async_t stopRequest{};
  std::thread thread;
};

}  // namespace tonvella::storage
