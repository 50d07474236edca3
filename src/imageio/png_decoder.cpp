#include <array>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>

#include <opencv2/imgproc.hpp>
#include <png.h>

#include "decoders.h"
#include "tonvella/core/diagnostics.h"
#include "tonvella/core/image_ops.h"

namespace tonvella {
namespace {

/// What libpng reads from, and where it leaves the reason of an error before it jumps back.
struct Source {
  std::string_view bytes;
  std::size_t at = 0;
  std::string error;
};

void readBytes(png_structp png, png_bytep into, std::size_t count) {
  Source& source = *static_cast<Source*>(png_get_io_ptr(png));
  if (count > source.bytes.size() - source.at) png_error(png, "The PNG file is cut short");
  std::memcpy(into, source.bytes.data() + source.at, count);
  source.at += count;
}

[[noreturn]] void fail(png_structp png, png_const_charp message) {
  static_cast<Source*>(png_get_error_ptr(png))->error = message;
  png_longjmp(png, 1);
}

void ignore(png_structp /*png*/, png_const_charp /*warning*/) {}

/// libpng reports an error by a long jump back to here, which passes no destructor: `step` calls libpng alone.
template <class Step>
bool guarded(png_structp png, const Step& step) {
  if (setjmp(png_jmpbuf(png))) return false;  // NOLINT(cert-err52-cpp): libpng's only way out
  step();
  return true;
}

class Reader {
 public:
  explicit Reader(std::string_view bytes) {
    source.bytes = bytes;
    png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, fail, ignore);
    if (png) info = png_create_info_struct(png);
    if (png) end = png_create_info_struct(png);
    if (!info || !end) {
      png_destroy_read_struct(&png, &info, &end);
      throw std::bad_alloc();
    }
    png_set_read_fn(png, &source, readBytes);
  }
  ~Reader() { png_destroy_read_struct(&png, &info, &end); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  template <class Step>
  void run(const Step& step) {
    if (!guarded(png, step)) throw std::runtime_error(source.error);
  }

  png_structp png = nullptr;
  png_infop info = nullptr;
  png_infop end = nullptr;  ///< the chunks after the pixels

 private:
  Source source;
};

/// The transformations by which OpenCV reads a PNG in colour (and grey, which stays one channel here until it has
/// shrunk): palettes and fewer than 8 bits expanded, alpha dropped, BGR, 16 bits in this machine's order. Gives the
/// type of the pixels. libpng's own interlace handling stays off: it would put each pass's pixels into rows of the
/// whole picture, which then has to be held whole until the last pass.
int setUpTransformations(Reader& reader) {
  png_structp png = reader.png;
  const int bitDepth = png_get_bit_depth(png, reader.info);
  const int colourType = png_get_color_type(png, reader.info);
  const bool colour = (colourType & PNG_COLOR_MASK_COLOR) != 0;
  if (bitDepth > 8) png_set_swap(png);
  png_set_strip_alpha(png);
  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (!colour && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (colour) png_set_bgr(png);
  png_read_update_info(png, reader.info);
  return CV_MAKETYPE(bitDepth > 8 ? CV_16U : CV_8U, colour ? 3 : 1);
}

/// Of the picture's pixels, those that come in one pass: from the first column and row, every so many across and down.
struct Pass {
  int firstColumn, firstRow, columnStep, rowStep;

  cv::Size size(cv::Size whole) const {
    const auto count = [](int side, int first, int step) {
      return side > first ? (side - first + step - 1) / step : 0;
    };
    return {count(whole.width, firstColumn, columnStep), count(whole.height, firstRow, rowStep)};
  }
};

/// Adam7 (ISO/IEC 15948, 8.2): an eighth of the picture a side first, then finer grids, each between the last one's
/// pixels. libpng skips the passes that hold no pixels of a small picture.
constexpr std::array<Pass, 7> adam7{
    {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}};
constexpr Pass everyPixel{0, 0, 1, 1};

/// A picture whose pixels arrive in any order, a row of a pass at a time, shrunk by a whole factor on both sides as
/// they come: each pixel is the mean of a square of factor × factor (fewer at the right and bottom edges), as
/// `cv::INTER_AREA` gives for that factor. Holds the sums of the smaller picture, and nothing of the whole one.
class ShrinkingPasses {
 public:
  ShrinkingPasses(cv::Size whole, int type, int factor)
      : whole(whole),
        type(type),
        factor(factor),
        sums(cv::Mat::zeros((whole.height + factor - 1) / factor, (whole.width + factor - 1) / factor * CV_MAT_CN(type),
                            CV_64F)) {}

  /// Row `y` of the pass's own picture.
  void add(const Pass& pass, int y, const cv::Mat& row) {
    double* into = sums.ptr<double>((pass.firstRow + y * pass.rowStep) / factor);
    switch (row.type()) {
      case CV_8UC1: return addRow<std::uint8_t, 1>(pass, row.ptr<std::uint8_t>(), row.cols, into);
      case CV_8UC3: return addRow<std::uint8_t, 3>(pass, row.ptr<std::uint8_t>(), row.cols, into);
      case CV_16UC1: return addRow<std::uint16_t, 1>(pass, row.ptr<std::uint16_t>(), row.cols, into);
      default: return addRow<std::uint16_t, 3>(pass, row.ptr<std::uint16_t>(), row.cols, into);
    }
  }

  cv::Mat result() const {
    const int channels = CV_MAT_CN(type);
    cv::Mat shrunk = allocatePicture({sums.cols / channels, sums.rows}, type);
    cv::Mat means(1, sums.cols, CV_64F);
    for (int y = 0; y < sums.rows; ++y) {
      const int rows = std::min(factor, whole.height - y * factor);
      for (int x = 0; x < sums.cols; ++x) {
        const int columns = std::min(factor, whole.width - x / channels * factor);
        means.at<double>(x) = sums.at<double>(y, x) / (columns * rows);
      }
      means.reshape(channels).convertTo(shrunk.row(y), shrunk.depth());
    }
    return shrunk;
  }

 private:
  /// The pixels of one row of a pass that fall into one pixel of the smaller picture lie next to one another.
  template <class Sample, int channels>
  void addRow(const Pass& pass, const Sample* samples, int count, double* into) const {
    for (int i = 0; i < count;) {
      const int cell = (pass.firstColumn + i * pass.columnStep) / factor;
      const int end = std::min(count, ((cell + 1) * factor - pass.firstColumn + pass.columnStep - 1) / pass.columnStep);
      std::array<std::uint64_t, channels> sum{};
      for (int j = i; j < end; ++j) {
        for (int c = 0; c < channels; ++c) sum[c] += samples[j * channels + c];
      }
      for (int c = 0; c < channels; ++c) into[cell * channels + c] += static_cast<double>(sum[c]);
      i = end;
    }
  }

  cv::Size whole;
  int type;
  int factor;
  cv::Mat sums;
};

/// EXIF's orientation, from the eXIf chunk's TIFF structure (CIPA DC-008, 4.6.2); 1 when it gives none.
int orientationOf(std::span<const png_byte> exif) {
  const bool littleEndian = !exif.empty() && exif[0] == 'I';
  const auto number = [&](std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes && at + bytes <= exif.size(); ++i) {
      value |= std::uint32_t{exif[at + i]} << 8 * (littleEndian ? i : bytes - 1 - i);
    }
    return value;
  };
  constexpr std::uint32_t orientationTag = 0x0112;
  if (number(2, 2) != 42) return 1;
  const std::size_t directory = number(4, 4);
  for (std::uint32_t entry = 0; entry < number(directory, 2); ++entry) {
    const std::size_t at = directory + 2 + 12 * std::size_t{entry};
    if (number(at, 2) == orientationTag) return static_cast<int>(number(at + 8, 2));
  }
  return 1;
}

int orientationOf(Reader& reader) {
  png_uint_32 length = 0;
  png_bytep exif = nullptr;
  for (png_infop info : {reader.info, reader.end}) {
    if (png_get_valid(reader.png, info, PNG_INFO_eXIf) != 0) png_get_eXIf_1(reader.png, info, &length, &exif);
    if (exif && length > 0) return orientationOf({exif, length});
  }
  return 1;
}

}  // namespace

cv::Mat decodePNGInBands(std::string_view bytes, const DecodeOptions& options, cv::Size& wholeSize) {
  Reader reader(bytes);
  reader.run([&] { png_read_info(reader.png, reader.info); });
  int type = 0;
  reader.run([&] { type = setUpTransformations(reader); });
  const cv::Size size = checkedImageSize(
      "image", {png_get_image_width(reader.png, reader.info), png_get_image_height(reader.png, reader.info)});
  const bool interlaced = png_get_interlace_type(reader.png, reader.info) == PNG_INTERLACE_ADAM7;
  ShrinkingPasses shrinking(size, type, reductionFactor(size, options));
  cv::Mat row(1, size.width, type);
  TONVELLA_EXPECT(png_get_rowbytes(reader.png, reader.info) == row.total() * row.elemSize());
  for (const Pass& pass : interlaced ? std::span<const Pass>(adam7) : std::span<const Pass>(&everyPixel, 1)) {
    const cv::Size passSize = pass.size(size);
    for (int y = 0; y < passSize.height && passSize.width > 0; ++y) {
      reader.run([&] { png_read_row(reader.png, row.data, nullptr); });
      shrinking.add(pass, y, row.colRange(0, passSize.width));
    }
  }
  cv::Mat pixels = shrinking.result();
  reader.run([&] { png_read_end(reader.png, reader.end); });
  if (pixels.channels() == 1) cv::cvtColor(pixels, pixels, cv::COLOR_GRAY2BGR);
  const int orientation = options.upright ? orientationOf(reader) : 1;
  wholeSize = orientation >= 5 ? cv::Size(size.height, size.width) : size;
  return turnedUpright(pixels, orientation);
}

}  // namespace tonvella
