#pragma once

#include <cstdint>
#include <span>

#include <napi.h>

#include "tonvella/core/image.h"
#include "tonvella/storage/listing.h"

// Everything is copied: no JavaScript value refers to the engine's memory. index.d.ts describes the shapes.

namespace tonvella::node {

/// The most bytes that one Buffer holds, Node's `buffer.constants.MAX_LENGTH`: 4 GiB in Node 20.
inline constexpr std::int64_t largestBufferBytes = std::int64_t{1} << 32;

Napi::Value bytesToJs(Napi::Env env, std::span<const std::uint8_t> bytes);
Napi::Object directoryEntryToJs(Napi::Env env, const storage::DirectoryEntry& entry);
Napi::Object colorSpaceRecordToJs(Napi::Env env, const ColorSpaceRecord& record);
Napi::Object imageFormatToJs(Napi::Env env, const ImageFormat& format);
/// Throws `std::logic_error` for a matrix of more than two dimensions.
Napi::Object imageToJs(Napi::Env env, const cv::Mat& mat);
Napi::Object textureToJs(Napi::Env env, const Image& image);

template <class Items, class Convert>
Napi::Array arrayToJs(Napi::Env env, const Items& items, const Convert& convert) {
  Napi::Array array = Napi::Array::New(env, items.size());
  for (std::uint32_t i = 0; i < items.size(); ++i) array.Set(i, convert(env, items[i]));
  return array;
}

}  // namespace tonvella::node
