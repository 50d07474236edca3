#include "folder_watcher.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <uv.h>

#include "tonvella/core/diagnostics.h"
#include "tonvella/core/files.h"

namespace tonvella::storage {
namespace {

namespace fs = std::filesystem;

/// One folder's watch, from its request until its handle has closed. libuv holds its address meanwhile.
struct Watch {
  enum class State { requested, watching, closeRequested, closing };

  Watch(std::uint64_t id, fs::path folder, std::function<void(FileAction)> listener)
      : id(id), folder(std::move(folder)), listener(std::move(listener)) {}

  void report(const char* name, int events) const;

  const std::uint64_t id;
  const fs::path folder;
  const std::function<void(FileAction)> listener;
  uv_fs_event_t handle{};
  State state = State::requested;  ///< under the loop's mutex
};

void Watch::report(const char* name, int events) const {
  try {
    if ((events & UV_RENAME) == 0) return listener(FileAction::modified);
    std::error_code ignored;
    listener(name && exists(folder / pathFromUtf8(name), ignored) ? FileAction::added : FileAction::deleted);
  } catch (...) {
    printLine("Warning: Got error watching ", pathToUtf8(folder), ": ", currentExceptionMessage());
  }
}

/// The one loop that watches every folder; its handles share one inotify instance. libuv's loop isn't thread-safe, so
/// other threads leave their requests under the mutex and wake it, and wait until it has served them.
class WatchLoop {
 public:
  /// Never destroyed: a folder may still be open when the statics go.
  static WatchLoop& instance() {
    static auto* const loop = new WatchLoop;
    return *loop;
  }

  std::uint64_t add(fs::path&& folder, std::function<void(FileAction)>&& listener);
  void remove(std::uint64_t id);
  void stop();

 private:
  using Lock = std::unique_lock<std::mutex>;

  bool onLoopThread() const { return std::this_thread::get_id() == thread.get_id(); }
  bool ensureRunning();
  void reapEnded();
  void request(std::uint64_t id);
  void serveRequests();
  void serve(Watch& watch);
  void start(Watch& watch);
  void initialise(Watch& watch);
  void close(Watch& watch);
  void closed(std::uint64_t id);
  void endIfIdle();

  std::mutex mutex;
  std::condition_variable served;
  std::map<std::uint64_t, Watch> watches;
  std::vector<std::uint64_t> requests;
  std::uint64_t lastId = 0;
  bool stopping = false;
  bool ending = false;  ///< the loop has closed its wake-up, and its thread takes the mutex no more
  std::uint64_t generation = 0;
  uv_loop_t loop{};
  uv_async_t wakeUp{};
  std::thread thread;
};

std::uint64_t WatchLoop::add(fs::path&& folder, std::function<void(FileAction)>&& listener) {
  Lock lock(mutex);
  const std::uint64_t id = ++lastId;
  Watch& watch = watches.try_emplace(id, id, std::move(folder), std::move(listener)).first->second;
  if (onLoopThread()) {
    serve(watch);
  } else if (ensureRunning()) {
    request(id);
    served.wait(lock, [&] { return !watches.contains(id) || watch.state != Watch::State::requested; });
  } else {
    watches.erase(id);
  }
  return id;
}

void WatchLoop::remove(std::uint64_t id) {
  Lock lock(mutex);
  if (const auto entry = watches.find(id); entry != watches.end()) {
    Watch& watch = entry->second;
    // A listener that closes a watch can't wait for the loop that runs it; libuv calls a closing handle no more.
    if (onLoopThread()) return close(watch);
    if (watch.state == Watch::State::requested || watch.state == Watch::State::watching) {
      watch.state = Watch::State::closeRequested;
      request(id);
    }
    served.wait(lock, [&] { return !watches.contains(id); });
  }
  reapEnded();
}

void WatchLoop::stop() {
  Lock lock(mutex);
  if (!thread.joinable() || onLoopThread()) return;
  const std::uint64_t running = generation;
  if (!ending) {
    stopping = true;
    uv_async_send(&wakeUp);
  }
  served.wait(lock, [&] { return ending || generation != running; });
  if (generation == running) reapEnded();
}

/// With the mutex held, off the loop thread.
bool WatchLoop::ensureRunning() {
  reapEnded();
  if (thread.joinable()) return true;
  if (uv_loop_init(&loop) != 0) return false;
  loop.data = this;
  const auto onWakeUp = [](uv_async_t* handle) { static_cast<WatchLoop*>(handle->loop->data)->serveRequests(); };
  if (uv_async_init(&loop, &wakeUp, onWakeUp) != 0) {
    uv_loop_close(&loop);
    return false;
  }
  try {
    thread = std::thread([this] {
      uv_run(&loop, UV_RUN_DEFAULT);
      uv_loop_close(&loop);
    });
    return true;
  } catch (const std::system_error& error) {
    printLine("Warning: Can't watch folders: ", error.what());
    uv_close(reinterpret_cast<uv_handle_t*>(&wakeUp), nullptr);
    uv_run(&loop, UV_RUN_DEFAULT);
    uv_loop_close(&loop);
    return false;
  }
}

/// With the mutex held, off the loop thread.
void WatchLoop::reapEnded() {
  if (!ending) return;
  thread.join();
  ending = stopping = false;
  ++generation;
}

/// With the mutex held, while the loop runs.
void WatchLoop::request(std::uint64_t id) {
  requests.push_back(id);
  uv_async_send(&wakeUp);
}

void WatchLoop::serveRequests() {
  const std::lock_guard lock(mutex);
  for (const std::uint64_t id : std::exchange(requests, {})) {
    if (const auto entry = watches.find(id); entry != watches.end()) serve(entry->second);
  }
  if (stopping) {
    for (auto& [id, watch] : watches) serve(watch);
  }
  endIfIdle();
  served.notify_all();
}

/// On the loop thread, with the mutex held; as are the functions below.
void WatchLoop::serve(Watch& watch) {
  if (watch.state == Watch::State::closing) return;
  if (stopping || watch.state == Watch::State::closeRequested) return close(watch);
  if (watch.state == Watch::State::requested) start(watch);
}

void WatchLoop::start(Watch& watch) {
  const auto onEvent = [](uv_fs_event_t* handle, const char* name, int events, int status) {
    if (status == 0) static_cast<const Watch*>(handle->data)->report(name, events);
  };
  initialise(watch);
  watch.state = Watch::State::watching;
  int error = UV_ENOMEM;
  try {
    error = uv_fs_event_start(&watch.handle, onEvent, pathToUtf8(watch.folder).c_str(), 0);
    if (error != 0) printLine("Warning: Can't watch ", pathToUtf8(watch.folder), ": ", uv_strerror(error));
  } catch (...) {
    printLine("Warning: Can't watch a folder: ", currentExceptionMessage());
  }
  if (error != 0) close(watch);
}

void WatchLoop::initialise(Watch& watch) {
  uv_fs_event_init(&loop, &watch.handle);
  watch.handle.data = &watch;
}

void WatchLoop::close(Watch& watch) {
  if (watch.state == Watch::State::closing) return;
  if (watch.state == Watch::State::requested) initialise(watch);
  watch.state = Watch::State::closing;
  uv_close(reinterpret_cast<uv_handle_t*>(&watch.handle), [](uv_handle_t* handle) {
    static_cast<WatchLoop*>(handle->loop->data)->closed(static_cast<const Watch*>(handle->data)->id);
  });
}

/// In the close callback, which takes the mutex itself.
void WatchLoop::closed(std::uint64_t id) {
  const std::lock_guard lock(mutex);
  watches.erase(id);
  endIfIdle();
  served.notify_all();
}

/// The thread ends when no folder is watched: closing the wake-up leaves the loop nothing to wait for.
void WatchLoop::endIfIdle() {
  if (!watches.empty() || ending) return;
  ending = true;
  uv_close(reinterpret_cast<uv_handle_t*>(&wakeUp), nullptr);
}

}  // namespace

FolderWatcher::FolderWatcher(fs::path folder, std::function<void(FileAction)> listener)
    : id(WatchLoop::instance().add(std::move(folder), std::move(listener))) {}

FolderWatcher::~FolderWatcher() { WatchLoop::instance().remove(id); }

void stopWatchingFolders() { WatchLoop::instance().stop(); }

}  // namespace tonvella::storage
