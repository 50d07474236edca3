#pragma once

#include <algorithm>
#include <limits>
#include <vector>

#include "support/testing.h"
#include "tonvella/profiles/spectrum.h"

namespace tonvella::test {

inline constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
inline constexpr double infinity = std::numeric_limits<double>::infinity();

inline std::vector<double> samplesOf(const Spectrum& spectrum) { return {spectrum.begin(), spectrum.end()}; }

/// The sample at a wavelength of the grid, in nm.
inline double at(const Spectrum& spectrum, int wavelength) { return spectrum[(wavelength - 360) / 10]; }

/// Of the largest sample, in nm.
inline int peakWavelength(const Spectrum& spectrum) {
  return Spectrum::wavelength(static_cast<int>(std::max_element(spectrum.begin(), spectrum.end()) - spectrum.begin()));
}

}  // namespace tonvella::test
