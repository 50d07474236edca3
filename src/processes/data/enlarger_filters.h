#pragma once

#include <array>

namespace tonvella::data {

/// The tables below go from here, in nm, in steps of 10 nm. Both filters are level beyond either end.
inline constexpr int firstFilterWavelength = 480;

inline constexpr std::array<double, 21> magentaFilterTransmittance{
    0.92, 0.92, 0.5, 0.03, 0.01, 0, 0, 0, 0, 0, 0, 0.02, 0.05, 0.5, 0.95, 0.7, 0.8, 0.94, 0.92, 0.91, 0.9};

inline constexpr std::array<double, 21> yellowFilterTransmittance{0,    0.01, 0.05, 0.25, 0.6,  0.88, 0.92,
                                                                  0.95, 0.95, 0.95, 0.94, 0.93, 0.8,  0.5,
                                                                  0.1,  0.05, 0.02, 0.93, 0.93, 0.93, 0.93};

}  // namespace tonvella::data
