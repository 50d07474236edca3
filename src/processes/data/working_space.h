#pragma once

#include "tonvella/core/matrix3.h"

namespace tonvella::data {

/// The wide RGB space in which digital pictures are clipped and toned, to XYZ under D65.
inline constexpr Matrix3 workingSpaceToXYZ{0.4767067, 0.2833842, 0.190365,  //
                                           0.1859857, 0.7378683, 0.076146,  //
                                           0.0383468, 0.0481218, 1.0025891};

inline constexpr Matrix3 xyzToWorkingSpace{2.4934969,  -0.9313836, -0.4027108,  //
                                           -0.6217439, 1.5942387,  -0.0030288,  //
                                           -0.0655286, -0.0408962, 1.0129658};

}  // namespace tonvella::data
