#pragma once

#include <array>

#include "tonvella/core/matrix3.h"

namespace tonvella::data {

// The material that colour negatives are printed on.

/// Relative sensitivity of the red, green and blue layers, from 360 to 730 nm in steps of 10 nm.
inline constexpr std::array<std::array<double, 38>, 3> printSensitivities{{
    {0,      0,      0.0013, 0,      0,      0,      0,      0,     0,      0,      0,      0,      0,
     0,      0,      0,      0,      0,      0,      0,      0,     0,      0.0197, 0.0135, 0.0134, 0.0318,
     0.0766, 0.1464, 0.2033, 0.2275, 0.2923, 0.4845, 0.7527, 0.995, 0.8776, 0.4203, 0.1396, 0},
    {0,      0,      0.0002, 0,      0,      0,      0, 0,      0,      0.0039, 0.0071, 0.0117, 0.0158,
     0.0174, 0.0256, 0.06,   0.1095, 0.1704, 0.3269, 1, 0.2559, 0.0718, 0.0071, 0,      0,      0,
     0,      0,      0,      0,      0,      0,      0, 0,      0,      0,      0,      0},
    {0,     0.0001, 0.0012, 0.002, 0.0083, 0.0268, 0.0667, 0.1434, 0.229, 0.4204, 0.8174, 0.9339, 0.2028,
     0.015, 0.002,  0,      0,     0,      0,      0,      0,      0,     0,      0,      0,      0,
     0,     0,      0,      0,     0,      0,      0,      0,      0,     0,      0,      0},
}};

inline constexpr double sensiLog10Min = -1.7;
inline constexpr double sensiLog10Max = 1.3;

/// The amounts of cyan, magenta and yellow that the layers form, at even steps between those two log10 exposures.
inline constexpr std::array<std::array<double, 21>, 3> characteristicCurves{{
    {0,      0.0026, 0.0026, 0.0132, 0.0559, 0.1605, 0.3837, 0.7747, 1.3717, 2.2177, 3.0829,
     3.7165, 4.0937, 4.3548, 4.5397, 4.6651, 4.7357, 4.7744, 4.7989, 4.8188, 4.8389},
    {0,      0.0026, 0.0026, 0.0133, 0.0562, 0.1612, 0.3847, 0.7751, 1.369,  2.2099, 3.0675,
     3.6851, 4.0642, 4.3174, 4.4934, 4.6123, 4.6793, 4.716,  4.7394, 4.7582, 4.7772},
    {0,      0.0026, 0.0026, 0.0133, 0.0561, 0.161,  0.3843, 0.7747, 1.3694, 2.214, 3.0817,
     3.7029, 4.0915, 4.3564, 4.5356, 4.655,  4.7221, 4.759,  4.7825, 4.8015, 4.8207},
}};

inline constexpr double maxPrintDyeAmount = 4.95;

/// Reflection density, at even steps from no dye to that amount.
inline constexpr std::array<double, 34> reflectionDensities{
    0.078,  0.2434, 0.3989, 0.5448, 0.6811, 0.8079, 0.9256, 1.0362, 1.1423, 1.2446, 1.3419, 1.4327,
    1.5176, 1.5984, 1.6771, 1.7548, 1.8311, 1.9051, 1.9761, 2.0438, 2.1085, 2.1704, 2.2297, 2.2865,
    2.341,  2.3928, 2.4419, 2.4881, 2.5316, 2.5722, 2.6098, 2.6444, 2.6763, 2.7058};

/// What each dye absorbs in the other two's bands. The rows sum to 1, so grey stays grey.
inline constexpr Matrix3 ccm{0.781581, 0.16902,  0.049399,  //
                             0.249395, 0.618501, 0.132104,  //
                             0.16115,  0.197818, 0.641032};

/// Red, green and blue reflectance to XYZ under D50.
inline constexpr Matrix3 pmat{0.631384,  0.23712,  0.095612,  //
                              0.30956,   0.684353, 0.006087,  //
                              -0.015296, 0.03742,  0.803415};

}  // namespace tonvella::data
