#pragma once

#include <array>

#include "tonvella/core/color_space_record.h"
#include "tonvella/profiles/color_negative_film.h"
#include "tonvella/profiles/illuminant.h"
#include "tonvella/profiles/sensor.h"

namespace tonvella {

/// How the densities that a camera sees in a negative (scanned densities, xd) become those that print material would
/// see (printing densities, pd), for one film, light and sensor. Both are in stops above the film base.
///
/// The fitted maps take densities as rows: pd = xd × `xd2pdLinear`, or better `polynomialTerms19`(xd) × `xd2pd`.
struct ColorNegativeFit {
  Matrix3 inputColorSpaceTransform = identityMatrix3;  ///< from the source's values to the sensor's
  Vector3 inputWhitePoint{1, 1, 1};
  Vector3 calibrationDMin{};       ///< the density, in the sensor's channels, that the film base is taken to have
  Matrix3 dyePrintingDensities{};  ///< a row for each print channel, a column for one unit of each dye
  Matrix3 xd2pdLinear{};
  Matrix3 pd2xdLinear{};
  std::array<Vector3, 19> xd2pd{};
};

/// r, g, b; rg, gb, br; r², g², b²; r²g, r²b, g²r; g²b, b²r, b²g; r³, g³, b³; 1.
std::array<double, 19> polynomialTerms19(const Vector3& densities);

/// Simulates a colour chart on the film, wavelength by wavelength, as the camera and as the print material see it, and
/// fits the one to the other. The sensor must have three curves. Throws `std::invalid_argument` if the spectra can't
/// tell the three dyes apart.
ColorNegativeFit fitColorTransforms(const profiles::ColorNegativeFilm& film, const profiles::Illuminant& illuminant,
                                    const profiles::Sensor& sensor, const ColorSpaceRecord& inputColorRecord);

}  // namespace tonvella
