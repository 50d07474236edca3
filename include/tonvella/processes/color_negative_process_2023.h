#pragma once

#include "tonvella/processes/color_negative_fit.h"
#include "tonvella/processes/process.h"

namespace tonvella {

/// Prints a colour negative of a known film stock. Exposure and the two filters are in stops.
class ColorNegativeProcess2023 final : public Process {
 public:
  static constexpr const char* storedName = "process.ColorNegative.2023";

  profiles::ColorNegativeFilm filmProfile;

  /// Portra 400 on a Negative Supply CRI 95 light, and no sensor yet.
  ColorNegativeProcess2023();

  std::string className() const override { return storedName; }
  std::shared_ptr<Process> clone() const override { return cloneOf(*this); }
  bool isNegativeProcess() const override { return true; }
  FieldValues getInitialFieldValues(const ImageFormat& format) const override;
  std::vector<std::string> getAutoAdjustFields(const ImageFormat& format) const override;
  /// Without a sensor, chooses one by the camera's make and emits `onChange`, so that the choice gets saved.
  void setUpRenderer(const ImageFormat& format, GLRenderer& renderer) override;
  int getImplementationVersion() const override { return 2; }

  Json toJson() const override;
  bool fromJson(const Json& properties) override;

 private:
  void completeLightAndFilm();
  const ColorNegativeFit& currentFit(const ImageFormat& format);
  Vector3 printingExposure() const;

  Memo<ColorNegativeFit, std::string, SpectrumTriple, Spectrum, std::string, Spectrum, std::string,
       std::vector<Spectrum>, ColorSpaceRecord>
      lastFit;
};

}  // namespace tonvella
