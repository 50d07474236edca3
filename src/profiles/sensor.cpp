/*
 * Keeps a sensor's spectral curves, scaled when constructed but taken as stored when loaded.
 */
#include "tonvella/profiles/sensor.h"

#include <cmath>
#include <utility>

namespace tonvella::profiles {

Sensor::Sensor(std::string id, std::string name, std::string shortName, std::string description,
               const std::vector<Spectrum>& curves)
    : BaseProfile(std::move(id), std::move(name), std::move(shortName), std::move(description)) {
  double largestSum = 0;
  for (const Spectrum& curve : curves) largestSum = std::fmax(largestSum, curve.sum());
  // One divisor for all curves preserves their proportions: sums of 40, 80 and 60 become 0.5, 1
  // and 0.75. Without curves nothing is divided.
  for (const Spectrum& curve : curves) spectralSensitivities.push_back(curve / largestSum);
}

Json Sensor::propertiesToJson() const { return {{"spectralSensitivities", spectralSensitivities}}; }

bool Sensor::applyProperties(const Json& properties) {
  return tryLoadField(properties, "spectralSensitivities", spectralSensitivities);
}

}  // namespace tonvella::profiles
