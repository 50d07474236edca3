#include "folder_watcher.h"

#include "tonvella/core/diagnostics.h"
#include "tonvella/core/files.h"

namespace tonvella::storage {

FolderWatcher::FolderWatcher(std::filesystem::path folder, std::function<void(FileAction)> listener)
    : folder(std::move(folder)), listener(std::move(listener)) {
  if (uv_loop_init(&loop) != 0) return;
  try {
    if (startWatching()) thread = std::thread(uv_run, &loop, UV_RUN_DEFAULT);
  } catch (const std::system_error& error) {
    printLine("Warning: Can't watch ", pathToUtf8(this->folder), ": ", error.what());
  }
  if (!thread.joinable()) closeLoop();
}

FolderWatcher::~FolderWatcher() {
  if (!thread.joinable()) return;
  uv_async_send(&stopRequest);
  thread.join();
  closeLoop();
}

bool FolderWatcher::startWatching() {
  const auto onEvent = [](uv_fs_event_t* handle, const char* name, int events, int status) {
    if (status == 0) static_cast<const FolderWatcher*>(handle->data)->report(name, events);
  };
  watch.data = this;
  return uv_async_init(&loop, &stopRequest, [](uv_async_t* handle) { uv_stop(handle->loop); }) == 0 &&
         uv_fs_event_init(&loop, &watch) == 0 && uv_fs_event_start(&watch, onEvent, pathToUtf8(folder).c_str(), 0) == 0;
}

void FolderWatcher::closeLoop() {
  uv_walk(
      &loop, [](uv_handle_t* handle, void*) { uv_close(handle, nullptr); }, nullptr);
  uv_run(&loop, UV_RUN_DEFAULT);
  uv_loop_close(&loop);
}

void FolderWatcher::report(const char* name, int events) const {
  try {
    if ((events & UV_RENAME) == 0) return listener(FileAction::modified);
    std::error_code ignored;
    listener(name && exists(folder / pathFromUtf8(name), ignored) ? FileAction::added : FileAction::deleted);
  } catch (...) {
    printLine("Warning: Got error watching ", pathToUtf8(folder), ": ", currentExceptionMessage());
  }
}

}  // namespace tonvella::storage
