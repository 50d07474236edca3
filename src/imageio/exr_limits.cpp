#include "exr_limits.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <ImfChannelList.h>
#include <ImfHeader.h>
#include <ImfPartType.h>
#include <ImfTileDescription.h>
#include <ImfVersion.h>
#include <ImfXdr.h>
#include <opencv2/core.hpp>

#include "byte_ranges.h"
#include "decoders.h"
#include "tonvella/core/image.h"

namespace tonvella {
namespace {

/// Writers use one tile size for all pictures, so up to this a tile may be larger than its picture.
constexpr std::int64_t maxStockTileSide = 4096;

/// OpenEXR decodes a tile whole, through buffers that take some 25 bytes for each of its pixels in RGB halves, and
/// more for floats; writers' tiles are far smaller.
constexpr std::int64_t maxTilePixels = 2048 * 2048;

/// OpenEXR hands every chunk to a thread of its own, at some 8 µs a chunk however few pixels it holds: a picture
/// of 1 x 1 tiles or of uncompressed single rows took 7 s for a megapixel. This many take 2 s, and are as many as the
/// largest picture that may be read has in tiles of 64 x 64.
constexpr std::int64_t maxChunks = std::int64_t{1} << 18;

/// The sparsest sampling that may stand for a pixel: luminance/chroma files keep their chroma for 2 × 2 pixels.
constexpr std::int64_t maxPixelsPerSample = 4;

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

/// Leaves the stream at the first part's table of chunks.
std::vector<Imf::Header> readHeaders(Imf::IStream& stream, int version, std::uint64_t fileSize) {
  std::vector<Imf::Header> headers;
  while (checkAttributeSizes(stream, fileSize)) {
    headers.emplace_back().readFrom(stream, version);
    if (!Imf::isMultiPart(version)) return headers;
  }
  read<char>(stream);  // the empty header
  return headers;
}

cv::Size2l windowOf(const Imf::Header& header) {
  const Imath::Box2i& window = header.dataWindow();
  return {std::int64_t{window.max.x} - window.min.x + 1, std::int64_t{window.max.y} - window.min.y + 1};
}

cv::Size2l tileOf(const Imf::Header& header) {
  return {header.tileDescription().xSize, header.tileDescription().ySize};
}

/// The tiles of the first level cover the window, and OpenEXR decodes each whole.
cv::Size2l tiledArea(const Imf::Header& header) {
  const cv::Size2l window = windowOf(header), tile = tileOf(header);
  return {(window.width + tile.width - 1) / tile.width * tile.width,
          (window.height + tile.height - 1) / tile.height * tile.height};
}

void checkTiling(const Imf::Header& header, std::uint64_t fileSize) {
  const cv::Size2l tile = tileOf(header), window = windowOf(header);
  const auto suits = [](std::int64_t tileSide, std::int64_t side) {
    return tileSide > 0 && tileSide <= std::max(side, maxStockTileSide);
  };
  const auto isPlausible = [&] {
    if (!suits(tile.width, window.width) || !suits(tile.height, window.height)) return false;
    if (tile.area() > maxTilePixels) return false;
    const cv::Size2l area = tiledArea(header);
    return area.area() / tile.area() * sizeof(std::uint64_t) <= fileSize && area.area() <= maxImagePixels;
  };
  if (isPlausible()) return;
  throw std::runtime_error("Unsupported tile size " + std::to_string(tile.width) + " x " + std::to_string(tile.height));
}

void checkDimensions(const Imf::Header& header, std::uint64_t fileSize) {
  if (header.hasType() && Imf::isDeepData(header.type())) throw std::runtime_error("Deep images are not supported");
  checkedImageSize("image", windowOf(header));
  if (header.hasTileDescription()) checkTiling(header, fileSize);
}

/// Scan lines for each chunk (OpenEXR file layout, "Compression").
std::int64_t linesPerChunk(Imf::Compression compression) {
  switch (compression) {
    case Imf::ZIP_COMPRESSION:
    case Imf::PXR24_COMPRESSION: return 16;
    case Imf::PIZ_COMPRESSION:
    case Imf::B44_COMPRESSION:
    case Imf::B44A_COMPRESSION:
    case Imf::DWAA_COMPRESSION: return 32;
    case Imf::DWAB_COMPRESSION: return 256;
    default: return 1;
  }
}

/// The chunks of the first level, whose entries lead the table; lower levels of a tiled file are not read.
std::int64_t chunksRead(const Imf::Header& header) {
  const cv::Size2l window = windowOf(header);
  if (!header.hasTileDescription()) {
    const std::int64_t lines = linesPerChunk(header.compression());
    return (window.height + lines - 1) / lines;
  }
  const cv::Size2l tile = tileOf(header);
  return tile.empty() ? 0 : tiledArea(header).area() / tile.area();
}

void checkChunkCount(const Imf::Header& header) {
  const std::int64_t chunks = chunksRead(header);
  if (chunks <= maxChunks) return;
  throw std::runtime_error("The OpenEXR file cuts its picture into " + std::to_string(chunks) + " chunks, more than " +
                           std::to_string(maxChunks));
}

/// The bytes of the pixels of the first part's chunks, each counted once: those that the table gives to several
/// chunks, or that lie past the end, hold no more pixels for that. A chunk's own few bytes of place and size are not
/// pixels, and a file of empty chunks holds none.
std::uint64_t pixelBytes(Imf::IStream& stream, const Imf::Header& header, bool multiPart, std::uint64_t fileSize) {
  const std::int64_t chunks = chunksRead(header);
  if (static_cast<std::uint64_t>(chunks) * sizeof(std::uint64_t) > fileSize) {
    throw std::runtime_error("The OpenEXR file is damaged: its table of chunks is larger than the file");
  }
  std::vector<std::uint64_t> offsets(chunks);
  for (std::uint64_t& offset : offsets) offset = read<std::uint64_t>(stream);

  // A part's number, then a scan line's row, or a tile's place and level; then the size.
  const std::uint64_t headLength = (multiPart ? 4 : 0) + (header.hasTileDescription() ? 16 : 4) + 4;
  std::vector<ByteRange> ranges;
  ranges.reserve(chunks);
  for (const std::uint64_t offset : offsets) {
    if (offset > fileSize || fileSize - offset < headLength) continue;
    stream.seekg(offset + headLength - 4);
    ranges.push_back({offset + headLength, static_cast<std::uint32_t>(read<int>(stream))});
  }
  return coveredBytes(std::move(ranges), fileSize);
}

/// The RGBA interface fills every pixel of the window, however sparsely the channels are sampled, so that only a
/// channel that samples it densely can stand for it.
void checkSampling(const Imf::Header& header) {
  std::int64_t densest = maxPixelsPerSample + 1;
  for (auto channel = header.channels().begin(); channel != header.channels().end(); ++channel) {
    densest = std::min(densest, std::int64_t{channel.channel().xSampling} * channel.channel().ySampling);
  }
  if (densest > 0 && densest <= maxPixelsPerSample) return;
  throw std::runtime_error("The OpenEXR file is damaged: no channel samples its picture more densely than once in " +
                           std::to_string(maxPixelsPerSample) + " pixels");
}

/// The picture that is read, that of the first part.
void checkPicture(Imf::IStream& stream, const Imf::Header& header, bool multiPart, std::uint64_t fileSize,
                  const DecodeOptions& options) {
  checkSampling(header);
  checkChunkCount(header);
  const std::uint64_t bytes = pixelBytes(stream, header, multiPart, fileSize);
  checkedPictureSize(windowOf(header), bytes, options);
  if (header.hasTileDescription()) checkedImageSize("image's tiles", tiledArea(header), bytes);
}

}  // namespace

void checkEXRLimits(Imf::IStream& stream, std::uint64_t fileSize, const DecodeOptions& options) {
  // OpenEXR has its own words for a file of another kind.
  if (read<int>(stream) == Imf::MAGIC) {
    const int version = read<int>(stream);
    const std::vector<Imf::Header> headers = readHeaders(stream, version, fileSize);
    for (const Imf::Header& header : headers) checkDimensions(header, fileSize);
    if (!headers.empty()) checkPicture(stream, headers[0], Imf::isMultiPart(version), fileSize, options);
  }
  stream.seekg(0);
}

}  // namespace tonvella
