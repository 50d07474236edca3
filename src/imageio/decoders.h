#pragma once

#include <cstdint>
#include <istream>

#include <opencv2/core.hpp>

#include "tonvella/imageio/picture_decoder.h"

// What stands behind `decodePicture`. OpenCV reads many kinds of TIFF and JPEG 2000 wrongly without saying so, which
// is why these two go to their libraries directly.

namespace tonvella {

cv::Mat decodeTIFF(std::istream& stream, const DecodeOptions& options);
/// A bare codestream is JPEG 2000 without the boxes round it.
cv::Mat decodeJPEG2000(std::istream& file, bool bareCodestream);

/// Leaves the stream at its start.
std::uint64_t lengthOf(std::istream& file);
/// Answers how many bytes there were. The end of the file doesn't fail the stream.
std::streamsize readUpTo(std::istream& file, void* bytes, std::streamsize count);

}  // namespace tonvella
