#pragma once

#include <functional>
#include <span>

#include <opencv2/core.hpp>

namespace tonvella {

/// The cubic B-spline through values at even steps from `first` to `last`. Its end pieces carry on beyond those.
class CardinalSpline {
 public:
  CardinalSpline(std::span<const double> values, double first, double last);

  double operator()(double x) const { return spline(x); }

  /// A column of floats: the curve at so many even steps from end to end.
  cv::Mat resampleColumn(int count) const;

 private:
  std::function<double(double)> spline;
  double first;
  double last;
};

}  // namespace tonvella
