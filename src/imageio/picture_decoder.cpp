#include "tonvella/imageio/picture_decoder.h"

#include <algorithm>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

#include <opencv2/imgcodecs.hpp>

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
int longSideOfWholeJPEG(std::string_view jpeg) {
  constexpr int endOfImage = 0xD9;
  const auto byteAt = [&](std::size_t at) { return at < jpeg.size() ? static_cast<std::uint8_t>(jpeg[at]) : 0; };
  const auto wordAt = [&](std::size_t at) { return byteAt(at) << 8 | byteAt(at + 1); };
  int longSide = 0;
  for (std::size_t at = 0; (at = jpeg.find('\xFF', at)) != std::string_view::npos;) {
    const int marker = byteAt(++at);
    if (marker == endOfImage) return longSide;
    const bool startsFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (startsFrame && longSide == 0) longSide = std::max(wordAt(at + 4), wordAt(at + 6));
    const bool hasLength = marker >= 0xC0 && marker != 0xFF && (marker < 0xD0 || marker > endOfImage);
    if (hasLength) at += 1 + wordAt(at + 1);
  }
  throw std::runtime_error("The JPEG file is cut short");
}

int reductionFlag(int longSide, int sufficientLongSide) {
  const int surplus = sufficientLongSide > 0 ? longSide / sufficientLongSide : 0;
  if (surplus >= 8) return cv::IMREAD_REDUCED_COLOR_8;
  if (surplus >= 4) return cv::IMREAD_REDUCED_COLOR_4;
  return surplus >= 2 ? cv::IMREAD_REDUCED_COLOR_2 : 0;
}

/// For JPEG and PNG only, whose signatures OpenCV tries before it looks for the marks of GDCM and GDAL.
cv::Mat decodeWithOpenCV(std::string& bytes, const DecodeOptions& options, int flags) {
  flags |= cv::IMREAD_COLOR | cv::IMREAD_ANYDEPTH | (options.upright ? 0 : cv::IMREAD_IGNORE_ORIENTATION);
  cv::Mat pixels = cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8U, bytes.data()), flags);
  if (pixels.empty()) throw std::runtime_error("The file is damaged");
  return pixels;
}

cv::Mat decodeJPEG(std::string bytes, const DecodeOptions& options) {
  return decodeWithOpenCV(bytes, options, reductionFlag(longSideOfWholeJPEG(bytes), options.sufficientLongSide));
}

cv::Mat decodePNG(std::string bytes, const DecodeOptions& options) { return decodeWithOpenCV(bytes, options, 0); }

}  // namespace

std::uint64_t lengthOf(std::istream& file) {
  const std::streamoff length = file.seekg(0, std::ios::end).tellg();
  file.seekg(0);
  return std::max<std::streamoff>(length, 0);
}

std::streamsize readUpTo(std::istream& file, void* bytes, std::streamsize count) {
  file.read(static_cast<char*>(bytes), count).clear();
  return file.gcount();
}

cv::Mat decodePicture(std::istream& file, const DecodeOptions& options) {
  if (!file) throw std::runtime_error("The file can't be opened");
  const std::string head = firstBytes(file, 12);
  const auto is = [&](std::string_view signature) { return head.starts_with(signature); };

  if (is("\xFF\xD8\xFF")) return decodeJPEG(firstBytes(file, lengthOf(file)), options);
  if (is("\x89PNG\r\n\x1A\n")) return decodePNG(firstBytes(file, lengthOf(file)), options);
  if (is("II*\0"sv) || is("MM\0*"sv) || is("II+\0"sv) || is("MM\0+"sv)) return decodeTIFF(file, options);
  if (is("\0\0\0\x0CjP  \r\n\x87\n"sv)) return decodeJPEG2000(file, false);
  if (is("\xFF\x4F\xFF\x51")) return decodeJPEG2000(file, true);
  throw std::runtime_error("The file is not a JPEG, TIFF, JPEG 2000 or PNG picture");
}

cv::Mat decodePicture(std::string_view bytes, const DecodeOptions& options) {
  std::istringstream file{std::string(bytes)};
  return decodePicture(file, options);
}

}  // namespace tonvella
