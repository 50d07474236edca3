#pragma once

#include <string>
#include <vector>

#include "tonvella/profiles/base_profile.h"
#include "tonvella/profiles/spectrum.h"

namespace tonvella::profiles {

/// A camera's sensor, or an observer.
class Sensor final : public BaseProfile {
 public:
  std::vector<Spectrum> spectralSensitivities;  ///< one for each channel; JSON may hold any number of them

  Sensor() = default;
  /// Scales the curves together, so that the largest of their sums is 1.
  Sensor(std::string id, std::string name, std::string shortName, std::string description,
         const std::vector<Spectrum>& curves);

  std::string className() const override { return "profiles.Sensor"; }
  bool isEmpty() const override { return spectralSensitivities.empty(); }
  Json propertiesToJson() const override;
  bool applyProperties(const Json& properties) override;
};

}  // namespace tonvella::profiles
