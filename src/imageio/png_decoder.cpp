#include <csetjmp>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include <opencv2/imgproc.hpp>
#include <png.h>

#include "decoders.h"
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
/// type of the pixels and the number of passes in which they come.
std::pair<int, int> setUpTransformations(Reader& reader) {
  png_structp png = reader.png;
  const int bitDepth = png_get_bit_depth(png, reader.info);
  const int colourType = png_get_color_type(png, reader.info);
  const bool colour = (colourType & PNG_COLOR_MASK_COLOR) != 0;
  if (bitDepth > 8) png_set_swap(png);
  png_set_strip_alpha(png);
  if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (!colour && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (colour) png_set_bgr(png);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, reader.info);
  return {CV_MAKETYPE(bitDepth > 8 ? CV_16U : CV_8U, colour ? 3 : 1), passes};
}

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
  std::pair<int, int> layout;
  reader.run([&] { layout = setUpTransformations(reader); });
  const int type = layout.first, passes = layout.second;
  const cv::Size size = checkedImageSize(
      "image", {png_get_image_width(reader.png, reader.info), png_get_image_height(reader.png, reader.info)});
  // The passes of an interlaced picture each fill rows all over it, so it is read whole before it shrinks.
  const int rows = passes > 1 ? size.height : 16;
  cv::Mat pixels = readInBands(size, type, rows, options, [&](int /*top*/, cv::Mat& band) {
    for (int pass = 0; pass < passes; ++pass) {
      for (int row = 0; row < band.rows; ++row) reader.run([&] { png_read_row(reader.png, band.ptr(row), nullptr); });
    }
  });
  reader.run([&] { png_read_end(reader.png, reader.end); });
  if (pixels.channels() == 1) cv::cvtColor(pixels, pixels, cv::COLOR_GRAY2BGR);
  const int orientation = options.upright ? orientationOf(reader) : 1;
  wholeSize = orientation >= 5 ? cv::Size(size.height, size.width) : size;
  return turnedUpright(pixels, orientation);
}

}  // namespace tonvella
