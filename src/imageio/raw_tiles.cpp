/*
 * Rejects a raw picture whose JPEG streams can't hold the samples they declare. checkRawTiles lays
 * out the grid, streamOffsets finds where the tiles' streams begin, and Reader walks a stream's
 * markers to get its frame's samples and the extent of its scan. Samples are summed tile by tile,
 * scans gathered once per distinct offset, and the totals compared for lossless pictures. Failed
 * checks throw, and the reading draws on the RawFileStream's budget.
 */
#include "raw_tiles.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "byte_ranges.h"
#include "raw_stream.h"
#include "tonvella/core/image.h"

namespace tonvella {
namespace {

/// Each sample of a lossless JPEG is coded with a Huffman code of at least one bit (ITU-T T.81, annex H), so a byte of
/// its entropy-coded data stands for at most 8 samples.
constexpr std::int64_t samplesPerEntropyByte = 8;

/// LibRaw gives up on a stream whose header has more markers than this.
constexpr int maxHeaderMarkers = 1024;

constexpr int startOfImage = 0xD8, startOfScan = 0xDA;

bool startsFrame(int marker) {
  // C4, C8 and CC lie within the range but stand for Huffman tables, a reserved code and
  // arithmetic coding conditions.
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool isRestart(int marker) { return marker >= 0xD0 && marker <= 0xD7; }

std::runtime_error damaged(std::int64_t offset, const std::string& why) {
  return std::runtime_error("The raw picture's JPEG stream at byte " + std::to_string(offset) + " " + why);
}

/// What a stream's header declares, and the bytes of its scan.
struct JPEGStream {
  // Stays 0 until a frame header is met, by which readStream refuses a scan without one.
  std::int64_t samples = 0;
  ByteRange entropyCoded;
};

class Reader {
 public:
  explicit Reader(RawFileStream& stream) : stream(stream) {}

  /// As many of them as the file has.
  std::vector<std::uint8_t> bytesAt(std::int64_t at, std::int64_t count) {
    // An opened stream doesn't throw when its budget is spent, so the loops here must find out for
    // themselves.
    if (stream.spent()) {
      throw std::runtime_error("The raw picture's JPEG streams ask for far more reading than its file's bytes justify");
    }
    // The file's size bounds the allocation. An offset past the end gives a negative count, which
    // is raised to 0.
    std::vector<std::uint8_t> bytes(std::max<std::int64_t>(0, std::min<std::int64_t>(count, stream.size() - at)));
    if (bytes.empty() || stream.seek(at, SEEK_SET) != 0) return {};
    const std::int64_t got = stream.read(bytes.data(), 1, bytes.size());
    bytes.erase(bytes.begin() + std::clamp<std::int64_t>(got, 0, std::ssize(bytes)), bytes.end());
    return bytes;
  }

  /// Up to the first marker that is neither a restart nor a stuffed byte: all that codes the scan's samples.
  std::uint64_t entropyCodedLength(std::int64_t from) {
    constexpr std::int64_t chunk = 64 << 10;
    for (std::int64_t at = from;;) {
      const std::vector<std::uint8_t> bytes = bytesAt(at, chunk);
      if (bytes.size() < 2) return at + std::ssize(bytes) - from;
      for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        const int next = bytes[i + 1];
        // In 12 FF 00 FF D9 the scan is 3 bytes long: FF 00 is passed over and FF D9 ends it. Of
        // FF FF, the second is looked at again with the byte after it.
        if (bytes[i] == 0xFF && next != 0 && next != 0xFF && !isRestart(next)) return at + i - from;
      }
      // Chunks overlap by one byte, or a marker split between two would be missed: a full chunk
      // moves on by 65535. At the file's end a single byte is left, which ends the loop.
      at += std::ssize(bytes) - 1;
    }
  }

  JPEGStream readStream(std::int64_t offset) {
    const std::vector<std::uint8_t> start = bytesAt(offset, 2);
    if (start.size() < 2 || start[0] != 0xFF || start[1] != startOfImage) throw damaged(offset, "isn't a JPEG");
    JPEGStream read;
    std::int64_t at = offset + 2;
    for (int markers = 0; markers < maxHeaderMarkers; ++markers) {
      const std::vector<std::uint8_t> head = bytesAt(at, 4);
      if (head.size() < 4 || head[0] != 0xFF) throw damaged(offset, "is cut short before its scan");
      const int marker = head[1];
      // The length field counts its own two bytes. If it says 17, 15 more follow, and a marker at
      // 2 leads to the next at 2 + 4 + 15 = 21.
      const std::int64_t length = (head[2] << 8 | head[3]) - 2;
      if (length < 0) throw damaged(offset, "is damaged");
      if (startsFrame(marker)) read.samples = declaredSamples(offset, bytesAt(at + 4, 6));
      at += 4 + length;
      if (marker != startOfScan) continue;
      if (read.samples == 0) throw damaged(offset, "declares no frame");
      read.entropyCoded = {static_cast<std::uint64_t>(at), entropyCodedLength(at)};
      return read;
    }
    throw damaged(offset, "has too many markers");
  }

 private:
  /// Of a frame header: precision, lines, samples a line, components.
  static std::int64_t declaredSamples(std::int64_t offset, const std::vector<std::uint8_t>& frame) {
    if (frame.size() < 6) throw damaged(offset, "is cut short in its frame");
    const std::int64_t lines = frame[1] << 8 | frame[2], width = frame[3] << 8 | frame[4];
    return lines * width * frame[5];
  }

  RawFileStream& stream;
};

// For positive values: 6000 over 256 gives 24, the last tile being partly outside the picture.
std::int64_t ceilDiv(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }

/// Where each tile's stream begins, in LibRaw's order.
std::vector<std::int64_t> streamOffsets(Reader& reader, const RawTiles& tiles, std::int64_t count, bool tiled,
                                        std::int64_t fileSize) {
  // Tested before the offsets are allocated and the table is read, so a false count can't size
  // either.
  if (tiled && (tiles.dataOffset < 0 || count * 4 > fileSize - tiles.dataOffset)) {
    throw std::runtime_error("The raw picture's table of " + std::to_string(count) + " tiles is larger than its file");
  }
  std::vector<std::int64_t> offsets(count);
  if (!tiled) {
    for (std::int64_t i = 0; i < count; ++i) offsets[i] = tiles.dataOffset + 4 * i;
    return offsets;
  }
  const std::vector<std::uint8_t> table = reader.bytesAt(tiles.dataOffset, count * 4);
  if (std::ssize(table) < count * 4) throw std::runtime_error("The raw picture's table of tiles can't be read");
  for (std::int64_t i = 0; i < count; ++i) {
    const std::uint8_t* word = table.data() + 4 * i;
    // Widening the top byte first keeps offsets from 2 GiB up positive. The bytes 00 01 00 00 give
    // 65536 if big-endian and 256 if not.
    offsets[i] = tiles.bigEndian ? std::int64_t{word[0]} << 24 | word[1] << 16 | word[2] << 8 | word[3]
                                 : std::int64_t{word[3]} << 24 | word[2] << 16 | word[1] << 8 | word[0];
  }
  return offsets;
}

}  // namespace

void checkRawTiles(RawFileStream& stream, const RawTiles& tiles) {
  const std::int64_t fileSize = stream.size();
  const bool tiled = tiles.tile.height < RawTiles::unboundedTileSide;
  const cv::Size2l place(tiles.tile.width < RawTiles::unboundedTileSide ? tiles.tile.width : tiles.picture.width,
                         tiled ? tiles.tile.height : tiles.picture.height);
  if (place.empty() || tiles.picture.empty()) throw std::runtime_error("The raw picture has no tiles");
  const cv::Size2l grid(ceilDiv(tiles.picture.width, place.width), ceilDiv(tiles.picture.height, place.height));
  // The grid is made of whole tiles, so this size may exceed the picture's: 24 columns of 256 make
  // 6144 for a width of 6000.
  checkedImageSize("raw picture's tiles", {grid.width * place.width, grid.height * place.height},
                   static_cast<std::uint64_t>(fileSize));

  Reader reader(stream);
  const std::int64_t placeSamples = place.area() * tiles.samplesPerPixel;
  std::map<std::int64_t, JPEGStream> streams;  // tiles that share a stream have it read once
  std::vector<ByteRange> entropyCoded;
  std::int64_t samples = 0;
  for (const std::int64_t offset : streamOffsets(reader, tiles, grid.area(), tiled, fileSize)) {
    // If 100 tiles name one stream, its samples count 100 times but its scan is listed once, which
    // exposes tiles that share too little data.
    const auto [found, isNew] = streams.try_emplace(offset);
    if (isNew) {
      found->second = reader.readStream(offset);
      entropyCoded.push_back(found->second.entropyCoded);
    }
    const std::int64_t declared = found->second.samples;
    if (declared > placeSamples && !tiles.decoderStopsAtTheEnd) {
      throw damaged(offset, "declares " + std::to_string(declared) + " samples, more than the " +
                                std::to_string(placeSamples) + " of its place in the picture");
    }
    // Capped for decoders that stop at the end: 70000 samples declared for a place of 65536 add
    // 65536.
    samples += std::min(declared, placeSamples);
  }
  const std::uint64_t bytes = coveredBytes(std::move(entropyCoded), fileSize);
  // With 1000 bytes of scans, 8000 samples pass and 8001 don't. Lossy coding can spend less than a
  // bit on a sample, so this limit doesn't hold there.
  if (!tiles.lossless || static_cast<std::uint64_t>(samples) <= samplesPerEntropyByte * bytes) return;
  throw std::runtime_error("The raw picture's lossless JPEG streams declare " + std::to_string(samples) +
                           " samples, more than their " + std::to_string(bytes) + " bytes of scans could code");
}

}  // namespace tonvella
