#pragma once

#include <istream>
#include <string_view>

#include <opencv2/core.hpp>

namespace tonvella {

struct DecodeOptions {
  /// Whether the orientation that the file gives is applied.
  bool upright = true;
  /// If it is positive, a JPEG may come out at a half, a quarter or an eighth of its size, but never shorter than this.
  int sufficientLongSide = 0;
};

/// Decodes a JPEG, TIFF, JPEG 2000 or PNG file, told by its signature, to three channels in BGR order: 8-bit, 16-bit or
/// float, with white at full scale. Throws a `std::exception` that says why for any other bytes, and for a picture that
/// wouldn't come out right.
///
/// This is the only way by which bytes may reach OpenCV's decoders. Left to itself, OpenCV hands whatever has certain
/// marks in it to GDCM, which aborts the process, or to GDAL, which opens the files and URLs that the bytes name.
cv::Mat decodePicture(std::istream& file, const DecodeOptions& options = {});
cv::Mat decodePicture(std::string_view bytes, const DecodeOptions& options = {});

}  // namespace tonvella
