#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace tonvella::test {

/// A picture of one colour, of any type.
inline cv::Mat flat(cv::Size size, int type, const cv::Scalar& colour) {
  cv::Mat pixels;
  cv::Mat(size, CV_64FC(CV_MAT_CN(type)), colour).convertTo(pixels, type);
  return pixels;
}

/// The samples of one pixel, whatever their depth.
inline std::vector<double> samplesAt(const cv::Mat& pixels, int x, int y) {
  cv::Mat doubles;
  pixels(cv::Rect(x, y, 1, 1)).convertTo(doubles, CV_64F);
  return doubles.reshape(1);
}

}  // namespace tonvella::test
