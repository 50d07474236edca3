#include <napi.h>

#include "host_lifetime.h"
#include "tvl_falloff_profile.h"
#include "tvl_process_file_directory.h"
#include "tvl_thumbnail_cache.h"

namespace {

/// Runs once for each environment: the main thread's, and each worker's.
Napi::Object Init(Napi::Env env, Napi::Object exports) {
  using namespace tonvella::node;
  watchEnvironment(env);
  TVLProcessFileDirectory::Init(env, exports);
  TVLThumbnailCache::Init(env, exports);
  TVLFalloffProfile::Init(env, exports);
  return exports;
}

}  // namespace

NODE_API_MODULE(tonvella, Init)
