/*
 * Fits a spline through evenly spaced values and samples it into a column for use as a table.
 */
#include "cardinal_spline.h"

#include <cmath>

#include <boost/math/interpolators/cardinal_cubic_b_spline.hpp>

namespace tonvella {

using boost::math::interpolators::cardinal_cubic_b_spline;

CardinalSpline::CardinalSpline(std::span<const double> values, double first, double last)
    : spline(
          cardinal_cubic_b_spline<double>(values.data(), values.size(), first, (last - first) / (values.size() - 1))),
      first(first),
      last(last) {}

cv::Mat CardinalSpline::resampleColumn(int count) const {
  cv::Mat column(count, 1, CV_32F);
  // `count` must be at least 2. `lerp` hits both ends exactly, so the last row is the curve at
  // `last`.
  for (int i = 0; i < count; ++i) column.at<float>(i) = spline(std::lerp(first, last, i / (count - 1.0)));
  return column;
}

}  // namespace tonvella
