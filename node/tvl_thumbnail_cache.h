/*
 * Declares the JavaScript wrapper that holds one thumbnail cache.
 */
#pragma once

#include <memory>

#include "tonvella/storage/thumbnail_cache.h"
#include "wrapper.h"

namespace tonvella::node {

/// The JavaScript class ThumbnailCache. index.d.ts describes its methods.
class TVLThumbnailCache final : public Wrapper<TVLThumbnailCache> {
 public:
  static void Init(Napi::Env env, Napi::Object exports);
  explicit TVLThumbnailCache(const Napi::CallbackInfo& info);

 private:
  void setRootPath(const Napi::CallbackInfo& info);
  void getThumbnail(const Napi::CallbackInfo& info);

  // Set by the constructor; if that throws, JavaScript gets no object, so the methods use it
  // unchecked.
  std::shared_ptr<storage::ThumbnailCache> cache;
};

}  // namespace tonvella::node
