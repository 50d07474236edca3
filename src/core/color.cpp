/*
 * Converts colours between xy, XYZ, Lab and sRGB, and builds the matrices that lead from primaries
 * or one white point to another. XYZ is scaled so that white has Y = 1, and Lab is relative to
 * D50.
 */
#include "tonvella/core/color.h"

#include <cmath>

namespace tonvella {
namespace {

// The exact fractions of CIE 15, with which the cube root and the straight toe meet without a step.
constexpr double labEpsilon = 216.0 / 24389;
constexpr double labKappa = 24389.0 / 27;
// The value of both branches at labEpsilon: labKappa times it is 8, and (8 + 16) / 116 = 6 / 29.
constexpr double labEpsilonCubeRoot = 6.0 / 29;

double labCompress(double t) { return t > labEpsilon ? std::cbrt(t) : (labKappa * t + 16) / 116; }

double labExpand(double f) { return f > labEpsilonCubeRoot ? f * f * f : (116 * f - 16) / labKappa; }

}  // namespace

// Y is fixed at 1, as xy holds no brightness; y must not be 0.
Vector3 xyToXYZ(const Chromaticity& xy) {
  const auto [x, y] = xy;
  return {x / y, 1, (1 - x - y) / y};
}

Chromaticity xyzToXY(const Vector3& xyz) {
  if (xyz[1] == 0) return {0, 0};
  const double sum = xyz[0] + xyz[1] + xyz[2];
  return {xyz[0] / sum, xyz[1] / sum};
}

Vector3 xyzToLab(const Vector3& xyz) {
  const double fx = labCompress(xyz[0] / d50WhiteXYZ[0]);
  // Y needs no division, the white's being 1. D50 white gives 1 three times, hence L = 100, a = b
  // = 0.
  const double fy = labCompress(xyz[1]);
  const double fz = labCompress(xyz[2] / d50WhiteXYZ[2]);
  return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

Vector3 labToXYZ(const Vector3& lab) {
  const double fy = (lab[0] + 16) / 116;
  return {labExpand(fy + lab[1] / 500) * d50WhiteXYZ[0], labExpand(fy), labExpand(fy - lab[2] / 200) * d50WhiteXYZ[2]};
}

double linearToSRGB(double linear) {
  // Negative light is cut to 0, but values above 1 pass through unclipped.
  if (linear <= 0) return 0;
  return linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
}

double srgbToLinear(double encoded) {
  return encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4);
}

Vector3 xyzToSRGB(const Vector3& xyz) {
  const auto [r, g, b] = multiplyMatrix3Vector(xyzToLinearSRGBMatrix, xyz);
  return {linearToSRGB(r), linearToSRGB(g), linearToSRGB(b)};
}

Matrix3 primariesToXYZMatrix(const Chromaticity& red, const Chromaticity& green, const Chromaticity& blue,
                             const Vector3& whiteXYZ) {
  const auto z = [](const Chromaticity& xy) { return 1 - xy[0] - xy[1]; };
  const Matrix3 primaries{red[0], green[0], blue[0], red[1], green[1], blue[1], z(red), z(green), z(blue)};
  // How much of each primary adds up to white. Scaling the columns by these shares makes (1, 1, 1)
  // map to whiteXYZ exactly.
  const Vector3 sharesOfWhite = multiplyMatrix3Vector(invertMatrix3(primaries), whiteXYZ);
  return multiplyMatrix3(primaries, diagonalMatrix3(sharesOfWhite));
}

Matrix3 chromaticAdaptationMatrix(const Vector3& sourceWhite, const Vector3& destinationWhite,
                                  const Matrix3& coneMatrix) {
  const Vector3 from = multiplyMatrix3Vector(coneMatrix, sourceWhite);
  const Vector3 to = multiplyMatrix3Vector(coneMatrix, destinationWhite);
  const Matrix3 gains = diagonalMatrix3({to[0] / from[0], to[1] / from[1], to[2] / from[2]});
  // Read from right to left: into cone space, scale, and back. The source white lands on the
  // destination white.
  return multiplyMatrix3(invertMatrix3(coneMatrix), gains, coneMatrix);
}

Matrix3 bradfordAdaptationMatrixXYZ(const Vector3& sourceWhite, const Vector3& destinationWhite) {
  return chromaticAdaptationMatrix(sourceWhite, destinationWhite, bradfordConeMatrix);
}

Matrix3 bradfordAdaptationMatrixXY(const Chromaticity& sourceWhite, const Chromaticity& destinationWhite) {
  return bradfordAdaptationMatrixXYZ(xyToXYZ(sourceWhite), xyToXYZ(destinationWhite));
}

}  // namespace tonvella
