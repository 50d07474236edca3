#include "host_lifetime.h"

#include <mutex>
#include <vector>

#include "export_queue.h"
#include "texture_requests.h"
#include "tonvella/core/scope_exit.h"
#include "tonvella/imageio/image_loader.h"
#include "tonvella/render/render_queue.h"
#include "tonvella/storage/fs_directory.h"
#include "tonvella/storage/io_queue.h"

namespace tonvella::node {
namespace {

std::mutex hostMutex;
int environmentCount = 0;
std::vector<std::weak_ptr<storage::ThumbnailCache>> thumbnailCaches;

/// With the mutex held, so that no new environment starts work meanwhile. Work that only an answer would come of is
/// dropped, as nobody is left to hear it; edits are saved. Those who feed the render queue end before it does.
void stopEngine() {
  abandonTextureRequests();
  abandonExports();
  for (const auto& entry : std::exchange(thumbnailCaches, {})) {
    if (const auto cache = entry.lock()) cache->stopWorker();
  }
  waitForImageLoaders();
  shutdownQueues();
  storage::stopWatchingFolders();
}

/// One environment's part in the count.
class Membership {
 public:
  Membership() {
    const std::lock_guard lock(hostMutex);
    ++environmentCount;
  }

  void end() {
    {
      const std::lock_guard lock(hostMutex);
      if (!std::exchange(ended, true)) --environmentCount;
    }
    settleIfExiting();
  }

 private:
  bool ended = false;
};

/// The backstop for an exit that runs no listener of ours. `exit` destroys the calling thread's own objects before any
/// static, and while the other threads still run. Windows has killed those by the time that it tells a library.
void endWithThread([[maybe_unused]] const std::shared_ptr<Membership>& membership) {
#ifndef _WIN32
  thread_local std::vector<std::shared_ptr<Membership>> memberships;
  thread_local const ScopeExit backstop([] {
    for (const auto& member : memberships) member->end();
  });
  memberships.push_back(membership);
#endif
}

}  // namespace

void watchEnvironment(Napi::Env env) {
  const auto membership = std::make_shared<Membership>();
  env.AddCleanupHook([membership] { membership->end(); });
  endWithThread(membership);

  // An embedder may offer no `process`, and then has no `process.exit()` either.
  const Napi::Value process = env.Global().Get("process");
  const Napi::Value prepend = process.IsObject() ? process.As<Napi::Object>().Get("prependListener") : env.Undefined();
  if (!prepend.IsFunction()) return;
  // First, because a listener that exits or throws keeps those after it from running.
  const auto onExit = Napi::Function::New(env, [membership](const Napi::CallbackInfo&) { membership->end(); });
  prepend.As<Napi::Function>().Call(process, {Napi::String::New(env, "exit"), onExit});
}

void watchThumbnailCache(const std::shared_ptr<storage::ThumbnailCache>& cache) {
  const std::lock_guard lock(hostMutex);
  std::erase_if(thumbnailCaches, [](const auto& entry) { return entry.expired(); });
  thumbnailCaches.push_back(cache);
}

void settleIfExiting() noexcept {
  try {
    const std::lock_guard lock(hostMutex);
    if (environmentCount == 0) stopEngine();
  } catch (...) {
    printLine("Error stopping the engine: ", currentExceptionMessage());
  }
}

void shutdownQueues() {
  IOQueue::reset();
  HeadlessRenderQueue::resetInstance();
}

}  // namespace tonvella::node
