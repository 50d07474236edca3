#include "exr_limits.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include <ImfHeader.h>
#include <ImfTileDescription.h>
#include <ImfVersion.h>
#include <ImfXdr.h>
#include <opencv2/core.hpp>

#include "decoders.h"
#include "tonvella/core/image.h"

namespace tonvella {
namespace {

/// Writers use one tile size for all pictures, so up to this a tile may be far larger than its picture.
constexpr std::int64_t maxStockTileSide = 4096;

template <class Value>
Value read(Imf::IStream& stream) {
  Value value{};
  Imf::Xdr::read<Imf::StreamIO>(stream, value);
  return value;
}

/// False for the empty name that ends a list.
bool skipName(Imf::IStream& stream) {
  if (read<char>(stream) == '\0') return false;
  while (read<char>(stream) != '\0') continue;
  return true;
}

/// Leaves the stream where it was. False for the empty header that ends those of a multi-part file.
bool checkAttributeSizes(Imf::IStream& stream, std::uint64_t fileSize) {
  const std::uint64_t start = stream.tellg();
  bool any = false;
  for (; skipName(stream); any = true) {
    skipName(stream);  // of the attribute's type
    const auto size = read<unsigned>(stream);
    const std::uint64_t end = stream.tellg() + size;
    if (end > fileSize) throw std::runtime_error("An attribute is larger than its file");
    stream.seekg(end);
  }
  stream.seekg(start);
  return any;
}

bool isPlausibleTiling(cv::Size2l tile, cv::Size2l picture, std::uint64_t fileSize) {
  const auto suits = [](std::int64_t tileSide, std::int64_t side) {
    return tileSide > 0 && tileSide <= std::max(2 * side, maxStockTileSide);
  };
  if (!suits(tile.width, picture.width) || !suits(tile.height, picture.height)) return false;
  const std::uint64_t offsetTableSize = picture.area() / tile.area() * sizeof(std::uint64_t);
  return offsetTableSize <= fileSize &&
         std::max(tile.width, picture.width) * std::max(tile.height, picture.height) <= maxImagePixels;
}

/// The RGBA interface fills every pixel of the window, however sparsely the channels are sampled: the window is what
/// the bytes must stand for.
void checkDimensions(const Imf::Header& header, std::uint64_t fileSize, const DecodeOptions& options) {
  const Imath::Box2i& window = header.dataWindow();
  const cv::Size2l picture(std::int64_t{window.max.x} - window.min.x + 1,
                           std::int64_t{window.max.y} - window.min.y + 1);
  checkedPictureSize(picture, fileSize, options);
  if (!header.hasTileDescription()) return;
  const cv::Size2l tile(header.tileDescription().xSize, header.tileDescription().ySize);
  if (!isPlausibleTiling(tile, picture, fileSize)) {
    throw std::runtime_error("Unsupported tile size " + std::to_string(tile.width) + " x " +
                             std::to_string(tile.height));
  }
}

}  // namespace

void checkEXRLimits(Imf::IStream& stream, std::uint64_t fileSize, const DecodeOptions& options) {
  // OpenEXR has its own words for a file of another kind.
  if (read<int>(stream) == Imf::MAGIC) {
    int version = read<int>(stream);
    while (checkAttributeSizes(stream, fileSize)) {
      Imf::Header header;
      header.readFrom(stream, version);
      checkDimensions(header, fileSize, options);
      if (!Imf::isMultiPart(version)) break;
    }
  }
  stream.seekg(0);
}

}  // namespace tonvella
