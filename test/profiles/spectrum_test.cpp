/*
 * Covers the arithmetic of Spectrum, its JSON form and the functions that create or measure
 * spectra. A spectrum has 44 samples from 360 to 790 nm in steps of 10, and the helpers at and
 * peakWavelength translate between index and wavelength. Expected values come from published
 * chromaticities, closed formulas or small hand-made curves.
 */
#include "spectra.h"
#include "tonvella/core/color.h"
#include "tonvella/profiles/print_medium_spectra.h"
#include "tonvella/profiles/spectra_matrix.h"
#include "tonvella/profiles/spectral_functions.h"

namespace tonvella::test {
namespace {

// Each sample equals its own wavelength, so a shifted or swapped sample shows up at once.
const Spectrum ramp = Spectrum::sampled([](int wavelength) { return wavelength; });

TEST(Spectrum, CopesWithZeroDivisorsAndNaN) {
  Spectrum gappy(2.0);
  gappy[1] = 0;
  EXPECT_EQ((ramp / gappy)[0], 180);
  // Division by zero gives 0 and not infinity.
  EXPECT_EQ((ramp / gappy)[1], 0);

  // NaN sits at both ends, where a search that starts from the first sample or ends on the last
  // would return it.
  gappy[0] = notANumber;
  gappy[43] = notANumber;
  EXPECT_EQ(gappy.max(), 2);
  EXPECT_EQ(gappy.min(), 0);
  // The second argument is a floor for the transmittance: both NaN and 0 become 1e-10 and so
  // density 10. The 2 passes unchanged and gives -log10(2).
  const Spectrum density = transmittanceToDensity(gappy, 1e-10);
  EXPECT_THAT((Vector3{density[0], density[1], density[2]}), AllNear({10, 10, -0.30103}, 1e-5));
}

TEST(Spectrum, TakesExactly44PointsOrHoldsTheEndsOfFewer) {
  EXPECT_EQ(Spectrum(samplesOf(ramp)), ramp);
  // What is thrown is a plain string, which a handler for std::exception does not catch.
  EXPECT_THROW(Spectrum(std::vector<double>(43)), const char*);

  // The three samples belong to 400, 410 and 420 nm. Everything below takes the first and
  // everything above the last.
  const Spectrum held = spectrumFromSamples(400, {1, 2, 3});
  EXPECT_THAT((std::array{at(held, 360), at(held, 400), at(held, 410), at(held, 790)}), ElementsAre(1, 1, 2, 3));
  // Here the samples start before the grid, so the one at 350 nm is dropped and 360 nm gets the
  // second.
  EXPECT_EQ(at(spectrumFromSamples(350, {1, 2, 3}), 360), 2);
  EXPECT_THROW(spectrumFromSamples(400, {}), std::logic_error);
}

TEST(Spectrum, ReadsOnlyThePointsOfItsJson) {
  Json json = ramp;
  EXPECT_EQ(json, (Json{{"start", 360}, {"interval", 10}, {"points", samplesOf(ramp)}}));
  // The start is written but ignored on reading: the points still land at 360 nm and up.
  json["start"] = 400;
  EXPECT_EQ(json.get<Spectrum>(), ramp);

  Spectrum spectrum = ramp;
  for (const Json& wrong : {Json{{"points", {1, 2, 3}}}, Json{{"points", 7}}, Json(samplesOf(ramp)), Json()}) {
    EXPECT_THAT(printedBy([&] { wrong.get_to(spectrum); }), HasSubstr("Unable to load curve points array"));
    EXPECT_EQ(spectrum, ramp);
  }
  // The array has the right length, so it gets past the check that protects the old curve and
  // fails while its elements are converted. The spectrum then ends up empty instead of unchanged.
  json["points"][20] = "text";
  EXPECT_THAT(printedBy([&] { json.get_to(spectrum); }), HasSubstr("failed to load field points"));
  EXPECT_EQ(spectrum, Spectrum());
}

TEST(SpectralFunctions, GiveThePublishedChromaticities) {
  const auto chromaticity = [](const Spectrum& light) { return xyzToXY(spectrumToXYZ(light)); };
  // CIE 15. Sampling at 10 nm costs the fourth decimal.
  EXPECT_THAT(chromaticity(cieD50Spectrum()), AllNear({0.34567, 0.35850}, 5e-4));
  EXPECT_THAT(chromaticity(cieD65Spectrum()), AllNear({0.31272, 0.32903}, 5e-4));
  EXPECT_THAT(chromaticity(blackbodySpectrum(2856)), AllNear({0.44757, 0.40745}, 5e-4));
  // The scale is such that a flat spectrum of 1 has all three values at 1.
  EXPECT_THAT(spectrumToXYZ(Spectrum(1.0)), AllNear({1, 1, 1}, 1e-12));
  EXPECT_DOUBLE_EQ(at(cieD65Spectrum(), 560), 1);
}

TEST(SpectralFunctions, PeakAtOneWhereTheyShould) {
  // 2898000 / 5000 = 579.6 nm, and the nearest sample is at 580.
  EXPECT_EQ(peakWavelength(blackbodySpectrum(5000)), 580);  // Wien's law
  EXPECT_EQ(blackbodySpectrum(5000).max(), 1);
  EXPECT_NEAR(at(gaussianSpectrum(550, 30), 580), std::exp(-0.5), 1e-12);
  // The centre falls between two samples, which would both be 0.986 by the formula. The curve is
  // scaled so that its largest samples are exactly 1.
  EXPECT_EQ(at(gaussianSpectrum(555, 30), 550), 1);
  EXPECT_EQ(at(gaussianSpectrum(555, 30), 560), 1);
}

TEST(SpectralFunctions, DensitometerReadsEachBandInItsOwnChannel) {
  const Spectrum steps = Spectrum::sampled([](int nm) { return nm >= 590 ? 0.5 : nm >= 500 ? 1 : 1.5; });
  EXPECT_THAT(measureDensities(densityToTransmittance(steps)), AllNear({0.5, 1, 1.5}, 0.002));
}

TEST(PrintMediumSpectra, PairEachLayerWithTheDyeThatAbsorbsItsLight) {
  const auto peaks = [](const SpectrumTriple& spectra) {
    // The comparison yields 1 or 0, which blanks the samples up to 400 nm so that a peak there is
    // not picked.
    const Spectrum visible = Spectrum::sampled([](int wavelength) { return wavelength > 400; });
    return std::array{peakWavelength(spectra[0] * visible), peakWavelength(spectra[1] * visible),
                      peakWavelength(spectra[2] * visible)};
  };
  // The logarithms have to be undone before the mask is applied, as a blanked sample of 0 would
  // beat every negative logarithm.
  const auto linear = [](const SpectrumTriple& s) { return SpectrumTriple{pow10(s[0]), pow10(s[1]), pow10(s[2])}; };
  EXPECT_THAT(peaks(linear(printMediumALogSensitivities)), ElementsAre(710, 550, 480));
  EXPECT_THAT(peaks(linear(printMediumBLogSensitivities)), ElementsAre(700, 550, 470));
  EXPECT_THAT(peaks(printMediumADyeDensities), ElementsAre(640, 550, 450));
  EXPECT_THAT(peaks(printMediumBDyeDensities), ElementsAre(630, 550, 450));
}

TEST(SpectraMatrix, HasARowForEachSpectrum) {
  const SpectraMatrix matrix = spectraToMatrix(Spectrum(1.0), ramp, Spectrum(3.0));
  // Column 43 is 790 nm, and the rows keep the order of the arguments.
  EXPECT_EQ(matrix.col(43), Eigen::Vector3d(1, 790, 3));
}

}  // namespace
}  // namespace tonvella::test
