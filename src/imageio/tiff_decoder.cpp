#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <tiffio.h>

#include "decoders.h"
#include "tonvella/core/image_ops.h"

namespace tonvella {
namespace {

constexpr tmsize_t maxBlockBytes = tmsize_t{1} << 30;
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
  explicit TIFFFile(std::istream& file) {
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

  /// The tag's default if it is absent, or else 0.
  template <class Value = std::uint16_t>
  Value tag(std::uint32_t id) const {
    Value value = 0;
    TIFFGetFieldDefaulted(get(), id, &value);
    return value;
  }

  void require(bool succeeded) const {
    if (!succeeded) throw std::runtime_error(std::string("The TIFF file is damaged: ") + lastError.data());
  }

 private:
  std::array<char, 256> lastError{};
  std::unique_ptr<TIFF, decltype(&TIFFClose)> tiff{nullptr, TIFFClose};
};

/// How a picture's samples are stored. A block is a tile, or else one row; it holds one plane, or all.
struct Layout {
  explicit Layout(const TIFFFile& file)
      : size(checkedImageSize(
            "image", {file.tag<std::uint32_t>(TIFFTAG_IMAGEWIDTH), file.tag<std::uint32_t>(TIFFTAG_IMAGELENGTH)})),
        tiled(TIFFIsTiled(file.get()) != 0),
        block(tiled ? checkedImageSize("tile", {file.tag<std::uint32_t>(TIFFTAG_TILEWIDTH),
                                                file.tag<std::uint32_t>(TIFFTAG_TILELENGTH)})
                    : cv::Size(size.width, 1)),
        blockBytes(tiled ? TIFFTileSize(file.get()) : TIFFScanlineSize(file.get())),
        rowBytes(tiled ? TIFFTileRowSize(file.get()) : blockBytes),
        planar(file.tag(TIFFTAG_PLANARCONFIG) == PLANARCONFIG_SEPARATE),
        samples(file.tag(TIFFTAG_SAMPLESPERPIXEL)),
        bits(file.tag(TIFFTAG_BITSPERSAMPLE)),
        sampleFormat(file.tag(TIFFTAG_SAMPLEFORMAT)) {
    file.require(blockBytes > 0 && blockBytes <= maxBlockBytes && samples <= maxSamplesPerPixel);
  }

  int blockChannels() const { return planar ? 1 : samples; }

  int depth() const {
    if (sampleFormat == SAMPLEFORMAT_IEEEFP && bits == 32) return CV_32F;
    const bool isUnsigned = sampleFormat == SAMPLEFORMAT_UINT || sampleFormat == SAMPLEFORMAT_VOID;
    if (isUnsigned && bits <= 16) return bits == 8 ? CV_8U : CV_16U;
    throw std::runtime_error("Unsupported kind of " + std::to_string(bits) + "-bit TIFF sample");
  }

  cv::Size size;
  bool tiled;
  cv::Size block;
  tmsize_t blockBytes, rowBytes;
  bool planar;
  int samples, bits, sampleFormat;
};

using Block = std::unique_ptr<std::uint8_t, decltype(&std::free)>;

/// Some codecs report success for a block that they haven't filled. Only what is used of it takes up memory.
Block zeroedBlock(const Layout& layout) {
  Block block(static_cast<std::uint8_t*>(std::calloc(layout.blockBytes, 1)), std::free);
  if (!block) throw std::bad_alloc();
  return block;
}

/// Samples that aren't whole bytes follow each other without gaps, highest bit first.
void unpackRow(const std::uint8_t* bytes, int bits, cv::Mat_<std::uint16_t> row) {
  const std::uint32_t white = (1U << bits) - 1;
  std::uint32_t buffer = 0;
  int buffered = 0;
  for (std::uint16_t& sample : row) {
    for (; buffered < bits; buffered += 8) buffer = buffer << 8 | *bytes++;
    buffered -= bits;
    sample = ((buffer >> buffered & white) * 65535 + white / 2) / white;
  }
}

/// The top-left part of a block that has been read, at the layout's depth.
cv::Mat samplesOf(std::uint8_t* bytes, const Layout& layout, cv::Size part) {
  const int type = CV_MAKETYPE(layout.depth(), layout.blockChannels());
  const std::size_t rowBytes = layout.rowBytes;
  if (layout.bits % 8 == 0) return {part, type, bytes, rowBytes};
  cv::Mat unpacked(part, type);
  for (int y = 0; y < part.height; ++y) unpackRow(bytes + y * rowBytes, layout.bits, unpacked.row(y).reshape(1));
  return unpacked;
}

/// Copies the channels of one plane's blocks into the pixels, by pairs of source and destination.
void readPlane(const TIFFFile& file, const Layout& layout, int plane, const std::vector<int>& pairs, cv::Mat& pixels) {
  const Block bytes = zeroedBlock(layout);
  for (int y = 0; y < pixels.rows; y += layout.block.height) {
    for (int x = 0; x < pixels.cols; x += layout.block.width) {
      file.require(layout.tiled ? TIFFReadTile(file.get(), bytes.get(), x, y, 0, plane) == layout.blockBytes
                                : TIFFReadScanline(file.get(), bytes.get(), y, plane) == 1);
      cv::Mat part = pixels(cv::Rect({x, y}, layout.block) & cv::Rect({}, layout.size));
      cv::mixChannels(samplesOf(bytes.get(), layout, part.size()), part, pairs);
    }
  }
}

/// The first one or three samples of each pixel, in reverse. Those after them, alpha or infrared, are left out.
cv::Mat readSamples(const TIFFFile& file, int colours) {
  const Layout layout(file);
  file.require(layout.samples >= colours);
  cv::Mat pixels = allocatePicture(layout.size, CV_MAKETYPE(layout.depth(), 3));
  if (colours == 1) {
    readPlane(file, layout, 0, {0, 0, 0, 1, 0, 2}, pixels);
  } else if (layout.planar) {
    for (int plane = 0; plane < 3; ++plane) readPlane(file, layout, plane, {0, 2 - plane}, pixels);
  } else {
    readPlane(file, layout, 0, {0, 2, 1, 1, 2, 0}, pixels);
  }
  return pixels;
}

cv::Mat readWhiteIsZero(const TIFFFile& file) {
  cv::Mat pixels = readSamples(file, 1);
  pixels.convertTo(pixels, pixels.depth(), -1, fullScale(pixels.depth()));
  return pixels;
}

/// The form in which OpenCV writes floats.
cv::Mat readLogLuv(const TIFFFile& file) {
  file.require(file.tag(TIFFTAG_COMPRESSION) == COMPRESSION_SGILOG ||
               file.tag(TIFFTAG_COMPRESSION) == COMPRESSION_SGILOG24);
  file.require(TIFFSetField(file.get(), TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT) == 1);
  cv::Mat pixels = readSamples(file, 3);
  cv::cvtColor(pixels, pixels, cv::COLOR_BGR2RGB);
  cv::cvtColor(pixels, pixels, cv::COLOR_XYZ2BGR);
  return pixels;
}

/// Palettes, YCbCr, CMYK and Lab, which libtiff converts to 8 bits.
cv::Mat readConverted(const TIFFFile& file) {
  const Layout layout(file);
  const cv::Size size = layout.size;
  if (std::array<char, 1024> reason{}; !TIFFRGBAImageOK(file.get(), reason.data())) {
    throw std::runtime_error(std::string("Unsupported kind of TIFF: ") + reason.data());
  }
  // libtiff 4.5 takes an uncompressed tile for damaged unless its buffer has the tile's very size.
  const bool needsBuffer = layout.tiled && file.tag(TIFFTAG_COMPRESSION) == COMPRESSION_NONE;
  const Block buffer = zeroedBlock(layout);
  if (needsBuffer) file.require(TIFFReadBufferSetup(file.get(), buffer.get(), layout.blockBytes) == 1);

  // Asking for the file's own orientation keeps libtiff from mirroring, which it does tile by tile.
  cv::Mat rgba(size, CV_8UC4);
  file.require(TIFFReadRGBAImageOriented(file.get(), size.width, size.height, rgba.ptr<std::uint32_t>(),
                                         file.tag(TIFFTAG_ORIENTATION), /*stopOnError=*/1) == 1);
  cv::Mat pixels;
  cv::cvtColor(rgba, pixels, cv::COLOR_RGBA2BGR);
  return pixels;
}

cv::Mat readAsStored(const TIFFFile& file) {
  std::uint16_t interpretation = 0;
  file.require(TIFFGetField(file.get(), TIFFTAG_PHOTOMETRIC, &interpretation) == 1);
  switch (interpretation) {
    case PHOTOMETRIC_RGB: return readSamples(file, 3);
    case PHOTOMETRIC_MINISBLACK: return readSamples(file, 1);
    case PHOTOMETRIC_MINISWHITE: return readWhiteIsZero(file);
    case PHOTOMETRIC_LOGLUV: return readLogLuv(file);
    default: return readConverted(file);
  }
}

}  // namespace

cv::Mat decodeTIFF(std::istream& stream, const DecodeOptions& options) {
  const TIFFFile file(stream);
  return turnedUpright(readAsStored(file), options.upright ? file.tag(TIFFTAG_ORIENTATION) : 1);
}

}  // namespace tonvella
