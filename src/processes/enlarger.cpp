#include "enlarger.h"

#include <limits>
#include <span>

#include "data/enlarger_filters.h"
#include "tonvella/profiles/spectral_functions.h"

namespace tonvella::enlarger {
namespace {

constexpr double lampTemperature = 3000;

enum class Blocks { shorter, longer };

/// Clear on one side of a wavelength, and fading like a Gaussian on the other. Both figures are in nm.
Spectrum edgeFilter(Blocks side, int edge, int sigma) {
  Spectrum filter = gaussianSpectrum(edge, sigma);
  for (int k = 0; k < Spectrum::sampleCount; ++k) {
    if ((Spectrum::wavelength(k) < edge) != (side == Blocks::shorter)) filter[k] = 1;
  }
  return filter;
}

/// With a peak of 1. The floor is so low that only the opaque band filters much; stored filter values rely on that.
Spectrum filterDensity(std::span<const double> table) {
  const Spectrum transmittance = spectrumFromSamples(data::firstFilterWavelength, {table.begin(), table.end()});
  return normalizedToPeak(transmittanceToDensity(transmittance, std::numeric_limits<float>::min()));
}

}  // namespace

Spectrum exposingLight() {
  const Spectrum exposingLightFilter = edgeFilter(Blocks::longer, 630, 50) * 0.9;
  return blackbodySpectrum(lampTemperature) * exposingLightFilter;
}

Spectrum filtration(double magenta, double yellow) {
  static const Spectrum filterPackBase = edgeFilter(Blocks::shorter, 430, 30);
  static const Spectrum magentaFilterDensity = filterDensity(data::magentaFilterTransmittance);
  static const Spectrum yellowFilterDensity = filterDensity(data::yellowFilterTransmittance);
  return filterPackBase *
         densityToTransmittance(magentaFilterDensity * (magenta / 100) + yellowFilterDensity * (yellow / 100));
}

}  // namespace tonvella::enlarger
