/*
 * Fits the transforms that turn a camera's view of a colour negative into the densities a print
 * material would see. Reference patches are rebuilt as dye mixtures of the given film, then read
 * twice: through the camera's channels under the illuminant, and through the print's channels.
 * Least squares over the two sets gives a linear matrix, its inverse and a polynomial. The
 * channels are balanced on the film base first, so that the base reads as density 0 in both sets.
 */
#include "tonvella/processes/color_negative_fit.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <vector>

#include <Eigen/LU>

#include "color_math.h"
#include "color_negative_print_model.h"
#include "data/print_material.h"
#include "data/reference_patches.h"
#include "least_squares.h"
#include "scan_sensor.h"
#include "tonvella/profiles/spectral_functions.h"

namespace tonvella {
namespace {

using Eigen::MatrixXd;
using profiles::ColorNegativeFilm;

constexpr int fitSampleCount = 38;  // up to 730 nm, where the print material goes blind
constexpr Vector3 assumedBaseXYZ{1.0, 0.9, 0.5};
// Takes the place of the infinite density of a channel that sees nothing; being finite, it can
// still go through the fit.
constexpr double opaqueDensity = 1021;

void require(bool condition, const std::string& problem) {
  if (!condition) throw std::invalid_argument("Unable to fit the film's colours: " + problem);
}

Matrix3 inverseOf(const Matrix3& m, const std::string& problem) {
  // A NaN determinant fails the comparison too, so it is reported instead of inverted.
  require(std::abs(RowMajorMatrix3(m.data()).determinant()) > 1e-12, problem);
  return invertMatrix3(m);
}

double response(const Spectrum& sensitivity, const Spectrum& transmittance = Spectrum(1)) {
  // Starting from 0.0 keeps the sum in double; an integer 0 would cut off every fraction.
  return std::inner_product(sensitivity.begin(), sensitivity.begin() + fitSampleCount, transmittance.begin(), 0.0);
}

/// Three channels that look through the film base and read it as density 0.
struct BalancedChannels {
  SpectrumTriple sensitivities;
  Vector3 normalizationFactors{};

  BalancedChannels(const SpectrumTriple& bare, const ColorNegativeFilm& film) {
    const Spectrum base = densityToTransmittance(film.baseDensity);
    for (int c = 0; c < 3; ++c) {
      normalizationFactors[c] = response(bare[c], base);
      // With the base inside the sensitivity and its response divided out, the bare base gives 1,
      // and -log2(1) is 0. A channel that sees nothing divides 0 by 0; that NaN ends in a
      // `require` later on.
      sensitivities[c] = bare[c] * base / normalizationFactors[c];
    }
  }
};

/// Left with the base's density in them, printing densities would lie far from those of the chart.
SpectrumTriple printChannelSensitivities(const ColorNegativeFilm& film) {
  const SpectrumTriple layers = perChannel([](int c) {
    const auto& table = data::printSensitivities[c];
    return spectrumFromSamples(Spectrum::firstWavelength, {table.begin(), table.end()});
  });
  return BalancedChannels(layers, film).sensitivities;
}

SpectrumTriple normalizedCameraResponse(const ColorNegativeFilm& film, const profiles::Illuminant& illuminant,
                                        const profiles::Sensor& sensor) {
  // What a sensor records is its sensitivity times the light, so the illuminant is part of each
  // channel.
  const BalancedChannels camera(
      perChannel([&](int c) { return sensor.spectralSensitivities.at(c) * illuminant.spectralDistribution; }), film);
  const auto [red, green, blue] = camera.normalizationFactors;
  printLine("Sensor sensitivity normalization factors: ", red, ", ", green, ", ", blue);
  return camera.sensitivities;
}

Matrix3 dyePrintingDensities(const ColorNegativeFilm& film, const SpectrumTriple& printChannels) {
  Matrix3 densities{};
  for (int dye = 0; dye < 3; ++dye) {
    const Spectrum transmittance = densityToTransmittance(film.dyeDensities[dye]);
    // Rows are channels and columns are dyes: dye 2 in channel 1 goes to index 5. A response of
    // 0.25 gives a density of 2 stops.
    for (int c = 0; c < 3; ++c) densities[3 * c + dye] = -std::log2(response(printChannels[c], transmittance));
  }
  return densities;
}

/// Of the dyes alone; the channels carry the base.
std::vector<Spectrum> referencePatchTransmittances(const ColorNegativeFilm& film, const Matrix3& printingDensityToDye) {
  std::vector<Spectrum> patches;
  patches.reserve(data::referencePrintingDensities.size());
  for (const Vector3& pd : data::referencePrintingDensities) {
    const Vector3 amounts = multiplyMatrix3Vector(printingDensityToDye, pd);
    patches.push_back(densityToTransmittance(mixDyes(film.dyeDensities, amounts)));
  }
  return patches;
}

/// A row for each patch.
MatrixXd channelDensities(const SpectrumTriple& channels, const std::vector<Spectrum>& patches) {
  printLine("Using intermediary to native matrix: ");
  MatrixXd densities(patches.size(), 3);
  for (int i = 0; i < densities.rows(); ++i) {
    for (int c = 0; c < 3; ++c) {
      const double seen = response(channels[c], patches[i]);
      // The comparisons below would let a NaN through into the fit.
      require(std::isfinite(seen), "a channel sees no light, or a spectrum is not finite");
      if (seen <= 0) printLine("Warning: negative response value ", seen, " at index ", i, ",", c);
      // A response above 1 would be a negative density and is held at 0.
      densities(i, c) = seen <= 0 ? opaqueDensity : std::max(-std::log2(seen), 0.0);
    }
  }
  return densities;
}

MatrixXd polynomialRows(const MatrixXd& densities) {
  MatrixXd rows(densities.rows(), 19);
  for (int i = 0; i < rows.rows(); ++i) {
    rows.row(i) = Eigen::RowVector<double, 19>(polynomialTerms19(toVector3(densities.row(i))).data());
  }
  return rows;
}

/// The mean squared difference between two prints of the chart, in L*a*b* ÷ 100.
double meanPrintError(const MatrixXd& fitted, const MatrixXd& exact) {
  // The print model gives XYZ under D50, which is adapted to D65 before the conversion to L*a*b*.
  // The error is only logged and doesn't steer the fit.
  const Matrix3 toD65 = bradfordAdaptationMatrixXY(d50WhiteXY, d65WhiteXY);
  const auto printed = [&](const Eigen::RowVector3d& pd) {
    const Vector3 xyz = ColorNegativePrintModel::instance().printingDensityToXYZ(toVector3(pd));
    return asRow(scaled(xyzToLab(multiplyMatrix3Vector(toD65, xyz)), 0.01));
  };
  double sumOfSquares = 0;
  for (int i = 0; i < exact.rows(); ++i) sumOfSquares += (printed(fitted.row(i)) - printed(exact.row(i))).squaredNorm();
  return sumOfSquares / exact.rows();
}

std::array<Vector3, 19> fitPolynomial(const MatrixXd& scanned, const MatrixXd& printing) {
  const MatrixXd terms = polynomialRows(scanned);
  // One row per term, in the order of `polynomialTerms19`, and one column per printing channel.
  const MatrixXd solution = leastSquares(terms, printing);
  printLine("Got 10x3 solution: \n", solution);
  printLine("Using latest code!");
  printLine("Mean error 9: ", meanPrintError(terms * solution, printing));

  std::array<Vector3, 19> xd2pd{};
  for (int term = 0; term < solution.rows(); ++term) xd2pd[term] = toVector3(solution.row(term));
  return xd2pd;
}

Matrix3 cameraToXYZUnderD50(const ColorSpaceRecord& record) {
  const Chromaticity& white = record.adaptedWhitePointXY;
  // A white within 0.0001 of D50 in both coordinates skips the adaptation. For others it stands on
  // the left of the product, so it acts after the camera matrix.
  const bool isD50 = std::abs(white[0] - d50WhiteXY[0]) <= 1e-4 && std::abs(white[1] - d50WhiteXY[1]) <= 1e-4;
  if (isD50) return record.cameraToXYZMatrix();
  return multiplyMatrix3(bradfordAdaptationMatrixXY(white, d50WhiteXY), record.cameraToXYZMatrix());
}

void calibrateInput(ColorNegativeFit& fit, const profiles::Sensor& sensor, const ColorSpaceRecord& record) {
  Vector3 base = assumedBaseXYZ;
  // A standard camera's values are taken to XYZ, so the assumed base can stay in XYZ; the white
  // point is the camera value that lands on D50 white. For other sensors the base is moved into
  // camera space instead, and the two input fields stay as they were.
  if (isStandardCamera(sensor)) {
    fit.inputColorSpaceTransform = cameraToXYZUnderD50(record);
    fit.inputWhitePoint = multiplyMatrix3Vector(invertMatrix3(fit.inputColorSpaceTransform), d50WhiteXYZ);
  } else {
    base = multiplyMatrix3Vector(record.xyzToCameraMatrix(), assumedBaseXYZ);
  }
  // Left in XYZ, the base of 1.0, 0.9 and 0.5 gives 0, about 0.15 and 1 stops.
  fit.calibrationDMin = perChannel([&](int c) { return -std::log2(base[c]); });
}

}  // namespace

// The fitted coefficients are stored by position, so whatever evaluates them has to keep this
// order, with the constant last.
std::array<double, 19> polynomialTerms19(const Vector3& densities) {
  const auto [r, g, b] = densities;
  return {r,         g,         b,          //
          r * g,     g * b,     b * r,      //
          r * r,     g * g,     b * b,      //
          r * r * g, r * r * b, g * g * r,  //
          g * g * b, b * b * r, b * b * g,  //
          r * r * r, g * g * g, b * b * b,  //
          1};
}

ColorNegativeFit fitColorTransforms(const ColorNegativeFilm& film, const profiles::Illuminant& illuminant,
                                    const profiles::Sensor& sensor, const ColorSpaceRecord& inputColorRecord) {
  ColorNegativeFit fit;
  calibrateInput(fit, sensor, inputColorRecord);

  const SpectrumTriple printChannels = printChannelSensitivities(film);
  fit.dyePrintingDensities = dyePrintingDensities(film, printChannels);
  const std::vector<Spectrum> patches =
      referencePatchTransmittances(film, inverseOf(fit.dyePrintingDensities, "a print can't tell its dyes apart"));

  const MatrixXd scanned = channelDensities(normalizedCameraResponse(film, illuminant, sensor), patches);
  // Read anew from the patches instead of taken from the chart: the dye amounts come from a linear
  // approximation, and both sets must describe the same mixtures.
  const MatrixXd printing = channelDensities(printChannels, patches);
  // Without a constant term, density 0 maps to 0, and so base to base.
  fit.xd2pdLinear = toMatrix3(leastSquares(scanned, printing));
  // Inverted, not fitted a second time, so that the two matrices undo each other.
  fit.pd2xdLinear = inverseOf(fit.xd2pdLinear, "the sensor can't tell its dyes apart in this light");
  fit.xd2pd = fitPolynomial(scanned, printing);
  return fit;
}

}  // namespace tonvella
