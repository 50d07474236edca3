#pragma once

#include "tonvella/core/matrix3.h"
#include "tonvella/profiles/spectrum.h"

namespace tonvella {

Spectrum pow10(const Spectrum& exponents);
Spectrum densityToTransmittance(const Spectrum& density);
/// A transmittance below the floor, or NaN, counts as the floor.
Spectrum transmittanceToDensity(const Spectrum& transmittance, double floor);

/// Scaled so that the largest sample is 1.
Spectrum normalizedToPeak(const Spectrum& spectrum);

/// A band whose largest sample is 1. Centre and sigma are in nm.
Spectrum gaussianSpectrum(int centre, int sigma);
/// Planck's law for a temperature in kelvin, with the largest sample 1.
Spectrum blackbodySpectrum(double temperature);

/// CIE daylight, 1 at 560 nm.
const Spectrum& cieD50Spectrum();
const Spectrum& cieD65Spectrum();

/// x̄, ȳ and z̄ of the CIE 1931 2° observer, each scaled to a sum of 1.
const SpectrumTriple& cieColorMatchingFunctions();
/// A level spectrum of 1 gives (1, 1, 1).
Vector3 spectrumToXYZ(const Spectrum& light);

/// Linear responses that peak at 10⁵.
const Spectrum& densitometerRedResponse();
const Spectrum& densitometerGreenResponse();
const Spectrum& densitometerBlueResponse();
/// The red, green and blue densities that a densitometer reads under CIE illuminant A.
Vector3 measureDensities(const Spectrum& transmittance);

}  // namespace tonvella
