#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace tonvella {

/// A projective map of pixel positions: x to the right, y down, the origin at the top-left corner of the first pixel.
using Transform = cv::Matx33d;

inline Transform identityTransform() { return Transform::eye(); }
/// All zeros for a singular matrix.
inline Transform invertTransform(const Transform& m) { return m.inv(cv::DECOMP_LU); }
inline Transform horizontalFlipTransform(double width) { return {-1, 0, width, 0, 1, 0, 0, 0, 1}; }
inline Transform verticalFlipTransform(double height) { return {1, 0, 0, 0, -1, height, 0, 0, 1}; }
/// Without sy, both axes scale alike.
inline Transform scaleTransform(double sx, double sy = 0) { return {sx, 0, 0, 0, sy == 0 ? sx : sy, 0, 0, 0, 1}; }
inline Transform translationTransform(const cv::Point2d& by) { return {1, 0, by.x, 0, 1, by.y, 0, 0, 1}; }

/// Turns clockwise about the origin.
Transform rotationAboutOrigin(double radians);
/// Turns a picture of that size clockwise, and moves it so that its bounds start at the origin again.
Transform rotationTransform(double degrees, const cv::Size2d& size);
/// Puts a stored picture upright. Throws `std::runtime_error` unless the EXIF code is 0 (unset) or 1 to 8.
Transform orientationMatrix(int code, const cv::Size2d& size);

/// Clockwise from the top-left.
std::vector<cv::Point2d> cornersOf(const cv::Rect2d& rect);

/// The upright bounds of the rectangle's four corners; NaN if one of them has no image.
cv::Rect2d transformRectBounds(const cv::Rect2d& rect, const Transform& m);
cv::Size2d transformedSize(const cv::Size2d& size, const Transform& m);

/// The scale at which `content` just fits into `bounds`.
double aspectFitScale(const cv::Size2d& content, const cv::Size2d& bounds);

}  // namespace tonvella
