#include "tonvella/imageio/picture_decoder.h"

#include <algorithm>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "decoders.h"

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

/// From the frame header. Throws unless the markers lead on to the end of the picture (ITU-T T.81, annex B), because
/// the decoder would make up what is missing.
cv::Size2l frameSizeOfWholeJPEG(std::string_view jpeg) {
  constexpr int endOfImage = 0xD9;
  const auto byteAt = [&](std::size_t at) { return at < jpeg.size() ? static_cast<std::uint8_t>(jpeg[at]) : 0; };
  const auto wordAt = [&](std::size_t at) { return byteAt(at) << 8 | byteAt(at + 1); };
  cv::Size2l frame;
  for (std::size_t at = 0; (at = jpeg.find('\xFF', at)) != std::string_view::npos;) {
    const int marker = byteAt(++at);
    if (marker == endOfImage) return frame;
    const bool startsFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (startsFrame && frame.empty()) frame = {wordAt(at + 6), wordAt(at + 4)};
    const bool hasLength = marker >= 0xC0 && marker != 0xFF && (marker < 0xD0 || marker > endOfImage);
    if (hasLength) at += 1 + wordAt(at + 1);
  }
  throw std::runtime_error("The JPEG file is cut short");
}

/// libjpeg shrinks while it decodes, by 2, 4 or 8, which costs far less than the whole picture. A progressive file
/// keeps its coefficients at full size all the same, which the bound on the pixels for each byte keeps honest.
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
  const cv::Size stored = checkedPictureSize(frameSizeOfWholeJPEG(bytes), bytes.size(), options);
  const int scale = libjpegScale(reductionFactor(stored, options));
  cv::Mat pixels = decodeWithOpenCV(bytes, options, cv::IMREAD_COLOR | reductionFlag(scale));
  wholeSize = uprightSize(stored, pixels.size(), scale);
  return pixels;
}

/// The header's first chunk, IHDR, holds the size and the colour type (ISO/IEC 15948, 11.2.2). OpenCV decodes a PNG
/// whole; where a smaller picture will do, a grey one at least stays one channel until it has shrunk.
cv::Mat decodePNG(std::string bytes, const DecodeOptions& options, cv::Size& wholeSize) {
  const auto byteAt = [&](std::size_t at) -> std::uint32_t {
    return at < bytes.size() ? static_cast<std::uint8_t>(bytes[at]) : 0;
  };
  const auto wordAt = [&](std::size_t at) {
    return std::int64_t{byteAt(at) << 24 | byteAt(at + 1) << 16 | byteAt(at + 2) << 8 | byteAt(at + 3)};
  };
  constexpr std::uint32_t greyType = 0, greyWithAlphaType = 4;
  if (bytes.compare(12, 4, "IHDR") != 0) throw std::runtime_error("The PNG file is damaged");
  wholeSize = checkedPictureSize({wordAt(16), wordAt(20)}, bytes.size(), options);
  const int factor = reductionFactor(wholeSize, options);
  if (factor == 1 || (byteAt(25) != greyType && byteAt(25) != greyWithAlphaType)) {
    cv::Mat pixels = decodeWithOpenCV(bytes, options, cv::IMREAD_COLOR);
    wholeSize = pixels.size();  // upright
    return pixels;
  }
  const cv::Mat grey = decodeWithOpenCV(bytes, options, cv::IMREAD_GRAYSCALE);
  ShrinkingPicture shrinking(grey.size(), grey.type(), factor);
  shrinking.add(grey);
  cv::Mat pixels;
  cv::cvtColor(shrinking.result(), pixels, cv::COLOR_GRAY2BGR);
  wholeSize = grey.size();  // upright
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

cv::Size checkedPictureSize(cv::Size2l declared, std::uint64_t fileBytes, const DecodeOptions& options) {
  const cv::Size size = checkedImageSize("image", declared, fileBytes);
  if (options.maxLongSide <= 0 || std::max(size.width, size.height) <= options.maxLongSide) return size;
  throw std::runtime_error("The picture is " + std::to_string(size.width) + " x " + std::to_string(size.height) +
                           " pixels, longer than " + std::to_string(options.maxLongSide));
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
