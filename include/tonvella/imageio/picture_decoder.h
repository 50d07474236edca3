#pragma once

#include <cstdint>
#include <istream>
#include <string_view>

#include <opencv2/core.hpp>

namespace tonvella {

struct DecodeOptions {
  /// Whether the orientation that the file gives is applied.
  bool upright = true;
  /// If it is positive, the picture may come out smaller where its codec makes that cheap, but its long side never
  /// shorter than this: a JPEG at a half, a quarter or an eighth of its size, a JPEG 2000 at a lower resolution and,
  /// beyond its levels, shrunk by a whole factor a band at a time, as a TIFF or a PNG is.
  int sufficientLongSide = 0;
  /// If it is positive, a picture whose long side the file declares longer is refused before it is decoded.
  int maxLongSide = 0;
  /// Likewise for a picture of more pixels, whatever its reduction.
  std::int64_t maxPixels = 0;
};

/// Decodes a JPEG, TIFF, JPEG 2000 or PNG file, told by its signature, to three channels in BGR order: 8-bit, 16-bit or
/// float, with white at full scale. Throws a `std::exception` that says why for any other bytes, and for a picture that
/// wouldn't come out right, or that declares more pixels than the bytes that code them could hold (`checkedImageSize`).
/// `wholeSize`, if it is given, receives the size that the file declares, upright, whatever the reduction.
///
/// This is the only way by which bytes may reach OpenCV's decoders. Left to itself, OpenCV hands whatever has certain
/// marks in it to GDCM, which aborts the process, or to GDAL, which opens the files and URLs that the bytes name.
cv::Mat decodePicture(std::istream& file, const DecodeOptions& options = {}, cv::Size* wholeSize = nullptr);
cv::Mat decodePicture(std::string_view bytes, const DecodeOptions& options = {}, cv::Size* wholeSize = nullptr);

}  // namespace tonvella
