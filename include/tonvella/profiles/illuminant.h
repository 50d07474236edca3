#pragma once

#include <string>

#include "tonvella/profiles/base_profile.h"
#include "tonvella/profiles/spectrum.h"

namespace tonvella::profiles {

/// A light source.
class Illuminant final : public BaseProfile {
 public:
  Spectrum spectralDistribution;  ///< relative power

  Illuminant() = default;
  /// Scales the distribution to a peak of 1. Throws `std::range_error` if no sample is positive.
  Illuminant(std::string id, std::string name, std::string shortName, std::string description,
             const Spectrum& distribution);

  std::string className() const override { return "profiles.Illuminant"; }
  bool isEmpty() const override { return spectralDistribution == Spectrum(); }
  Json propertiesToJson() const override;
  bool applyProperties(const Json& properties) override;
};

}  // namespace tonvella::profiles
