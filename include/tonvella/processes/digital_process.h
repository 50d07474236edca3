#pragma once

#include "tonvella/core/spline_curve.h"
#include "tonvella/processes/process.h"

namespace tonvella {

/// Develops a photograph or a raw file as it is, with no film in between.
class DigitalProcess final : public Process {
 public:
  static constexpr const char* storedName = "process.Digital";

  DigitalProcess();

  std::string className() const override { return storedName; }
  std::shared_ptr<Process> clone() const override { return cloneOf(*this); }
  FieldValues getInitialFieldValues(const ImageFormat& format) const override;
  std::vector<std::string> getAutoAdjustFields(const ImageFormat& format) const override;
  void setUpRenderer(const ImageFormat& format, GLRenderer& renderer) override;

  /// The light that "temp" and "tint" describe, and that is to come out white.
  Chromaticity getWhitePointXY() const;

 private:
  Matrix3 cameraToWorkingSpace(const ImageFormat& format);
};

/// Density over log10 exposure: straight from white down, then levelling off at `maxDensity`, which it reaches
/// `exposureRange` below white. Flare is in percent of white.
SplineCurve makeDensityCurve(double maxDensity, double exposureRange, double flare);

}  // namespace tonvella
