#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace tonvella {

class RawFileStream;

/// Where LibRaw's decoders of JPEG-coded raw data find their streams, from what it has read of the file. It walks the
/// tiles across each row of tiles and then down; a side of a tile that it reads as `unboundedTileSide` spans the
/// picture, and without a bounded length it reads no table of offsets, but each stream 4 bytes after the last.
struct RawTiles {
  static constexpr std::int64_t unboundedTileSide = 0x7fffffff;

  cv::Size2l picture;  ///< of the sensor's data, with its margins
  cv::Size2l tile;
  std::int64_t samplesPerPixel = 1;
  std::int64_t dataOffset = 0;  ///< of the table of offsets, or of the first stream
  bool bigEndian = false;
  /// A lossless JPEG codes each sample with a Huffman code of its own; a lossy one is left to libjpeg.
  bool lossless = true;
  /// Whether a stream may declare more than its place, which the decoder then stops at: the one stream of a lossless
  /// raw that is not a DNG.
  bool decoderStopsAtTheEnd = false;
};

/// Throws, as for a damaged file, unless each stream declares no more samples than its place in the picture holds, and
/// the lossless ones no more than their entropy-coded bytes could code, each byte counted once however many streams
/// share it. LibRaw decodes whatever a stream's header declares, and once the stream's bytes run out it goes on
/// decoding nothing, without reading or looking at its cancel flag between samples.
void checkRawTiles(RawFileStream& stream, const RawTiles& tiles);

}  // namespace tonvella
