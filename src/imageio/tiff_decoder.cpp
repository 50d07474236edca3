#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <tiffio.h>

#include "byte_ranges.h"
#include "decoders.h"
#include "jpeg_layout.h"
#include "tonvella/core/image_ops.h"

namespace tonvella {
namespace {

constexpr tmsize_t maxBlockBytes = tmsize_t{1} << 30;
/// Honest strips and tiles don't share their bytes, but a writer may point blank ones at the same few: as much reading
/// as a photograph's samples take at 16 bits (see `photographSamples`), or beyond it as much as the file's bytes
/// justify, as for a raw file.
constexpr std::uint64_t readsPerFileByte = 16, readsOfAnyFile = 1 << 20;
constexpr double bytesPerPhotographSample = 2;
constexpr int maxSamplesPerPixel = 16;

std::istream& streamOf(thandle_t handle) { return *static_cast<std::istream*>(handle); }

toff_t seek(thandle_t handle, toff_t offset, int whence) {
  std::istream& file = streamOf(handle);
  const auto from = whence == SEEK_SET ? std::ios::beg : whence == SEEK_CUR ? std::ios::cur : std::ios::end;
  file.clear();
  return file.seekg(static_cast<std::streamoff>(offset), from).tellg();
}

toff_t length(thandle_t handle) {
  const toff_t position = seek(handle, 0, SEEK_CUR);
  const toff_t end = seek(handle, 0, SEEK_END);
  seek(handle, position, SEEK_SET);
  return end;
}

/// The first picture of a TIFF file, opened for reading. What libtiff has to say goes into the exceptions.
class TIFFFile {
 public:
  explicit TIFFFile(std::istream& file) : stream(file), fileBytes(lengthOf(file)) {
    const auto keep = [](TIFF*, void* self, const char*, const char* format, va_list arguments) {
      auto& text = static_cast<TIFFFile*>(self)->lastError;
      std::vsnprintf(text.data(), text.size(), format, arguments);
      return 1;
    };
    const auto ignore = [](TIFF*, void*, const char*, const char*, va_list) { return 1; };
    const std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options(TIFFOpenOptionsAlloc(),
                                                                                   TIFFOpenOptionsFree);
    if (!options) throw std::bad_alloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keep, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ignore, nullptr);

    const auto read = [](thandle_t from, void* bytes, tmsize_t count) {
      return readUpTo(streamOf(from), bytes, count);
    };
    const auto write = [](thandle_t, void*, tmsize_t) { return tmsize_t{-1}; };
    const auto close = [](thandle_t) { return 0; };
    tiff.reset(
        TIFFClientOpenExt("TIFF", "rm", &file, read, write, seek, close, length, nullptr, nullptr, options.get()));
    require(tiff != nullptr);
  }

  TIFF* get() const { return tiff.get(); }

  std::istream& stream;
  const std::uint64_t fileBytes;

  /// The tag's default if it is absent, or else 0.
  template <class Value = std::uint16_t>
  Value tag(std::uint32_t id) const {
    Value value = 0;
    TIFFGetFieldDefaulted(get(), id, &value);
    return value;
  }

  /// As the file declares it, before any check.
  cv::Size2l declaredSize() const {
    return {tag<std::uint32_t>(TIFFTAG_IMAGEWIDTH), tag<std::uint32_t>(TIFFTAG_IMAGELENGTH)};
  }

  /// The bytes that the strips or tiles take up in the file, each counted once: strips that all point at the same
  /// bytes, or counts that run past the end, hold no more pixels for that. But up to a photograph's samples a
  /// picture costs what its size does (see `photographSamples`), and blank strips or tiles that share the
  /// bytes of one stored strip each decode from them, as libtiff reads them: there, each block's bytes count. Throws
  /// if reading each block whole would read the file many times over, as libtiff does with a tile, and a look at each
  /// JPEG strip's markers too.
  std::uint64_t pixelBytes() const {
    const std::uint32_t blocks = TIFFIsTiled(get()) ? TIFFNumberOfTiles(get()) : TIFFNumberOfStrips(get());
    // Each block's place takes bytes of its own in the file.
    require(blocks <= fileBytes);
    std::vector<ByteRange> ranges(blocks);
    for (std::uint32_t i = 0; i < blocks; ++i)
      ranges[i] = {TIFFGetStrileOffset(get(), i), TIFFGetStrileByteCount(get(), i)};
    if (tag(TIFFTAG_COMPRESSION) == COMPRESSION_OJPEG) addInterchangeStream(ranges);
    const std::uint64_t reads = readBytes(ranges, fileBytes);
    if (!isJustifiedWork(static_cast<double>(reads), bytesPerPhotographSample,
                         static_cast<double>(readsPerFileByte * fileBytes + readsOfAnyFile))) {
      throw std::runtime_error(
          "The TIFF file is damaged: its strips or tiles share their bytes, so that reading each "
          "would read far more than its " +
          std::to_string(fileBytes) + " bytes");
    }
    const double samples = static_cast<double>(declaredSize().area()) * tag(TIFFTAG_SAMPLESPERPIXEL);
    return isJustifiedWork(samples, 1, 0) ? reads : coveredBytes(std::move(ranges), fileBytes);
  }

  /// libtiff reads an old-style JPEG from the stream that its JPEGInterchangeFormat tag points at before its strips,
  /// and that stream may hold the scans as well as the tables. A length of 0, or one past the end, runs to the end.
  void addInterchangeStream(std::vector<ByteRange>& ranges) const {
    std::uint64_t start = 0, length = 0;
    if (TIFFGetField(get(), TIFFTAG_JPEGIFOFFSET, &start) == 0 || start == 0 || start >= fileBytes) return;
    TIFFGetField(get(), TIFFTAG_JPEGIFBYTECOUNT, &length);
    ranges.push_back({start, length == 0 ? fileBytes - start : length});
  }

  /// The bytes that the strips or tiles hold once decoded, each whole: a tile's part beyond the picture too, as libtiff
  /// decodes it. 0 if the sizes overflow.
  double decodedBytes() const {
    if (TIFFIsTiled(get())) return static_cast<double>(TIFFNumberOfTiles(get())) * TIFFTileSize64(get());
    const int planes = tag(TIFFTAG_PLANARCONFIG) == PLANARCONFIG_SEPARATE ? tag(TIFFTAG_SAMPLESPERPIXEL) : 1;
    return static_cast<double>(planes) * TIFFVStripSize64(get(), declaredSize().height);
  }

  void require(bool succeeded) const {
    if (!succeeded) throw std::runtime_error(std::string("The TIFF file is damaged: ") + lastError.data());
  }

 private:
  std::array<char, 256> lastError{};
  std::unique_ptr<TIFF, decltype(&TIFFClose)> tiff{nullptr, TIFFClose};
};

/// libtiff decodes a tile whole. Tiles come in multiples of 16 pixels (TIFF 6.0, section 15), so one that reaches
/// further past the picture's edge than that only claims memory; but writers tile every picture alike, and a small
/// one may sit in a tile of their usual size.
constexpr int tileGrain = 16;
constexpr int maxStockTileSide = 1024;

cv::Size tileSizeOf(const TIFFFile& file, cv::Size picture) {
  const cv::Size tile = checkedImageSize(
      "tile", {file.tag<std::uint32_t>(TIFFTAG_TILEWIDTH), file.tag<std::uint32_t>(TIFFTAG_TILELENGTH)});
  const auto suits = [](int tileSide, int side) {
    return tileSide <= std::max((side + tileGrain - 1) / tileGrain * tileGrain, maxStockTileSide);
  };
  if (suits(tile.width, picture.width) && suits(tile.height, picture.height)) return tile;
  throw std::runtime_error("The TIFF file is damaged: its tiles of " + std::to_string(tile.width) + " x " +
                           std::to_string(tile.height) + " pixels are larger than its picture");
}

/// Of a strip or tile: as many of its bytes as the file holds.
std::string blockBytesOf(const TIFFFile& file, std::uint32_t index) {
  const std::uint64_t start = std::min<std::uint64_t>(TIFFGetStrileOffset(file.get(), index), file.fileBytes);
  std::string bytes(std::min<std::uint64_t>(TIFFGetStrileByteCount(file.get(), index), file.fileBytes - start), '\0');
  file.stream.clear();
  file.stream.seekg(static_cast<std::streamoff>(start));
  bytes.resize(readUpTo(file.stream, bytes.data(), std::ssize(bytes)));
  return bytes;
}

/// An old-style JPEG's strips hold the scans of one frame, coded with Huffman and sampled as its tags say.
JPEGLayout oldStyleJPEGLayoutOf(const TIFFFile& file) {
  JPEGLayout layout;
  std::uint16_t across = 1, down = 1;
  if (file.tag(TIFFTAG_PHOTOMETRIC) == PHOTOMETRIC_YCBCR) {
    TIFFGetFieldDefaulted(file.get(), TIFFTAG_YCBCRSUBSAMPLING, &across, &down);
  }
  layout.components.push_back({across, down});
  layout.components.resize(std::max<int>(file.tag(TIFFTAG_SAMPLESPERPIXEL), 1));
  return layout;
}

/// libtiff hands each strip or tile of a JPEG TIFF to libjpeg as a JPEG of its own, which builds what the strip's
/// markers ask for. So each is held to its coder's floor, and one in several scans to what justifies its coefficients;
/// their passes over their coefficients count together, as the work of the one picture.
void checkJPEGBlocks(const TIFFFile& file) {
  const int compression = file.tag(TIFFTAG_COMPRESSION);
  if (compression == COMPRESSION_OJPEG) {
    checkedImageSize("picture", file.declaredSize(), file.pixelBytes(), oldStyleJPEGLayoutOf(file).pixelsPerByte());
  }
  if (compression != COMPRESSION_JPEG) return;
  const bool tiled = TIFFIsTiled(file.get()) != 0;
  const std::string what = tiled ? "JPEG tile" : "JPEG strip";
  const std::uint32_t blocks = tiled ? TIFFNumberOfTiles(file.get()) : TIFFNumberOfStrips(file.get());
  std::uint64_t passedBytes = 0, blockBytes = 0;
  for (std::uint32_t i = 0; i < blocks; ++i) {
    const std::string bytes = blockBytesOf(file, i);
    if (bytes.empty()) continue;  // which libtiff refuses
    const JPEGLayout layout = layoutOfJPEG(bytes);
    checkedImageSize(what, layout.frame, layout.scanBytes, layout.pixelsPerByte());
    checkCoefficients(layout, what);
    passedBytes += layout.passedBytes();
    blockBytes += layout.blockBytes();
  }
  checkPasses(passedBytes, blockBytes, what);
}

/// The most pixels that a byte of the strips or tiles can stand for, by what the file's coder can't do better than;
/// `maxPixelsPerFileByte` where it has no firmer floor (JBIG, WebP and LERC can code a plain picture in almost
/// nothing). Most coders are bounded in the bytes that they decode, whatever those stand for.
double pixelsPerByteOf(const TIFFFile& file) {
  const cv::Size2l declared = file.declaredSize();
  const double pixels = static_cast<double>(declared.area()), decoded = file.decodedBytes();
  const auto ofDecoded = [&](double bytesPerByte) {
    return decoded > 0 ? bytesPerByte * pixels / decoded : double{maxPixelsPerFileByte};
  };
  const double rowBytes = static_cast<double>(TIFFScanlineSize64(file.get()));
  // Deflate codes at most 258 bytes with two bits, a length's code and a distance's.
  constexpr double deflateBytesPerByte = 258 * 8 / 2.0;
  switch (file.tag(TIFFTAG_COMPRESSION)) {
    case COMPRESSION_NONE: return ofDecoded(1);
    // A run of at most 128 equal bytes takes two.
    case COMPRESSION_PACKBITS: return ofDecoded(128 / 2.0);
    // Each code, of 9 bits at least, stands for one of 4,096 strings, and a string grows by a byte for each code
    // after a clear, so none is longer than 4,096 bytes.
    case COMPRESSION_LZW: return ofDecoded(4096 * 8 / 9.0);
    case COMPRESSION_DEFLATE:
    case COMPRESSION_ADOBE_DEFLATE: return ofDecoded(deflateBytesPerByte);
    // Deflate again, of samples made 16 bits (11 of them a logarithm), whatever they are decoded to.
    case COMPRESSION_PIXARLOG: return deflateBytesPerByte / (2.0 * file.tag(TIFFTAG_SAMPLESPERPIXEL));
    // A match of at most 273 bytes takes 14 decisions of the range coder, each at least 0.022 bits (its
    // probabilities have 11 bits and move by a 32nd of what is left): about 7,090 bytes a byte, and 7,056 measured
    // on zeros.
    case COMPRESSION_LZMA: return ofDecoded(7100);
    // A block holds at most 128 KiB, and one of equal bytes takes four: a header of three and the byte.
    case COMPRESSION_ZSTD: return ofDecoded(131072 / 4.0);
    // Modified Huffman and NeXT's runs start each row on a byte of its own, the word-aligned variant on two bytes.
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_NEXT: return ofDecoded(rowBytes);
    case COMPRESSION_CCITTRLEW: return ofDecoded(rowBytes / 2);
    // Group 3 and 4 code at least a bit for each row: a row like the one above it, or its tag.
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: return ofDecoded(rowBytes * 8);
    // Each of a pixel's bytes is coded apart, four of LogLuv or two of LogL, at most 129 equal ones in two bytes.
    case COMPRESSION_SGILOG: return 129 / 2.0 / (file.tag(TIFFTAG_SAMPLESPERPIXEL) == 1 ? 2 : 4);
    case COMPRESSION_SGILOG24: return 1 / 3.0;
    // A run codes at most 63 pixels in a byte.
    case COMPRESSION_THUNDERSCAN: return 63;
    default: return maxPixelsPerFileByte;
  }
}

/// How a picture's samples are stored. A block is a tile, or else one row; it holds one plane, or all.
struct Layout {
  Layout(const TIFFFile& file, const DecodeOptions& options)
      : size(checkedPictureSize(file.declaredSize(), file.pixelBytes(), options, pixelsPerByteOf(file))),
        tiled(TIFFIsTiled(file.get()) != 0),
        block(tiled ? tileSizeOf(file, size) : cv::Size(size.width, 1)),
        blockBytes(tiled ? TIFFTileSize(file.get()) : TIFFScanlineSize(file.get())),
        rowBytes(tiled ? TIFFTileRowSize(file.get()) : blockBytes),
        planar(file.tag(TIFFTAG_PLANARCONFIG) == PLANARCONFIG_SEPARATE),
        samples(file.tag(TIFFTAG_SAMPLESPERPIXEL)),
        bits(file.tag(TIFFTAG_BITSPERSAMPLE)),
        sampleFormat(file.tag(TIFFTAG_SAMPLEFORMAT)) {
    file.require(blockBytes > 0 && blockBytes <= maxBlockBytes && samples <= maxSamplesPerPixel);
    checkJPEGBlocks(file);
  }

  int blockChannels() const { return planar ? 1 : samples; }

  int depth() const {
    if (sampleFormat == SAMPLEFORMAT_IEEEFP && bits == 32) return CV_32F;
    const bool isUnsigned = sampleFormat == SAMPLEFORMAT_UINT || sampleFormat == SAMPLEFORMAT_VOID;
    if (isUnsigned && bits <= 8) return CV_8U;  // a bilevel scan needs no more than a byte
    if (isUnsigned && bits <= 16) return CV_16U;
    throw std::runtime_error("Unsupported kind of " + std::to_string(bits) + "-bit TIFF sample");
  }

  cv::Size size;
  bool tiled;
  cv::Size block;
  tmsize_t blockBytes, rowBytes;
  bool planar;
  int samples, bits, sampleFormat;
  bool indices = false;  ///< into a palette, and not brought to full scale
};

using Block = std::unique_ptr<std::uint8_t, decltype(&std::free)>;

/// Some codecs report success for a block that they haven't filled. Only what is used of it takes up memory.
Block zeroedBlock(const Layout& layout) {
  Block block(static_cast<std::uint8_t*>(std::calloc(layout.blockBytes, 1)), std::free);
  if (!block) throw std::bad_alloc();
  return block;
}

/// Samples that aren't whole bytes follow each other without gaps, highest bit first. Brought to full scale, unless
/// they are indices.
template <class Sample>
void unpackRow(const std::uint8_t* bytes, int bits, bool indices, cv::Mat_<Sample> row) {
  const std::uint32_t white = (1U << bits) - 1;
  const std::uint32_t top = indices ? white : std::numeric_limits<Sample>::max();
  std::uint32_t buffer = 0;
  int buffered = 0;
  for (Sample& sample : row) {
    for (; buffered < bits; buffered += 8) buffer = buffer << 8 | *bytes++;
    buffered -= bits;
    sample = static_cast<Sample>(((buffer >> buffered & white) * top + white / 2) / white);
  }
}

/// The top-left part of a block that has been read, at the layout's depth.
cv::Mat samplesOf(const std::uint8_t* bytes, const Layout& layout, cv::Size part) {
  const int type = CV_MAKETYPE(layout.depth(), layout.blockChannels());
  const std::size_t rowBytes = layout.rowBytes;
  if (layout.bits % 8 == 0) return {part, type, const_cast<std::uint8_t*>(bytes), rowBytes};
  cv::Mat unpacked(part, type);
  for (int y = 0; y < part.height; ++y) {
    const cv::Mat row = unpacked.row(y).reshape(1);
    if (unpacked.depth() == CV_8U) unpackRow<std::uint8_t>(bytes + y * rowBytes, layout.bits, layout.indices, row);
    if (unpacked.depth() == CV_16U) unpackRow<std::uint16_t>(bytes + y * rowBytes, layout.bits, layout.indices, row);
  }
  return unpacked;
}

/// Which of the band's channels each plane's samples go to, by pairs of source and destination.
struct PlaneCopy {
  int plane;
  std::vector<int> pairs;
};

/// The first one or three samples of each pixel, in reverse, into as many channels. Those after them, alpha or
/// infrared, are left out. One sample may also go to three channels.
std::vector<PlaneCopy> copiesOf(const Layout& layout, int colours, int channels) {
  if (colours == 1) return {{0, channels == 1 ? std::vector{0, 0} : std::vector{0, 0, 0, 1, 0, 2}}};
  if (layout.planar) return {{0, {0, 2}}, {1, {0, 1}}, {2, {0, 0}}};
  return {{0, {0, 2, 1, 1, 2, 0}}};
}

int stripOrTileRows(const TIFFFile& file, const Layout& layout) {
  if (layout.tiled) return layout.block.height;
  return static_cast<int>(
      std::clamp<std::uint32_t>(file.tag<std::uint32_t>(TIFFTAG_ROWSPERSTRIP), 1, layout.size.height));
}

/// The rows that are read at once: a row of strips, or a part of a row of tiles, whatever the blocks' size.
int bandRows(const Layout& layout) {
  constexpr int maxTileBandRows = 64;
  return layout.tiled ? std::min(layout.block.height, maxTileBandRows) : 1;
}

/// Fills bands of rows from the blocks that cover them. libtiff decodes a tile whole, so the tiles of the row that is
/// being read are kept as they are stored, which for a bilevel or grey picture is far less than as colour. It decodes
/// a strip from its start, so each separate plane of strips is read through a handle of its own, row after row.
class BlockReader {
 public:
  BlockReader(const TIFFFile& file, const Layout& layout) : file(file), layout(layout), row(zeroedBlock(layout)) {
    const int planes = layout.planar ? layout.samples : 1;
    for (int plane = 1; plane < planes && !layout.tiled; ++plane) {
      planeFiles.push_back(std::make_unique<TIFFFile>(file.stream));
    }
  }

  /// The band's first row is the picture's row `top`.
  void read(int top, cv::Mat& band, const std::vector<PlaneCopy>& copies) {
    for (const auto& [plane, pairs] : copies) {
      if (layout.tiled) {
        readTiles(plane, pairs, top, band);
      } else {
        readRows(plane == 0 ? file : *planeFiles.at(plane - 1), plane, pairs, top, band);
      }
    }
  }

 private:
  void readRows(const TIFFFile& from, int plane, const std::vector<int>& pairs, int top, cv::Mat& band) {
    for (int y = 0; y < band.rows; ++y) {
      from.require(TIFFReadScanline(from.get(), row.get(), top + y, plane) == 1);
      cv::Mat part = band.row(y);
      cv::mixChannels(samplesOf(row.get(), layout, part.size()), part, pairs);
    }
  }

  void readTiles(int plane, const std::vector<int>& pairs, int top, cv::Mat& band) {
    const cv::Size tile = layout.block;
    for (int y = 0; y < band.rows;) {
      const int tileRow = (top + y) / tile.height, inTile = (top + y) % tile.height;
      const int rows = std::min(band.rows - y, tile.height - inTile);
      for (int x = 0, column = 0; x < band.cols; x += tile.width, ++column) {
        cv::Mat part = band(cv::Rect(x, y, std::min(tile.width, band.cols - x), rows));
        const std::uint8_t* bytes = tileAt(plane, column, tileRow) + inTile * layout.rowBytes;
        cv::mixChannels(samplesOf(bytes, layout, part.size()), part, pairs);
      }
      y += rows;
    }
  }

  const std::uint8_t* tileAt(int plane, int column, int tileRow) {
    const int columns = (layout.size.width + layout.block.width - 1) / layout.block.width;
    if (tileRow != loadedRow) {
      tiles.clear();
      loadedRow = tileRow;
    }
    const std::size_t index = static_cast<std::size_t>(plane) * columns + column;
    if (tiles.size() <= index) tiles.resize(index + 1);
    if (!tiles[index]) {
      Block decoded = zeroedBlock(layout);
      const auto x = static_cast<std::uint32_t>(column * layout.block.width);
      const auto y = static_cast<std::uint32_t>(tileRow * layout.block.height);
      file.require(TIFFReadTile(file.get(), decoded.get(), x, y, 0, static_cast<std::uint16_t>(plane)) ==
                   layout.blockBytes);
      tiles[index] = std::move(decoded);
    }
    return tiles[index]->get();
  }

  const TIFFFile& file;
  const Layout& layout;
  std::vector<std::unique_ptr<TIFFFile>> planeFiles;  ///< of the planes after the first, for separate strips
  Block row;
  std::vector<std::optional<Block>> tiles;  ///< of the row of tiles being read, plane after plane
  int loadedRow = -1;
};

cv::Mat readSamples(const TIFFFile& file, int colours, const DecodeOptions& options) {
  const Layout layout(file, options);
  file.require(layout.samples >= colours);
  // A grey picture stays one channel until it has shrunk.
  const int channels = colours == 1 && reductionFactor(layout.size, options) > 1 ? 1 : 3;
  const std::vector<PlaneCopy> copies = copiesOf(layout, colours, channels);
  BlockReader reader(file, layout);
  cv::Mat pixels = readInBands(layout.size, CV_MAKETYPE(layout.depth(), channels), bandRows(layout), options,
                               [&](int top, cv::Mat& band) { reader.read(top, band, copies); });
  if (channels == 1) cv::cvtColor(pixels, pixels, cv::COLOR_GRAY2BGR);
  return pixels;
}

cv::Mat readWhiteIsZero(const TIFFFile& file, const DecodeOptions& options) {
  cv::Mat pixels = readSamples(file, 1, options);
  pixels.convertTo(pixels, pixels.depth(), -1, fullScale(pixels.depth()));
  return pixels;
}

/// The form in which OpenCV writes floats.
cv::Mat readLogLuv(const TIFFFile& file, const DecodeOptions& options) {
  file.require(file.tag(TIFFTAG_COMPRESSION) == COMPRESSION_SGILOG ||
               file.tag(TIFFTAG_COMPRESSION) == COMPRESSION_SGILOG24);
  file.require(TIFFSetField(file.get(), TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT) == 1);
  cv::Mat pixels = readSamples(file, 3, options);
  cv::cvtColor(pixels, pixels, cv::COLOR_BGR2RGB);
  cv::cvtColor(pixels, pixels, cv::COLOR_XYZ2BGR);
  return pixels;
}

/// A palette's colours as 8-bit BGR, one for each index. Its entries are 16-bit, but some writers put 8-bit values in
/// them, which is taken to be the case, as libtiff does, when none exceeds 255.
cv::Mat paletteOf(const TIFFFile& file, int bits) {
  std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  file.require(TIFFGetField(file.get(), TIFFTAG_COLORMAP, &red, &green, &blue) == 1);
  const int entries = 1 << bits;
  const bool eightBit = std::all_of(red, red + entries, [](int v) { return v < 256; }) &&
                        std::all_of(green, green + entries, [](int v) { return v < 256; }) &&
                        std::all_of(blue, blue + entries, [](int v) { return v < 256; });
  const int shift = eightBit ? 0 : 8;
  cv::Mat_<cv::Vec3b> colours(1, 256, cv::Vec3b());
  for (int i = 0; i < entries; ++i) {
    colours(i) = cv::Vec3b(blue[i] >> shift, green[i] >> shift, red[i] >> shift);
  }
  return colours;
}

/// Looked up from the indices a band at a time, where libtiff's conversion would hold a whole strip in colour.
cv::Mat readPalette(const TIFFFile& file, const DecodeOptions& options) {
  Layout layout(file, options);
  file.require(layout.depth() == CV_8U);
  layout.indices = true;
  const cv::Mat colours = paletteOf(file, layout.bits);
  BlockReader reader(file, layout);
  cv::Mat indices;
  return readInBands(layout.size, CV_8UC3, bandRows(layout), options, [&](int top, cv::Mat& band) {
    indices.create(band.size(), CV_8UC3);
    reader.read(top, indices, {{0, {0, 0, 0, 1, 0, 2}}});
    cv::LUT(indices, colours, band);
  });
}

/// Each colour is what its ink and the black leave of white, as libtiff's conversion to RGBA takes it; done here a
/// band at a time, where libtiff's would hold a whole strip in colour.
cv::Mat readCMYK(const TIFFFile& file, const DecodeOptions& options) {
  const Layout layout(file, options);
  if (layout.bits != 8 || layout.samples < 4 || file.tag(TIFFTAG_INKSET) != INKSET_CMYK) {
    throw std::runtime_error("Unsupported kind of TIFF: separated into " + std::to_string(layout.samples) + " " +
                             std::to_string(layout.bits) + "-bit inks that aren't CMYK");
  }
  const std::vector<PlaneCopy> copies = layout.planar
                                            ? std::vector<PlaneCopy>{{0, {0, 0}}, {1, {0, 1}}, {2, {0, 2}}, {3, {0, 3}}}
                                            : std::vector<PlaneCopy>{{0, {0, 0, 1, 1, 2, 2, 3, 3}}};
  BlockReader reader(file, layout);
  cv::Mat_<cv::Vec4b> inks;
  return readInBands(layout.size, CV_8UC3, bandRows(layout), options, [&](int top, cv::Mat& band) {
    inks.create(band.size());
    cv::Mat mixed = inks;
    reader.read(top, mixed, copies);
    const auto left = [](int ink, int white) { return static_cast<std::uint8_t>(white * (255 - ink) / 255); };
    for (int y = 0; y < band.rows; ++y) {
      for (int x = 0; x < band.cols; ++x) {
        const cv::Vec4b& ink = inks(y, x);
        const int white = 255 - ink[3];
        band.at<cv::Vec3b>(y, x) = {left(ink[2], white), left(ink[1], white), left(ink[0], white)};
      }
    }
  });
}

/// libtiff's conversion of a picture to 8-bit RGBA, for the kinds that it knows.
class RGBAConversion {
 public:
  explicit RGBAConversion(const TIFFFile& file) {
    std::array<char, 1024> reason{};
    if (!TIFFRGBAImageOK(file.get(), reason.data())) {
      throw std::runtime_error(std::string("Unsupported kind of TIFF: ") + reason.data());
    }
    file.require(TIFFRGBAImageBegin(&image, file.get(), /*stop=*/1, reason.data()) == 1);
    // Asking for the file's own orientation keeps libtiff from mirroring, which it does tile by tile.
    image.req_orientation = file.tag(TIFFTAG_ORIENTATION);
  }
  RGBAConversion(const RGBAConversion&) = delete;
  RGBAConversion& operator=(const RGBAConversion&) = delete;
  ~RGBAConversion() { TIFFRGBAImageEnd(&image); }

  TIFFRGBAImage image{};
};

/// The colour of a pixel of libtiff's YCbCr conversion, from its tables: a level for each luma, and offsets for each
/// chroma that a block of subsampled pixels shares.
class YCbCrBlock {
 public:
  YCbCrBlock(const TIFFYCbCrToRGB& tables, int cb, int cr)
      : tables(tables),
        red(tables.Cr_r_tab[cr]),
        green((tables.Cb_g_tab[cb] + tables.Cr_g_tab[cr]) >> 16),
        blue(tables.Cb_b_tab[cb]) {}

  /// As libtiff packs RGBA.
  std::uint32_t rgbaOf(int y) const {
    const std::int32_t luma = tables.Y_tab[y];
    const auto level = [](std::int32_t value) { return static_cast<std::uint32_t>(std::clamp(value, 0, 255)); };
    return level(luma + red) | level(luma + green) << 8 | level(luma + blue) << 16 | 0xFF000000U;
  }

 private:
  const TIFFYCbCrToRGB& tables;
  std::int32_t red, green, blue;
};

/// What libtiff's RGBA conversion does with the samples of 8-bit YCbCr, for any subsampling, but without a call for
/// each pixel, which took most of the time. A block of subsampled pixels stores their luma row after row, then Cb and
/// Cr. `width` and `height` are of the part to fill, `fromSkew` the pixels of the stored rows that are left out, and
/// the rows that are filled lie `width + toSkew` apart.
void putYCbCr(TIFFRGBAImage* image, std::uint32_t* to, std::uint32_t /*x*/, std::uint32_t /*y*/, std::uint32_t width,
              std::uint32_t height, std::int32_t fromSkew, std::int32_t toSkew, unsigned char* from) {
  std::uint16_t across = 1, down = 1;
  TIFFGetFieldDefaulted(image->tif, TIFFTAG_YCBCRSUBSAMPLING, &across, &down);
  const int blockBytes = across * down + 2;
  const std::ptrdiff_t rowStride = static_cast<std::ptrdiff_t>(width) + toSkew;
  for (std::uint32_t top = 0; top < height; top += down) {
    const std::uint32_t rows = std::min<std::uint32_t>(down, height - top);
    for (std::uint32_t left = 0; left < width; left += across, from += blockBytes) {
      const std::uint32_t columns = std::min<std::uint32_t>(across, width - left);
      const YCbCrBlock block(*image->ycbcr, from[across * down], from[across * down + 1]);
      for (std::uint32_t y = 0; y < rows; ++y) {
        std::uint32_t* row = to + static_cast<std::ptrdiff_t>(top + y) * rowStride + left;
        const unsigned char* luma = from + y * across;
        for (std::uint32_t x = 0; x < columns; ++x) row[x] = block.rgbaOf(luma[x]);
      }
    }
    from += fromSkew / across * blockBytes;
  }
}

/// YCbCr, 16-bit Lab and the others that libtiff converts to 8 bits.
cv::Mat readConverted(const TIFFFile& file, const DecodeOptions& options) {
  const Layout layout(file, options);
  // libtiff 4.5 takes an uncompressed tile for damaged unless its buffer has the tile's very size.
  const bool needsBuffer = layout.tiled && file.tag(TIFFTAG_COMPRESSION) == COMPRESSION_NONE;
  const Block buffer = zeroedBlock(layout);
  if (needsBuffer) file.require(TIFFReadBufferSetup(file.get(), buffer.get(), layout.blockBytes) == 1);

  RGBAConversion conversion(file);
  TIFFRGBAImage& converter = conversion.image;
  if (converter.photometric == PHOTOMETRIC_YCBCR && converter.isContig && converter.ycbcr && converter.put.contig) {
    converter.put.contig = putYCbCr;
  }
  cv::Mat rgba;
  // libtiff decodes a strip from its start for each band, so a band is a strip, or a row of tiles.
  return readInBands(layout.size, CV_8UC3, stripOrTileRows(file, layout), options, [&](int top, cv::Mat& band) {
    rgba.create(band.size(), CV_8UC4);
    converter.row_offset = top;
    file.require(TIFFRGBAImageGet(&converter, rgba.ptr<std::uint32_t>(), band.cols, band.rows) == 1);
    cv::cvtColor(rgba, band, cv::COLOR_RGBA2BGR);
  });
}

/// libjpeg turns a JPEG TIFF's YCbCr into RGB itself, and reads strips a row at a time, where libtiff's conversion
/// would hold a whole strip in colour. It does so only for samples that are stored together. Tiles are converted a row
/// of them at a time either way, and faster by libtiff.
cv::Mat readYCbCr(const TIFFFile& file, const DecodeOptions& options) {
  const bool jpegStrips = file.tag(TIFFTAG_COMPRESSION) == COMPRESSION_JPEG && TIFFIsTiled(file.get()) == 0;
  if (!jpegStrips || file.tag(TIFFTAG_PLANARCONFIG) == PLANARCONFIG_SEPARATE) return readConverted(file, options);
  file.require(TIFFSetField(file.get(), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB) == 1);
  return readSamples(file, 3, options);
}

/// libtiff's conversion of 8-bit CIELab to its display's colours, with the same arithmetic in the same order, but
/// from tables in place of its work for each pixel: X depends on L and a alone, Y on L, and Z on L and b, and each of
/// the display's channels is a weighted sum of the three, taken to a level through a table of steps.
class LabToDisplay {
 public:
  explicit LabToDisplay(TIFFCIELabToRGB& lab) : ofLa(256 * 256), ofLb(256 * 256) {
    const TIFFDisplay& display = lab.display;
    for (int l = 0; l < 256; ++l) {
      for (int ab = -128; ab < 128; ++ab) {
        float x = 0, y = 0, z = 0, unused = 0;
        TIFFCIELabToXYZ(&lab, l, ab, 0, &x, &y, &unused);
        TIFFCIELabToXYZ(&lab, l, 0, ab, &unused, &unused, &z);
        for (int c = 0; c < 3; ++c) {
          ofLa[indexOf(l, ab)][c] = display.d_mat[c][0] * x + display.d_mat[c][1] * y;
          ofLb[indexOf(l, ab)][c] = display.d_mat[c][2] * z;
        }
      }
    }
    const std::array<const float*, 3> levels{lab.Yr2r, lab.Yg2g, lab.Yb2b};
    const std::array<std::uint32_t, 3> whiteLevels{display.d_Vrwr, display.d_Vrwg, display.d_Vrwb};
    channels = {Channel{display.d_Y0R, display.d_YCR, lab.rstep, {}},
                Channel{display.d_Y0G, display.d_YCG, lab.gstep, {}},
                Channel{display.d_Y0B, display.d_YCB, lab.bstep, {}}};
    for (int c = 0; c < 3; ++c) {
      for (int i = 0; i <= lab.range; ++i) {
        const long level = std::min<long>(std::lround(levels[c][i]), whiteLevels[c]);
        channels[c].levels.push_back(static_cast<std::uint8_t>(level));
      }
    }
  }

  /// Of L, a and b as stored, a and b signed.
  cv::Vec3b bgrOf(const cv::Vec3b& lab) const {
    const auto a = static_cast<std::int8_t>(lab[1]), b = static_cast<std::int8_t>(lab[2]);
    const std::array<float, 3>&la = ofLa[indexOf(lab[0], a)], &lb = ofLb[indexOf(lab[0], b)];
    cv::Vec3b bgr;
    for (int c = 0; c < 3; ++c) bgr[2 - c] = channels[c].levelOf(la[c] + lb[c]);
    return bgr;
  }

 private:
  static std::size_t indexOf(int l, int ab) { return static_cast<std::size_t>(l) * 256 + (ab & 255); }

  struct Channel {
    float black, white, step;
    std::vector<std::uint8_t> levels;

    std::uint8_t levelOf(float luminance) const {
      const float clipped = std::min(std::max(luminance, black), white);
      const int at = static_cast<int>((clipped - black) / step);
      return levels[std::min(at, static_cast<int>(levels.size()) - 1)];
    }
  };

  std::vector<std::array<float, 3>> ofLa, ofLb;  ///< each channel's terms, by L and a or L and b
  std::array<Channel, 3> channels;
};

/// 8-bit CIELab as libtiff converts it, from the samples as stored a band at a time, where libtiff's conversion would
/// hold a whole strip as RGBA and spend most of its time on each pixel's arithmetic.
cv::Mat readLab(const TIFFFile& file, const DecodeOptions& options) {
  const Layout layout(file, options);
  if (layout.bits != 8 || layout.samples != 3 || layout.planar) return readConverted(file, options);
  RGBAConversion conversion(file);
  file.require(conversion.image.cielab != nullptr);
  const LabToDisplay display(*conversion.image.cielab);
  BlockReader reader(file, layout);
  const std::vector<PlaneCopy> asStored{{0, {0, 0, 1, 1, 2, 2}}};
  cv::Mat_<cv::Vec3b> lab;
  return readInBands(layout.size, CV_8UC3, bandRows(layout), options, [&](int top, cv::Mat& band) {
    lab.create(band.size());
    cv::Mat stored = lab;
    reader.read(top, stored, asStored);
    for (int y = 0; y < band.rows; ++y) {
      const cv::Vec3b* from = lab[y];
      auto* to = band.ptr<cv::Vec3b>(y);
      for (int x = 0; x < band.cols; ++x) to[x] = display.bgrOf(from[x]);
    }
  });
}

cv::Mat readAsStored(const TIFFFile& file, const DecodeOptions& options) {
  std::uint16_t interpretation = 0;
  file.require(TIFFGetField(file.get(), TIFFTAG_PHOTOMETRIC, &interpretation) == 1);
  switch (interpretation) {
    case PHOTOMETRIC_RGB: return readSamples(file, 3, options);
    case PHOTOMETRIC_MINISBLACK: return readSamples(file, 1, options);
    case PHOTOMETRIC_MINISWHITE: return readWhiteIsZero(file, options);
    case PHOTOMETRIC_LOGLUV: return readLogLuv(file, options);
    case PHOTOMETRIC_PALETTE: return readPalette(file, options);
    case PHOTOMETRIC_SEPARATED: return readCMYK(file, options);
    case PHOTOMETRIC_YCBCR: return readYCbCr(file, options);
    case PHOTOMETRIC_CIELAB: return readLab(file, options);
    default: return readConverted(file, options);
  }
}

}  // namespace

cv::Mat decodeTIFF(std::istream& stream, const DecodeOptions& options, cv::Size& wholeSize) {
  const TIFFFile file(stream);
  const int orientation = options.upright ? file.tag(TIFFTAG_ORIENTATION) : 1;
  const cv::Mat pixels = readAsStored(file, options);
  // The sizes have passed the checks by now.
  const auto width = static_cast<int>(file.tag<std::uint32_t>(TIFFTAG_IMAGEWIDTH));
  const auto height = static_cast<int>(file.tag<std::uint32_t>(TIFFTAG_IMAGELENGTH));
  wholeSize = orientation >= 5 && orientation <= 8 ? cv::Size(height, width) : cv::Size(width, height);
  return turnedUpright(pixels, orientation);
}

}  // namespace tonvella
