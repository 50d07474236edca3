/*
 * Holds the density curves of a medium with three dyes: a base, and one curve for each dye. The
 * constructor sets defaults built from Gaussians, and loading properties replaces them.
 */
#include "tonvella/profiles/tri_color_dye_medium.h"

#include "tonvella/profiles/spectral_functions.h"

namespace tonvella::profiles {

TriColorDyeMedium::TriColorDyeMedium() {
  // Each Gaussian peaks at 1, so the factor after it is the density that it adds at its peak. Cyan
  // and magenta have a second, weaker peak at shorter wavelengths.
  const Spectrum cyan = gaussianSpectrum(692, 70) + gaussianSpectrum(390, 30) * 0.35;
  const Spectrum magenta = gaussianSpectrum(545, 30) + gaussianSpectrum(350, 40) * 0.2;
  const Spectrum yellow = gaussianSpectrum(450, 38);
  baseDensity = Spectrum(0.1) + cyan * 0.12 + magenta * 0.5 + gaussianSpectrum(500, 15) * 0.2 + yellow * 0.4 +
                gaussianSpectrum(450, 40) * 0.3;
  // The order is cyan, magenta, yellow, and applyProperties must find it the same.
  channelMidDensities = {cyan, magenta * 0.8, yellow};
}

Json TriColorDyeMedium::propertiesToJson() const {
  return {{"baseDensity", baseDensity}, {"channelMidDensities", channelMidDensities}};
}

bool TriColorDyeMedium::applyProperties(const Json& properties) {
  tryLoadField(properties, "baseDensity", baseDensity);
  tryLoadField(properties, "channelMidDensities", channelMidDensities);
  return true;
}

}  // namespace tonvella::profiles
