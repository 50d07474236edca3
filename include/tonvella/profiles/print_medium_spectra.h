#pragma once

#include "tonvella/profiles/spectrum.h"

// Two colour papers. These are constant-initialised, so other static initialisers may read them.
namespace tonvella {

/// log10 sensitivity of the red-, green- and blue-sensitive layers.
extern const SpectrumTriple printMediumALogSensitivities;
extern const SpectrumTriple printMediumBLogSensitivities;

/// Density of the cyan, magenta and yellow dyes, each 1 at its visible peak.
extern const SpectrumTriple printMediumADyeDensities;
extern const SpectrumTriple printMediumBDyeDensities;

}  // namespace tonvella
