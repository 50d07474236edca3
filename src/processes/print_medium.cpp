/*
 * Models photographic paper, from the exposure of its three layers to the colour seen under a 5000
 * K light. Measured density curves are first turned into curves of dye amounts;
 * `reflectedSpectrum` mixes the dyes for given exposures, and `populateLUT` tabulates the
 * resulting colours for the renderer. Each stage reads members that an earlier one has set, so the
 * order of calls in the constructor matters.
 */
#include "tonvella/processes/print_medium.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "color_math.h"
#include "data/paper_curves.h"
#include "least_squares.h"
#include "tonvella/core/color.h"
#include "tonvella/profiles/print_medium_spectra.h"
#include "tonvella/profiles/spectral_functions.h"

namespace tonvella {
namespace {

constexpr double viewingTemperature = 5000;
constexpr double lowestLog10Exposure = -3;

/// From a densitometer's readings to the amounts of dye, learnt by measuring mixtures of 0 to 3 units of each.
Matrix3 fitDensitiesToAmounts(const SpectrumTriple& dyes) {
  constexpr int levels = 7;
  Eigen::MatrixXd amounts(levels * levels * levels, 3);
  Eigen::MatrixXd densities(amounts.rows(), 3);
  for (int row = 0; row < amounts.rows(); ++row) {
    // The row number is read as three base-7 digits. Row 100 gives the steps 2, 0, 2 and so the
    // amounts 1, 0, 1.
    const std::array steps{row / (levels * levels), row / levels % levels, row % levels};
    const Vector3 mixture = perChannel([&](int c) { return 0.5 * steps[c]; });
    amounts.row(row) = asRow(mixture);
    densities.row(row) = asRow(measureDensities(densityToTransmittance(mixDyes(dyes, mixture))));
  }
  // The solution acts on rows, one per sample. Transposed, it acts on column vectors, as
  // `multiplyMatrix3Vector` needs.
  return toMatrix3(leastSquares(densities, amounts).transpose());
}

/// A spline may dip below its first point.
double lowestDensity(const SplineCurve& curve) {
  double lowest = curve.firstY();
  // Samples the curve from -3 to -0.1, the stretch where little exposure leaves the paper
  // lightest.
  for (int step = 0; step < 30; ++step) lowest = std::min(lowest, curve.evaluate(lowestLog10Exposure + 0.1 * step));
  return lowest;
}

std::vector<PrintMedium> buildBuiltInPrintMedia() {
  // The last two media share their spectra and differ only in their density curves.
  return {{printMediumALogSensitivities, printMediumADyeDensities, data::paperACurves()},
          {printMediumBLogSensitivities, printMediumBDyeDensities, data::paperBFirstCurves()},
          {printMediumBLogSensitivities, printMediumBDyeDensities, data::paperBSecondCurves()}};
}

}  // namespace

PrintMedium::PrintMedium(const SpectrumTriple& logSensitivities, const SpectrumTriple& dyeDensities,
                         std::array<SplineCurve, 3> densityCurves)
    : sensitivities(perChannel([&](int c) { return pow10(logSensitivities[c]); })),
      dyeDensities(dyeDensities),
      densityCurves(std::move(densityCurves)),
      viewingLight(blackbodySpectrum(viewingTemperature)) {
  // This has to come first: it sets `minimumDensity` for the white and `dyeAmountCurves` for the
  // black. `populateLUT` needs both colours and so comes last.
  fitDyeAmounts();
  whiteXYZ = spectrumToXYZ(viewingLight * densityToTransmittance(minimumDensity));
  // An exposure of 1 is log10 0, the upper end of the fitted curves, and so stands for full black.
  blackXYZ = spectrumToXYZ(reflectedSpectrum({1, 1, 1}, viewingLight));
  populateLUT();
}

void PrintMedium::fitDyeAmounts() {
  const Matrix3 densitiesToAmounts = fitDensitiesToAmounts(dyeDensities);

  std::array<std::vector<SplineCurve::Point>, 3> points;
  // 61 points, from log10 -3 to 0. The three densities are converted together, because each dye
  // also absorbs in the other two's bands.
  for (int step = 0; step <= 60; ++step) {
    const double x = lowestLog10Exposure + 0.05 * step;
    const Vector3 densities = perChannel([&](int c) { return densityCurves[c].evaluate(x); });
    const Vector3 amounts = multiplyMatrix3Vector(densitiesToAmounts, densities);
    for (int c = 0; c < 3; ++c) points[c].emplace_back(x, amounts[c]);
  }
  dyeAmountCurves = perChannel([&](int c) { return SplineCurve(points[c]); });

  const Vector3 paperDensities = perChannel([&](int c) { return lowestDensity(densityCurves[c]); });
  minimumDensity = mixDyes(dyeDensities, multiplyMatrix3Vector(densitiesToAmounts, paperDensities));
}

Spectrum PrintMedium::reflectedSpectrum(const Vector3& exposures, const Spectrum& light) const {
  // The curves start at the amounts of unexposed paper, so `minimumDensity` is in them already.
  const Vector3 amounts = perChannel([&](int c) {
    // Zero and negative exposures have no usable logarithm, so they are raised to the smallest
    // normal float, at about -37.9. `fmax` also replaces a NaN by it.
    return dyeAmountCurves[c].evaluate(std::log10(std::fmax(exposures[c], std::numeric_limits<float>::min())));
  });
  // The fit can yield slightly negative densities, and without the floor the paper would reflect
  // more light than falls on it.
  const Spectrum density = mixDyes(dyeDensities, amounts).map([](double sample) { return std::max(sample, 0.0); });
  return light * densityToTransmittance(density);
}

double PrintMedium::exposureScale() const {
  // Halving the log exposure instead of the sum of the amounts misses the middle, but stored exposures rely on it.
  const SplineCurve& cyan = dyeAmountCurves[0];
  const double logExposure = cyan.inverseEvaluate(cyan.firstSteepPoint().second + cyan.lastSteepPoint().second) / 2;
  // Dividing by the summed sensitivity turns a layer exposure into a light level: if the inverse
  // gives -2, the halved -1 means an exposure of 0.1, shared out over the red layer's samples.
  return std::pow(10.0, logExposure) / sensitivities[0].sum();
}

void PrintMedium::populateLUT() {
  // The table's axes are in stops: a log10 exposure of -1 becomes about -3.32, which `exp2` below
  // turns back into 0.1.
  const auto stopsToForm = [&](int c, double amount) { return toStops(dyeAmountCurves[c].inverseEvaluate(amount)); };
  // The axes stop short of both ends of the curves, where these flatten and a wide span of
  // exposures hardly changes the dye. Colour detail between the nodes would suffer if they were
  // spread over that span too.
  const Vector3 toe = perChannel([&](int c) { return stopsToForm(c, 1.3 * dyeAmountCurves[c].firstY()); });
  const Vector3 shoulder = perChannel([&](int c) { return stopsToForm(c, 0.95 * dyeAmountCurves[c].lastY()); });

  // The adaptation takes the paper's white to a luminance of 1 by itself. Stored exposures rely on the extra scale.
  const Matrix3 adaptationMatrix = bradfordAdaptationMatrixXYZ(whiteXYZ, d65WhiteXYZ);
  const double whiteScale = 1 / whiteXYZ[1];
  const double blackLevel = blackXYZ[1];

  printLine("POPULATING LUT!");
  printLUT = tabulate(64, toe, shoulder, [&](const Vector3& stops) {
    const Vector3 exposures = perChannel([&](int c) { return std::exp2(stops[c]); });
    const Vector3 xyz = spectrumToXYZ(reflectedSpectrum(exposures, viewingLight));
    // Moves full black to a luminance of 0. With a white of 0.8 and a black of 0.02, a luminance
    // of 0.41 becomes 1.25 * 0.39 / 0.98, about 0.5. X, Y and Z are then scaled by one factor,
    // which keeps the chromaticity.
    const double luminance = whiteScale * (xyz[1] - blackLevel) / (1 - blackLevel);
    return multiplyMatrix3Vector(adaptationMatrix, scaled(xyz, luminance / xyz[1]));
  });
}

const std::vector<PrintMedium>& builtInPrintMedia() {
  // Built on the first call, since every medium computes its whole table in its constructor. The
  // reference stays valid until the program ends.
  static const std::vector<PrintMedium> media = buildBuiltInPrintMedia();
  return media;
}

}  // namespace tonvella
