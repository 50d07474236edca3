#pragma once

#include <array>

#include "tonvella/core/matrix3.h"

namespace tonvella {

/// CIE 1931 (x, y).
using Chromaticity = std::array<double, 2>;

// Stored colour records hold these chromaticities digit for digit. The tristimulus values are ASTM E308's.
inline constexpr Chromaticity d50WhiteXY{0.34566804, 0.35849684};
inline constexpr Chromaticity d65WhiteXY{0.31272, 0.32903};
inline constexpr Vector3 d50WhiteXYZ{0.96422, 1.0, 0.82521};
inline constexpr Vector3 d65WhiteXYZ{0.95047, 1.0, 1.08883};

/// From the primaries and the D65 white of IEC 61966-2-1.
inline constexpr Matrix3 xyzToLinearSRGBMatrix{3.2409699419045226,  -1.537383177570094,   -0.4986107602930034,
                                               -0.9692436362808796, 1.8759675015077202,   0.04155505740717559,
                                               0.05563007969699366, -0.20397695888897652, 1.0569715142428786};

/// XYZ to the sharpened cone responses of Lam's Bradford transform.
inline constexpr Matrix3 bradfordConeMatrix{0.8951,  0.2664,  -0.1614,  //
                                            -0.7502, 1.7135,  0.0367,   //
                                            0.0389,  -0.0685, 1.0296};

/// The colour of that chromaticity with Y = 1.
Vector3 xyToXYZ(const Chromaticity& xy);
/// (0, 0) when Y is 0.
Chromaticity xyzToXY(const Vector3& xyz);

/// CIE 1976 L*a*b* against the D50 white, L from 0 to 100.
Vector3 xyzToLab(const Vector3& xyz);
Vector3 labToXYZ(const Vector3& lab);

/// The sRGB transfer curve. Negative light encodes as 0; values above 1 stay above 1.
double linearToSRGB(double linear);
double srgbToLinear(double encoded);
/// Encoded sRGB of a colour under D65.
Vector3 xyzToSRGB(const Vector3& xyz);

/// The RGB-to-XYZ matrix that takes (1, 1, 1) to the white.
Matrix3 primariesToXYZMatrix(const Chromaticity& red, const Chromaticity& green, const Chromaticity& blue,
                             const Vector3& whiteXYZ);

/// Von Kries adaptation in the given cone space: the XYZ matrix that takes the source white to the destination white.
Matrix3 chromaticAdaptationMatrix(const Vector3& sourceWhite, const Vector3& destinationWhite,
                                  const Matrix3& coneMatrix);
Matrix3 bradfordAdaptationMatrixXYZ(const Vector3& sourceWhite, const Vector3& destinationWhite);
Matrix3 bradfordAdaptationMatrixXY(const Chromaticity& sourceWhite, const Chromaticity& destinationWhite);

/// Correlated colour temperature in kelvin, by Robertson's method.
double temperatureFromXY(const Chromaticity& xy);
/// Distance from the Planckian locus along the isotherm, in 1/3000 of a CIE 1960 uv unit; greener light is positive.
double tintFromXY(const Chromaticity& xy);
Chromaticity xyFromTemperature(double temperature, double tint);

}  // namespace tonvella
