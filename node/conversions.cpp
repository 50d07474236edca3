/*
 * Turns the engine's structures into plain JavaScript objects, with numbers and strings as
 * properties and bulk data as Node buffers. The larger converters are built from the smaller: a
 * texture holds a format and a matrix, and a format holds its colour records and metadata. Samples
 * and matrices of doubles are copied byte for byte, so JavaScript owns what it gets and nothing in
 * it points back into native memory.
 */
#include "conversions.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "tonvella/core/image_ops.h"

namespace tonvella::node {
namespace {

// Neither `bit_cast` nor `memcpy` swaps bytes, so the buffers have the host's byte order, and a
// big-endian build has to stop here.
static_assert(std::endian::native == std::endian::little, "JavaScript is promised little-endian samples");

template <class Doubles>
Napi::Value doublesToJs(Napi::Env env, const Doubles& doubles) {
  // Nine doubles in a fixed-size array become 72 bytes. The type must be trivially copyable and
  // hold its values in itself, or the cast won't compile. The temporary array lives until the call
  // has copied it.
  return bytesToJs(env, std::bit_cast<std::array<std::uint8_t, sizeof doubles>>(doubles));
}

/// Row by row: a view of part of a picture has gaps between its rows, and OpenCV calls a matrix of 2³¹ samples or more
/// discontinuous, although it has none.
Napi::Value pixelsToJs(Napi::Env env, const cv::Mat& mat) {
  // OpenCV sets `rows` and `cols` to −1 for a matrix of more dimensions, which would make nonsense
  // of the sizes below.
  TONVELLA_EXPECT(mat.dims <= 2);
  // The bytes of the samples alone, without the gap that `step` would include: 4000 columns of
  // three floats make 48000. `elemSize` is a `size_t`, so the products aren't computed as `int`,
  // which a big picture would overflow.
  const std::size_t rowBytes = mat.cols * mat.elemSize();
  const auto buffer = Napi::Buffer<std::uint8_t>::New(env, rowBytes * mat.rows);
  preferLargePages({buffer.Data(), buffer.Length()});  // JavaScript stands still during the copy
  for (int row = 0; row < mat.rows; ++row) std::memcpy(buffer.Data() + row * rowBytes, mat.ptr(row), rowBytes);
  return buffer;
}

Napi::Object metadataToJs(Napi::Env env, const ImageMetadata& metadata) {
  Napi::Object object = Napi::Object::New(env);
  object.Set("make", metadata.make);
  object.Set("model", metadata.model);
  object.Set("displayMake", metadata.displayMake);
  object.Set("displayModel", metadata.displayModel);
  return object;
}

}  // namespace

Napi::Value bytesToJs(Napi::Env env, std::span<const std::uint8_t> bytes) {
  const auto buffer = Napi::Buffer<std::uint8_t>::New(env, bytes.size());
  preferLargePages({buffer.Data(), bytes.size()});  // JavaScript stands still during the copy
  std::ranges::copy(bytes, buffer.Data());
  return buffer;
}

Napi::Object directoryEntryToJs(Napi::Env env, const storage::DirectoryEntry& entry) {
  Napi::Object object = Napi::Object::New(env);
  object.Set("filename", entry.filename);
  object.Set("sourceFilename", entry.sourceFilename);
  // Times go over as JavaScript numbers, which are doubles: exact up to 2⁵³, far more than
  // present-day milliseconds need.
  object.Set("modificationTime", entry.modificationTime);
  object.Set("createTime", entry.createTime);
  return object;
}

Napi::Object colorSpaceRecordToJs(Napi::Env env, const ColorSpaceRecord& record) {
  Napi::Object object = Napi::Object::New(env);
  object.Set("illuminant", doublesToJs(env, record.illuminant));
  object.Set("cm", doublesToJs(env, record.cm));
  object.Set("cc", doublesToJs(env, record.cc));
  object.Set("ab", doublesToJs(env, record.ab));
  object.Set("fm", doublesToJs(env, record.fm));
  return object;
}

Napi::Object imageFormatToJs(Napi::Env env, const ImageFormat& format) {
  Napi::Object object = Napi::Object::New(env);
  object.Set("orientation", format.orientation);
  // Scripts see the enumerators' numeric values, so renumbering either enumeration changes what
  // they read.
  object.Set("colorSpace", static_cast<int>(format.colorSpace));
  object.Set("pixelOrder", static_cast<int>(format.pixelOrder));
  object.Set("colorSpaceRecords", arrayToJs(env, format.colorSpaceRecords, colorSpaceRecordToJs));
  object.Set("metadata", metadataToJs(env, format.metadata));
  return object;
}

Napi::Object imageToJs(Napi::Env env, const cv::Mat& mat) {
  Napi::Object object = Napi::Object::New(env);
  object.Set("rows", mat.rows);
  object.Set("cols", mat.cols);
  object.Set("type", mat.type());
  object.Set("channels", mat.channels());
  object.Set("depth", mat.depth());
  object.Set("data", pixelsToJs(env, mat));
  return object;
}

Napi::Object textureToJs(Napi::Env env, const Image& image) {
  Napi::Object object = Napi::Object::New(env);
  object.Set("format", imageFormatToJs(env, image.format));
  object.Set("mat", imageToJs(env, image.mat));
  return object;
}

}  // namespace tonvella::node
