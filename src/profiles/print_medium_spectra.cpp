/*
 * Makes spectra of the data tables for two print media.
 */
#include "tonvella/profiles/print_medium_spectra.h"

#include "data/print_media.h"

namespace tonvella {

// `constinit` demands that the conversion happens at compile time, so other static initialisers
// can rely on these values.
constinit const SpectrumTriple printMediumALogSensitivities = data::spectra(data::paperALogSensitivities);
constinit const SpectrumTriple printMediumBLogSensitivities = data::spectra(data::paperBLogSensitivities);
constinit const SpectrumTriple printMediumADyeDensities = data::spectra(data::paperADyes);
constinit const SpectrumTriple printMediumBDyeDensities = data::spectra(data::paperBDyes);

}  // namespace tonvella
