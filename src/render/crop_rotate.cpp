/*
 * Turns crop and rotation settings into rectangles and matrices for a picture of a given size, and
 * stores them as JSON. The crop is held as fractions of the size, so the same settings fit a
 * preview and the full picture.
 */
#include "tonvella/render/crop_rotate.h"

#include <algorithm>

namespace tonvella {

cv::Rect2d CropRotate::cropRect(const cv::Size2d& size) const {
  const double width = size.width * cropSize.width;
  const double height = size.height * cropSize.height;
  // For 400 × 200, a size of 0.5 × 0.5 centred at 0.5, 0.5 gives 200 × 100 at (100, 50). Nothing
  // keeps the crop inside the picture.
  return {size.width * cropCenter.x - width / 2, size.height * cropCenter.y - height / 2, width, height};
}

Transform CropRotate::orientationTransform(const cv::Size2d& size) const {
  const Transform upright = orientationMatrix(orientation, size);
  // The right-hand matrix acts first, so the flip comes after the turn and needs the turned width:
  // 200 for a 300 × 200 picture on its side.
  return horizontalFlip ? horizontalFlipTransform(transformedSize(size, upright).width) * upright : upright;
}

Transform CropRotate::transform(const cv::Size2d& size) const {
  // The tilted picture is seen from its own long side's distance, and enlarged so that its centre keeps its scale.
  const double distance = std::max(size.width, size.height);
  Transform projection = rotationAboutOrigin(rotationZ) * xyRotationMatrix;
  // This adds the viewing distance to the divisor. Without a tilt, a 300 × 200 picture has a
  // divisor of 301, which the scale of 1 + 300 cancels, so nothing changes.
  projection(2, 2) += distance;
  const cv::Point2d centre = size / 2.0;
  // Read from right to left: the centre moves to the origin, so that the picture turns about it,
  // and moves back last.
  return translationTransform(centre) * scaleTransform(1 + distance) * projection * translationTransform(-centre);
}

Json CropRotate::toJson() const {
  return {{"orientation", orientation}, {"horizontalFlip", horizontalFlip},     {"cropSize", cropSize},
          {"cropCenter", cropCenter},   {"xyRotationMatrix", xyRotationMatrix}, {"rotationZ", rotationZ}};
}

bool CropRotate::fromJson(const Json& properties) {
  tryLoadField(properties, "orientation", orientation);
  tryLoadField(properties, "horizontalFlip", horizontalFlip);
  tryLoadField(properties, "cropSize", cropSize);
  tryLoadField(properties, "cropCenter", cropCenter);
  tryLoadField(properties, "xyRotationMatrix", xyRotationMatrix);
  tryLoadField(properties, "rotationZ", rotationZ);
  return true;
}

}  // namespace tonvella
