/*
 * Shrinks an image until its longer side fits a limit, in its own depth and format.
 */
#include "tonvella/imageio/resize.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "tonvella/core/diagnostics.h"
#include "tonvella/core/image_ops.h"

namespace tonvella {

Image resizeToLongSide(const Image& image, int longSide, int interpolation) {
  TONVELLA_EXPECT(longSide > 0);
  const cv::Mat& source = image.mat;
  const int presentLongSide = std::max(source.rows, source.cols);
  // Never enlarges; an empty image leaves here too, before the divisions by its sides.
  if (presentLongSide <= longSide) return image;

  const double scale = static_cast<double>(longSide) / presentLongSide;
  // Keeps at least one pixel a side: 10000 x 3 brought to 1000 scales by 0.1, which would round 3
  // rows to 0, so they take 1/3.
  const auto scaleOf = [&](int side) { return std::max(scale, 1.0 / side); };
  const int workingDepth = source.depth() == CV_16F ? CV_32F : source.depth();  // OpenCV can't resize half floats

  cv::Mat resized;
  cv::resize(convertDepth(source, workingDepth), resized, {}, scaleOf(source.cols), scaleOf(source.rows),
             interpolation);
  return {convertDepth(resized, source.depth()), image.format};
}

}  // namespace tonvella
