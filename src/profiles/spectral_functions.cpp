/*
 * Turns stored tables and formulas into sampled spectra, and spectra into the numbers that colour
 * work needs. Weighting curves are normalised to a sum of 1, so XYZ values and densitometer
 * readings are weighted means of the light, while Gaussian and black-body curves are normalised to
 * a peak of 1. Curves that come from tables are built on first use, kept in function statics and
 * returned by reference, so they stay valid between calls.
 */
#include "tonvella/profiles/spectral_functions.h"

#include <cmath>

#include "data/cie.h"
#include "data/densitometer.h"

namespace tonvella {
namespace {

constexpr double illuminantATemperature = 2856;

// The sum must not be 0, since every sample is divided by it.
Spectrum normalizedToSum(const Spectrum& spectrum) { return spectrum / spectrum.sum(); }

/// One colour-matching function, brought from 5 nm to 10 nm steps through a triangular filter.
Spectrum resampledObserver(double data::TripleRow::*function) {
  const auto& rows = data::cie1931Observer;
  const auto at = [&](int row) { return rows[row].*function; };
  const int last = static_cast<int>(rows.size()) - 1;
  return normalizedToSum(Spectrum::sampled([&](int wavelength) {
    // The table has a row for each 5 nm, so a wavelength 20 nm past the first row gives i = 4.
    // Neighbouring 10 nm samples are two rows apart, and the row between them counts half towards
    // each.
    const int i = (wavelength - rows.front().wavelength) / 5;
    if (i < 0 || i > last) return 0.0;
    if (i == 0) return (at(0) + 0.5 * at(1)) / 1.5;
    if (i == last) return (at(last) + 0.5 * at(last - 1)) / 1.5;
    // Not the weights' sum of 2. That only favours the two faint ends, and stored sensors hold these very numbers.
    return (0.5 * at(i - 1) + at(i) + 0.5 * at(i + 1)) / 3.0;
  }));
}

const SpectrumTriple& densitometerResponses() {
  // The table holds base-10 logarithms, so a stored −2 becomes a response of 0.01.
  static constexpr SpectrumTriple logarithms = data::spectra(data::densitometerLogResponses);
  static const SpectrumTriple responses{pow10(logarithms[0]), pow10(logarithms[1]), pow10(logarithms[2])};
  return responses;
}

/// How much each wavelength counts towards a channel's reading.
Spectrum densitometerWeights(const Spectrum& response) {
  // With a sum of 1, a clear sample (transmittance 1 throughout) reads as density 0.
  return normalizedToSum(blackbodySpectrum(illuminantATemperature) * response);
}

}  // namespace

Spectrum pow10(const Spectrum& exponents) {
  return exponents.map([](double exponent) { return std::pow(10.0, exponent); });
}

Spectrum densityToTransmittance(const Spectrum& density) { return pow10(density * -1); }

// The floor caps the density: 0.001 allows 3 at most, and keeps a sample of 0 from becoming
// infinite. fmax also puts the floor in place of a NaN.
Spectrum transmittanceToDensity(const Spectrum& transmittance, double floor) {
  return transmittance.map([floor](double sample) { return -std::log10(std::fmax(floor, sample)); });
}

Spectrum normalizedToPeak(const Spectrum& spectrum) { return spectrum / spectrum.max(); }

// The peak is set to 1 after sampling, so the sample nearest the centre is exactly 1 even if the
// centre lies between two samples or outside their range. The parameter sigma must not be 0.
Spectrum gaussianSpectrum(int centre, int sigma) {
  return normalizedToPeak(Spectrum::sampled([&](double wavelength) {
    const double z = (wavelength - centre) / sigma;
    return std::exp(-z * z / 2);
  }));
}

Spectrum blackbodySpectrum(double temperature) {
  constexpr double firstRadiationConstant = 3.74183e-16;  // W m²
  constexpr double secondRadiationConstant = 0.014388;    // m K
  return normalizedToPeak(Spectrum::sampled([&](double wavelength) {
    const double metres = wavelength * 1e-9;
    // Planck's law, with the wavelength in metres. The first constant cancels out when the peak is
    // set to 1, so only the curve's shape depends on the temperature.
    return firstRadiationConstant * std::pow(metres, -5) / std::expm1(secondRadiationConstant / (metres * temperature));
  }));
}

const Spectrum& cieD50Spectrum() {
  // A table value of 100 becomes 1.
  static const Spectrum daylight = data::spectrum(data::cieD50) * 0.01;
  return daylight;
}

const Spectrum& cieD65Spectrum() {
  static const Spectrum daylight = data::spectrum(data::cieD65) * 0.01;
  return daylight;
}

const SpectrumTriple& cieColorMatchingFunctions() {
  static const SpectrumTriple functions{resampledObserver(&data::TripleRow::first),
                                        resampledObserver(&data::TripleRow::second),
                                        resampledObserver(&data::TripleRow::third)};
  return functions;
}

Vector3 spectrumToXYZ(const Spectrum& light) {
  const auto& [x, y, z] = cieColorMatchingFunctions();
  return {dot(light, x), dot(light, y), dot(light, z)};
}

const Spectrum& densitometerRedResponse() { return densitometerResponses()[0]; }

const Spectrum& densitometerGreenResponse() { return densitometerResponses()[1]; }

const Spectrum& densitometerBlueResponse() { return densitometerResponses()[2]; }

Vector3 measureDensities(const Spectrum& transmittance) {
  static const SpectrumTriple weights{densitometerWeights(densitometerRedResponse()),
                                      densitometerWeights(densitometerGreenResponse()),
                                      densitometerWeights(densitometerBlueResponse())};
  // Light is averaged before the logarithm is taken, as a densitometer does. If half the weight
  // passes 1 and half passes 0.01, the mean is 0.505 and the density about 0.30, not the 1 that
  // averaging densities would give.
  const auto density = [&](int channel) { return -std::log10(dot(weights[channel], transmittance)); };
  return {density(0), density(1), density(2)};
}

}  // namespace tonvella
