/*
 * Lets JavaScript request JPEG thumbnails from a storage cache, with the bytes delivered through a
 * ResultChannel.
 */
#include "tvl_thumbnail_cache.h"

#include "result_channel.h"

namespace tonvella::node {

void TVLThumbnailCache::Init(Napi::Env env, Napi::Object exports) {
  const auto methods = {method<&TVLThumbnailCache::setRootPath>("setRootPath"),
                        method<&TVLThumbnailCache::getThumbnail>("getThumbnail")};
  // The export is called ThumbnailCache, but the constructor's own name property reads
  // ThumbnailCacheConstructor.
  exports.Set("ThumbnailCache", DefineClass(env, "ThumbnailCacheConstructor", methods));
}

TVLThumbnailCache::TVLThumbnailCache(const Napi::CallbackInfo& info) : Wrapper(info) {
  guarded(info.Env(), [&] {
    cache = std::make_shared<storage::ThumbnailCache>(pathArgument(info));
    watchThumbnailCache(cache);
  });
}

void TVLThumbnailCache::setRootPath(const Napi::CallbackInfo& info) { cache->setRootPath(asString(info[0])); }

void TVLThumbnailCache::getThumbnail(const Napi::CallbackInfo& info) {
  // Path and size are copied out first, so a wrong type throws before a channel is opened.
  const std::string path = asString(info[0]);
  const int longSide = asInt(info[1]);
  // Empty bytes are the answer if nothing is posted.
  ResultChannel::open(info, info[2], ResultChannel::Bytes(), [&](const auto& channel) {
    const auto onThumbnailBytes = [channel](ResultChannel::Bytes jpeg) { channel->post(std::move(jpeg)); };
    cache->getThumbnail(path, longSide, true, onThumbnailBytes);
  });
}

}  // namespace tonvella::node
