/*
 * Keeps the spectrum of a light, scaled to a peak of 1 when constructed but taken as stored when
 * loaded.
 */
#include "tonvella/profiles/illuminant.h"

#include <stdexcept>
#include <utility>

#include "tonvella/profiles/spectral_functions.h"

namespace tonvella::profiles {

Illuminant::Illuminant(std::string id, std::string name, std::string shortName, std::string description,
                       const Spectrum& distribution)
    : BaseProfile(std::move(id), std::move(name), std::move(shortName), std::move(description)) {
  // Comes before the scaling, which needs a peak above zero. Negative samples pass as long as one
  // sample is positive.
  if (distribution.max() <= 0) throw std::range_error("Invalid spectral distribution: empty or negative!");
  spectralDistribution = normalizedToPeak(distribution);
}

Json Illuminant::propertiesToJson() const { return {{"spectralDistribution", spectralDistribution}}; }

bool Illuminant::applyProperties(const Json& properties) {
  return tryLoadField(properties, "spectralDistribution", spectralDistribution);
}

}  // namespace tonvella::profiles
