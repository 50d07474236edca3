#include "tonvella/imageio/picture_decoder.h"

#include <algorithm>
#include <array>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "decoders.h"
#include "jpeg_layout.h"

namespace tonvella {
namespace {

using namespace std::string_view_literals;

std::string firstBytes(std::istream& file, std::uint64_t count) {
  if (count > std::numeric_limits<int>::max()) throw std::runtime_error("The file is too large");
  std::string bytes(count, '\0');
  bytes.resize(readUpTo(file, bytes.data(), std::ssize(bytes)));
  file.seekg(0);
  return bytes;
}

/// Throws unless the markers lead on to the end of the picture, because the decoder would make up what is missing.
JPEGLayout layoutOfWholeJPEG(std::string_view jpeg) {
  JPEGLayout layout = layoutOfJPEG(jpeg);
  if (!layout.ended) throw std::runtime_error("The JPEG file is cut short");
  return layout;
}

/// libjpeg shrinks while it decodes, by 2, 4 or 8, which costs far less than the whole picture. A picture in several
/// scans keeps its coefficients at full size all the same, which `checkScans` holds to its bytes.
int libjpegScale(int factor) { return factor >= 8 ? 8 : factor >= 4 ? 4 : factor >= 2 ? 2 : 1; }

int reductionFlag(int scale) {
  if (scale == 8) return cv::IMREAD_REDUCED_COLOR_8;
  if (scale == 4) return cv::IMREAD_REDUCED_COLOR_4;
  return scale == 2 ? cv::IMREAD_REDUCED_COLOR_2 : 0;
}

/// For JPEG and PNG only, whose signatures OpenCV tries before it looks for the marks of GDCM and GDAL.
cv::Mat decodeWithOpenCV(std::string& bytes, const DecodeOptions& options, int flags) {
  flags |= cv::IMREAD_ANYDEPTH | (options.upright ? 0 : cv::IMREAD_IGNORE_ORIENTATION);
  cv::Mat pixels = cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8U, bytes.data()), flags);
  if (pixels.empty()) throw std::runtime_error("The file is damaged");
  return pixels;
}

/// EXIF may turn the picture, which only the decoded one shows by its sides. A picture that is square once reduced
/// reads as not turned, which is wrong by no more than the reduction for one that is nearly square.
cv::Size uprightSize(cv::Size stored, cv::Size decoded, int factor) {
  const auto reduced = [&](int side) { return (side + factor - 1) / factor; };
  const bool turned = decoded != cv::Size(reduced(stored.width), reduced(stored.height));
  return turned ? cv::Size(stored.height, stored.width) : stored;
}

cv::Mat decodeJPEG(std::string bytes, const DecodeOptions& options, cv::Size& wholeSize) {
  const JPEGLayout layout = layoutOfWholeJPEG(bytes);
  const cv::Size stored = checkedPictureSize(layout.frame, layout.scanBytes, options, layout.pixelsPerByte());
  checkScans(layout, "JPEG file");
  const int scale = libjpegScale(reductionFactor(stored, options));
  cv::Mat pixels = decodeWithOpenCV(bytes, options, cv::IMREAD_COLOR | reductionFlag(scale));
  wholeSize = uprightSize(stored, pixels.size(), scale);
  return pixels;
}

/// What a PNG's chunks say of its picture (ISO/IEC 15948, 11.2): IHDR first, with the size and the kind of pixel.
struct PNGLayout {
  cv::Size2l size;
  int bitDepth = 0;
  int colourType = 0;
  /// The data of the IDAT chunks, which must follow one another: all that stands for the pixels.
  std::uint64_t dataBytes = 0;

  int samplesPerPixel() const;
  /// Deflate codes 258 bytes at best with a code of one bit for the length and one for the distance, so the data
  /// holds at least one byte for each 1,032 bytes of scanlines.
  double pixelsPerByte() const;
};

int PNGLayout::samplesPerPixel() const {
  constexpr std::array samples{1, 0, 3, 1, 2, 0, 4};
  return colourType >= 0 && colourType < std::ssize(samples) ? samples[colourType] : 0;
}

double PNGLayout::pixelsPerByte() const {
  constexpr double scanlineBitsPerByte = 1032.0 * 8;
  const int bits = bitDepth * samplesPerPixel();
  return bits > 0 ? scanlineBitsPerByte / bits : double{maxPixelsPerFileByte};
}

PNGLayout layoutOfPNG(std::string_view png) {
  const auto byteAt = [&](std::size_t at) -> std::uint32_t {
    return at < png.size() ? static_cast<std::uint8_t>(png[at]) : 0;
  };
  const auto wordAt = [&](std::size_t at) {
    return std::uint64_t{byteAt(at) << 24 | byteAt(at + 1) << 16 | byteAt(at + 2) << 8 | byteAt(at + 3)};
  };
  if (png.size() < 33 || png.substr(12, 4) != "IHDR") throw std::runtime_error("The PNG file is damaged");
  PNGLayout layout{.size = {static_cast<std::int64_t>(wordAt(16)), static_cast<std::int64_t>(wordAt(20))},
                   .bitDepth = static_cast<int>(byteAt(24)),
                   .colourType = static_cast<int>(byteAt(25))};
  bool dataEnded = false;
  for (std::size_t at = 8; at + 8 <= png.size() && png.substr(at + 4, 4) != "IEND";) {
    const std::uint64_t length = std::min<std::uint64_t>(wordAt(at), png.size() - at - 8);
    const bool isData = png.substr(at + 4, 4) == "IDAT";
    dataEnded = dataEnded || (layout.dataBytes > 0 && !isData);
    if (isData && !dataEnded) layout.dataBytes += length;
    at += 12 + length;
  }
  return layout;
}

/// OpenCV decodes a PNG whole, which a smaller picture needn't wait for.
cv::Mat decodePNG(std::string bytes, const DecodeOptions& options, cv::Size& wholeSize) {
  const PNGLayout layout = layoutOfPNG(bytes);
  wholeSize = checkedPictureSize(layout.size, layout.dataBytes, options, layout.pixelsPerByte());
  if (reductionFactor(wholeSize, options) > 1) return decodePNGInBands(bytes, options, wholeSize);
  cv::Mat pixels = decodeWithOpenCV(bytes, options, cv::IMREAD_COLOR);
  wholeSize = pixels.size();  // upright
  return pixels;
}

cv::Mat decodeBySignature(std::istream& file, const DecodeOptions& options, cv::Size& whole) {
  const std::string head = firstBytes(file, 12);
  const auto is = [&](std::string_view signature) { return head.starts_with(signature); };

  if (is("\xFF\xD8\xFF")) return decodeJPEG(firstBytes(file, lengthOf(file)), options, whole);
  if (is("\x89PNG\r\n\x1A\n")) return decodePNG(firstBytes(file, lengthOf(file)), options, whole);
  if (is("II*\0"sv) || is("MM\0*"sv) || is("II+\0"sv) || is("MM\0+"sv)) return decodeTIFF(file, options, whole);
  if (is("\0\0\0\x0CjP  \r\n\x87\n"sv)) return decodeJPEG2000(file, false, options, whole);
  if (is("\xFF\x4F\xFF\x51")) return decodeJPEG2000(file, true, options, whole);
  throw std::runtime_error("The file is not a JPEG, TIFF, JPEG 2000 or PNG picture");
}

}  // namespace

cv::Size checkedPictureSize(cv::Size2l declared, std::uint64_t pixelBytes, const DecodeOptions& options,
                            double pixelsPerByte) {
  const cv::Size size = checkedImageSize("image", declared, pixelBytes, pixelsPerByte);
  const std::string sides = std::to_string(size.width) + " x " + std::to_string(size.height) + " pixels";
  if (options.maxLongSide > 0 && std::max(size.width, size.height) > options.maxLongSide) {
    throw std::runtime_error("The picture is " + sides + ", longer than " + std::to_string(options.maxLongSide));
  }
  if (options.maxPixels > 0 && std::int64_t{size.width} * size.height > options.maxPixels) {
    throw std::runtime_error("The picture is " + sides + ", more than the " + std::to_string(options.maxPixels) +
                             " that it may have");
  }
  return size;
}

int reductionFactor(cv::Size whole, const DecodeOptions& options) {
  const int longSide = std::max(whole.width, whole.height);
  return options.sufficientLongSide > 0 ? std::max(longSide / options.sufficientLongSide, 1) : 1;
}

std::uint64_t lengthOf(std::istream& file) {
  const std::streamoff length = file.seekg(0, std::ios::end).tellg();
  file.seekg(0);
  return std::max<std::streamoff>(length, 0);
}

std::streamsize readUpTo(std::istream& file, void* bytes, std::streamsize count) {
  file.read(static_cast<char*>(bytes), count).clear();
  return file.gcount();
}

cv::Mat decodePicture(std::istream& file, const DecodeOptions& options, cv::Size* wholeSize) {
  if (!file) throw std::runtime_error("The file can't be opened");
  cv::Size whole;
  cv::Mat pixels = decodeBySignature(file, options, whole);
  if (wholeSize) *wholeSize = whole;
  return pixels;
}

cv::Mat decodePicture(std::string_view bytes, const DecodeOptions& options, cv::Size* wholeSize) {
  std::istringstream file{std::string(bytes)};
  return decodePicture(file, options, wholeSize);
}

}  // namespace tonvella
