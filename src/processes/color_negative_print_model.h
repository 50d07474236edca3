#pragma once

#include <array>

#include "cardinal_spline.h"
#include "tonvella/render/gl_renderer.h"

namespace tonvella {

/// How printing densities become the colour of a print: each layer's exposure forms dye, the dyes absorb some of each
/// other's light, and the paper reflects the rest. It is the same for every film.
class ColorNegativePrintModel {
 public:
  static const ColorNegativePrintModel& instance();

  /// From red, green and blue printing density, in stops, to XYZ under D50.
  Vector3 printingDensityToXYZ(const Vector3& pd) const;

  /// Gives the colour-negative program the same model, its curves as tables.
  void sendTo(GLRenderer& renderer) const;

 private:
  ColorNegativePrintModel();

  std::array<CardinalSpline, 3> curveSplines;  ///< cyan, magenta and yellow over exposure in stops
  CardinalSpline dyeDensitySpline;             ///< reflection density over dye amount
  cv::Mat sensiC;
  cv::Mat sensiM;
  cv::Mat sensiY;
  cv::Mat dyeToLogY;
};

}  // namespace tonvella
