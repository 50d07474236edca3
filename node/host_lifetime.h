#pragma once

#include <memory>

#include <napi.h>

#include "tonvella/storage/thumbnail_cache.h"

// The engine's threads must have ended before the process starts to destroy its statics and unload the GL driver.
// Nothing that runs during that (a static's destructor, `atexit`) is early enough, so they end with the last
// environment. A loader or thumbnail thread that is stuck inside a decoder is waited for ten seconds at most, and then
// left there for good (`DecoderThread`), so that a bug in a library can't keep the host from exiting.

namespace tonvella::node {

/// Counts the environment as a user of the engine until it exits or is torn down, whichever comes first:
/// `process.exit()` skips the teardown, and a terminated worker has no exit event. Failing both, until its thread ends.
void watchEnvironment(Napi::Env env);

/// Has the cache's worker ended with the other threads, unless the cache is gone by then.
void watchThumbnailCache(const std::shared_ptr<storage::ThumbnailCache>& cache);

/// Called after every method. Exit listeners that run after ours may still use the engine, and what they start has
/// nobody else to wait for it.
void settleIfExiting() noexcept;

/// Runs the queued file jobs, then lets go of both queues. Later work gets new ones.
void shutdownQueues();

}  // namespace tonvella::node
