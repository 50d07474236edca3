#pragma once

#include <cstdint>

#include "tonvella/core/serializable.h"
#include "tonvella/render/transforms.h"

namespace tonvella {

/// The geometry that the photographer gives a picture. All sizes passed in are the stored image's, before orientation.
struct CropRotate final : Serializable {
  std::int32_t orientation = 0;                       ///< EXIF code; 0 is upright, and means not yet set
  bool horizontalFlip = false;                        ///< after orienting
  cv::Matx33d xyRotationMatrix = cv::Matx33d::eye();  ///< perspective: the tilt about the two axes of the picture
  double rotationZ = 0;                               ///< radians, clockwise
  cv::Size2d cropSize{1, 1};                          ///< fractions, so that a crop holds for a preview too
  cv::Point2d cropCenter{0.5, 0.5};

  /// In pixels of the stored image.
  cv::Rect2d cropRect(const cv::Size2d& size) const;
  /// Orientation, then the flip.
  Transform orientationTransform(const cv::Size2d& size) const;
  /// Perspective and rotation, about the centre.
  Transform transform(const cv::Size2d& size) const;

  std::string className() const override { return "CropRotate"; }
  Json toJson() const override;
  bool fromJson(const Json& properties) override;
};

}  // namespace tonvella
