#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <opencv2/core.hpp>

#include "tonvella/core/image.h"

namespace tonvella {

/// The sample value that stands for 1.0 at an OpenCV depth: 255, 65535, or 1 for all others.
constexpr double fullScale(int depth) { return depth == CV_8U ? 255.0 : depth == CV_16U ? 65535.0 : 1.0; }

/// Whether the depth is 8-bit or 16-bit unsigned, half float or float: those that pictures come in.
constexpr bool isPictureDepth(int depth) {
  return depth == CV_8U || depth == CV_16U || depth == CV_16F || depth == CV_32F;
}

/// For a block that is about to be filled: a large one gets large pages where the system has them, which come many
/// times faster than small ones.
void preferLargePages(std::span<std::uint8_t> fresh);
/// Uninitialised pixels, in such a block.
cv::Mat allocatePicture(cv::Size size, int type);
/// Black pixels, in such a block whose pages are all in place. A picture that is filled tile by tile would otherwise
/// wait for fresh pages at each tile, on one core, where here all of them share the work.
cv::Mat blackPicture(cv::Size size, int type);

/// Covers a picture row by row. The last tile of a row or column may be smaller.
std::vector<cv::Rect> cutIntoTiles(cv::Size picture, cv::Size tile);

/// Converts between picture depths so that full scale stays full scale; the same pixels if the depth is right already.
/// On the way to integers infinities saturate and NaN becomes 0, where `cv::Mat::convertTo` would turn both black.
cv::Mat convertDepth(const cv::Mat& pixels, int depth);

/// A picture that arrives a band of rows at a time, top to bottom, shrunk by a whole factor on both sides as it
/// comes: each pixel is the mean of a square of factor × factor (fewer at the right and bottom edges), as
/// `cv::INTER_AREA` gives for that factor. Only one row of sums is kept besides the result.
class ShrinkingPicture {
 public:
  /// Of the picture's whole size and its type, which the result keeps.
  ShrinkingPicture(cv::Size whole, int type, int factor);

  /// Rows of the whole width, below those that came before.
  void add(const cv::Mat& rows);
  /// Once every row has come.
  cv::Mat result();

 private:
  void addRow(const cv::Mat& row);
  void emitRow();

  int factor;
  int wholeWidth;
  cv::Mat shrunk;
  cv::Mat floats;  ///< the row being added, one sample after another
  cv::Mat sums;    ///< of the rows since the last row of the result
  int summedRows = 0;
  int nextRow = 0;  ///< of the result
};

/// Encodes every channel with the sRGB curve, in place. 8-bit, 16-bit or float. Integers are truncated, not rounded,
/// so that full scale comes out one step lower.
void linearToSRGB(cv::Mat& mat);

/// Applies an EXIF orientation. The same pixels for 1, and for a number that is no orientation.
cv::Mat turnedUpright(const cv::Mat& pixels, int orientation);

/// A linear picture as 8-bit sRGB, through its colour record and balanced for that record's light.
Image linearImageToSRGB(const Image& image);

/// Sharpens an 8-bit or 16-bit image in place and leaves others as they are. The radius is in pixels.
void unsharpMask(Image& image, double radius, double amount, bool lumaOnly);

}  // namespace tonvella
