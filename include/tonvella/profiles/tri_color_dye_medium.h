#pragma once

#include <string>

#include "tonvella/profiles/base_profile.h"
#include "tonvella/profiles/spectrum.h"

namespace tonvella::profiles {

/// A material whose picture is made of three dyes on a base.
class TriColorDyeMedium final : public BaseProfile {
 public:
  Spectrum baseDensity;
  SpectrumTriple channelMidDensities;  ///< cyan, magenta and yellow at their mid-scale amount, which counts as 1

  /// A generic colour negative, with its orange mask.
  TriColorDyeMedium();

  std::string className() const override { return "profiles.TriColorDyeMedium"; }
  Json propertiesToJson() const override;
  /// Always true.
  bool applyProperties(const Json& properties) override;
};

}  // namespace tonvella::profiles
