#pragma once

#include <algorithm>
#include <cstdint>
#include <istream>
#include <string_view>

#include <opencv2/core.hpp>

#include "tonvella/core/image_ops.h"
#include "tonvella/imageio/picture_decoder.h"

// What stands behind `decodePicture`. OpenCV reads many kinds of TIFF and JPEG 2000 wrongly without saying so, which
// is why these two go to their libraries directly.

namespace tonvella {

/// Each gives the size that its file declares, upright, before any reduction.
cv::Mat decodeTIFF(std::istream& stream, const DecodeOptions& options, cv::Size& wholeSize);
/// A PNG as OpenCV decodes it, BGR or grey, 8 or 16 bits, without alpha, but read by libpng a row at a time and
/// shrunk as the rows come, by the factor that the options allow (see `reductionFactor`); an interlaced one pass after
/// pass. Only the smaller picture's sums are held, about 8 bytes for each of its samples, and never the whole picture.
cv::Mat decodePNGInBands(std::string_view bytes, const DecodeOptions& options, cv::Size& wholeSize);
/// A bare codestream is JPEG 2000 without the boxes round it.
cv::Mat decodeJPEG2000(std::istream& file, bool bareCodestream, const DecodeOptions& options, cv::Size& wholeSize);

/// The size that a file declares for its picture, before anything of that size is allocated. Throws, as for a damaged
/// file, unless `pixelBytes`, those of its bytes that the decoder turns into pixels, could hold so many of them at
/// `pixelsPerByte` (see `checkedImageSize`) and the caller takes a picture so long and so large.
cv::Size checkedPictureSize(cv::Size2l declared, std::uint64_t pixelBytes, const DecodeOptions& options,
                            double pixelsPerByte = maxPixelsPerFileByte);
/// The whole factor by which a picture may shrink on both sides and still be as long as the options need; 1 or more.
int reductionFactor(cv::Size whole, const DecodeOptions& options);

/// Reads a picture a band of rows at a time, each as `read` (top, band) fills it. If the options allow the picture to
/// shrink, each band shrinks before the next is read, so that only a band and the result are ever in memory.
template <class Read>
cv::Mat readInBands(cv::Size size, int type, int rows, const DecodeOptions& options, const Read& read) {
  const int factor = reductionFactor(size, options);
  if (factor == 1) {
    cv::Mat pixels = allocatePicture(size, type);
    for (int top = 0; top < size.height; top += rows) {
      cv::Mat band = pixels.rowRange(top, std::min(top + rows, size.height));
      read(top, band);
    }
    return pixels;
  }
  ShrinkingPicture shrinking(size, type, factor);
  cv::Mat buffer(std::min(rows, size.height), size.width, type);
  for (int top = 0; top < size.height; top += rows) {
    cv::Mat band = buffer.rowRange(0, std::min(rows, size.height - top));
    read(top, band);
    shrinking.add(band);
  }
  return shrinking.result();
}

/// Leaves the stream at its start.
std::uint64_t lengthOf(std::istream& file);
/// Answers how many bytes there were. The end of the file doesn't fail the stream.
std::streamsize readUpTo(std::istream& file, void* bytes, std::streamsize count);

}  // namespace tonvella
