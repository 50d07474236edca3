/*
 * Encodes pictures with OpenCV or OpenEXR, either into a file or into a buffer for the caller. For
 * a file, the path's extension picks the format, the samples are brought to the depth asked for,
 * and the encoded bytes replace the file in one call at the end. For a buffer, the caller names
 * the format and the JPEG quality is lower. Refused formats and depths give false, and a failed
 * buffer comes back empty.
 */
#include "tonvella/imageio/image_writer.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tonvella/core/diagnostics.h"
#include "tonvella/core/files.h"
#include "tonvella/core/image_ops.h"

namespace tonvella {
namespace {

constexpr int exportJPEGQuality = 95;
constexpr int previewJPEGQuality = 90;
constexpr int tiffCompressionLZW = 5;

// Keeps the case as typed, unlike `lowercaseExtension`; the format lookup and OpenCV's choice of
// encoder both get this spelling.
std::string extensionAsWritten(const std::string& path) { return pathToUtf8(pathFromUtf8(path).extension()); }

/// To CV_8U or CV_16U. From one of these to the other, files get a shift by eight bits, not the 257 of `convertDepth`.
cv::Mat toFileDepth(const cv::Mat& pixels, int depth) {
  // A depth that `isPictureDepth` refuses also passes through unchanged, so the result needn't
  // have the depth asked for.
  if (pixels.depth() == depth || !isPictureDepth(pixels.depth())) return pixels;
  if (pixels.depth() == CV_16F || pixels.depth() == CV_32F) return convertDepth(pixels, depth);
  cv::Mat shifted;
  // 8-bit 255 becomes 65280. The way down rounds and saturates instead of cutting bits off: 200 /
  // 256 gives 1, and 65535 / 256 rounds to 256, which is held at 255.
  pixels.convertTo(shifted, depth, depth == CV_16U ? 256.0 : 1 / 256.0);
  return shifted;
}

std::vector<std::uint8_t> encodeJPEG(const Image& image) {
  cv::Mat pixels = toFileDepth(image.mat, CV_8U);
  // OpenCV encodes from BGR. Grey has no order to swap, and RGBA loses its alpha on the way.
  if (image.format.pixelOrder == PixelOrder::rgb && pixels.channels() > 1) {
    cv::Mat bgr;
    cv::cvtColor(pixels, bgr, pixels.channels() == 4 ? cv::COLOR_RGBA2BGR : cv::COLOR_RGB2BGR);
    pixels = bgr;
  }
  std::vector<std::uint8_t> bytes;
  if (!cv::imencode(".jpg", pixels, bytes, {cv::IMWRITE_JPEG_QUALITY, previewJPEGQuality})) return {};
  return bytes;
}

std::vector<std::uint8_t> encodeEXR(const Image& image, EXRMode mode) {
  const std::string bytes = writeEXRToMemory(image, mode);
  return {bytes.begin(), bytes.end()};
}

}  // namespace

bool saveImage(const Image& image, const std::string& path, int bitDepth, const ReplacementCheck& check) {
  const auto entry = extensionToFormat.find(extensionAsWritten(path));
  if (entry == extensionToFormat.end()) return false;
  if (bitDepth != 8 && bitDepth != 16) {
    printLine("Unsupported bit depth ", bitDepth);
    return false;
  }

  const auto write = [&](const std::vector<int>& parameters) {
    // Unlike `encodeJPEG`, this ignores `pixelOrder`: the channels go out as they lie, and OpenCV
    // takes them for BGR.
    return writeEncodedImage(path, toFileDepth(image.mat, bitDepth == 8 ? CV_8U : CV_16U), parameters, check);
  };
  switch (const ImageFileFormat format = entry->second) {
    case ImageFileFormat::jpeg:
      if (bitDepth == 8) return write({cv::IMWRITE_JPEG_QUALITY, exportJPEGQuality});
      printLine("Unsupported bit depth for JPEG: ", bitDepth);
      return false;
    case ImageFileFormat::tiff: return write({cv::IMWRITE_TIFF_COMPRESSION, tiffCompressionLZW});
    case ImageFileFormat::dng: return false;
    default: printLine("Don't know how to save file ", path, ", format ", static_cast<int>(format)); return false;
  }
}

bool writeEncodedImage(const std::string& path, const cv::Mat& pixels, const std::vector<int>& parameters,
                       const ReplacementCheck& check) {
  printLine("Writing an output file using cv::imencode: ", path);
  const auto fail = [&](const std::string& reason) {
    printLine("Error, unable to write output file at path ", path, ": ", reason);
    return false;
  };
  if (pixels.empty()) return fail("The image is empty");

  std::vector<std::uint8_t> bytes;
  // Encoding ends in memory before the path is touched, so a failure here leaves an existing file
  // as it was.
  if (!cv::imencode(extensionAsWritten(path), pixels, bytes, parameters)) return false;
  try {
    replaceFile(pathFromUtf8(path), asChars(bytes), check);
    return true;
  } catch (const std::filesystem::filesystem_error& error) {
    return fail(error.code().message());
  }
}

// Every format but JPEG gives OpenEXR, and `exrMode` counts only then. Whatever is thrown ends as
// a warning and an empty buffer.
std::vector<std::uint8_t> encodeImage(const Image& image, ImageFileFormat format, EXRMode exrMode) {
  const bool jpeg = format == ImageFileFormat::jpeg;
  try {
    return jpeg ? encodeJPEG(image) : encodeEXR(image, exrMode);
  } catch (...) {
    printLine("Warning, couldn't save image to ", jpeg ? "JPEG" : "OpenEXR", " buffer: ", currentExceptionMessage());
    return {};
  }
}

}  // namespace tonvella
