/*
 * Builds 3 by 3 matrices that turn and flip pictures, and measures where rectangles land under
 * them. In a product the right-hand matrix acts first. Sizes are those of the picture before it is
 * turned.
 */
#include "tonvella/render/transforms.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace tonvella {

Transform rotationAboutOrigin(double radians) {
  const double cos = std::cos(radians);
  const double sin = std::sin(radians);
  // With y pointing down, positive angles turn clockwise: at 90 degrees (1, 0) goes to (0, 1).
  return {cos, -sin, 0, sin, cos, 0, 0, 0, 1};
}

Transform rotationTransform(double degrees, const cv::Size2d& size) {
  Transform rotation = rotationAboutOrigin(degrees * std::numbers::pi / 180);
  if (std::fmod(degrees, 90) == 0) {
    // Exact, so that turning a picture can't change the way that its size rounds.
    for (double& entry : rotation.val) entry = std::round(entry);
  }
  // Moves the turned picture back to the origin. At 90 degrees, 400 by 300 covers x from −300 to
  // 0, so it is shifted right by 300.
  return translationTransform(-transformRectBounds({{}, size}, rotation).tl()) * rotation;
}

Transform orientationMatrix(int code, const cv::Size2d& size) {
  switch (code) {
    case 0:
    case 1: return identityTransform();
    case 2: return horizontalFlipTransform(size.width);
    case 3: return rotationTransform(180, size);
    case 4: return verticalFlipTransform(size.height);
    // The flip acts before the turn, so it takes the unturned width.
    case 5: return rotationTransform(270, size) * horizontalFlipTransform(size.width);
    case 6: return rotationTransform(90, size);
    case 7: return rotationTransform(90, size) * horizontalFlipTransform(size.width);
    case 8: return rotationTransform(270, size);
    default: throw std::runtime_error("Unknown Orientation");
  }
}

std::vector<cv::Point2d> cornersOf(const cv::Rect2d& rect) {
  return {rect.tl(), {rect.x + rect.width, rect.y}, rect.br(), {rect.x, rect.y + rect.height}};
}

cv::Rect2d transformRectBounds(const cv::Rect2d& rect, const Transform& m) {
  cv::Point2d low(HUGE_VAL, HUGE_VAL);
  cv::Point2d high = -low;
  for (const cv::Point2d& corner : cornersOf(rect)) {
    const cv::Point3d p = m * corner;
    const cv::Point2d mapped(p.x / p.z, p.y / p.z);
    // std::min and std::max would silently pass over a NaN here, leaving bounds that look valid.
    if (std::isnan(mapped.x) || std::isnan(mapped.y)) return {NAN, NAN, NAN, NAN};
    low = {std::min(low.x, mapped.x), std::min(low.y, mapped.y)};
    high = {std::max(high.x, mapped.x), std::max(high.y, mapped.y)};
  }
  return {low, high};
}

cv::Size2d transformedSize(const cv::Size2d& size, const Transform& m) {
  return transformRectBounds({{}, size}, m).size();
}

double aspectFitScale(const cv::Size2d& content, const cv::Size2d& bounds) {
  // The tighter side decides: 400 by 200 in 100 by 100 gives 100 / 400 = 0.25, hence 100 by 50.
  return content.aspectRatio() > bounds.aspectRatio() ? bounds.width / content.width : bounds.height / content.height;
}

}  // namespace tonvella
