#pragma once

#include <array>

namespace tonvella::data {

/// The log10 exposure from the first to the last step of a grade's wedge.
inline constexpr double paperGradeExposureRange = 2.4;

/// The densities that a step wedge prints on seven grades of black-and-white paper, softest first.
inline constexpr std::array<std::array<double, 17>, 7> paperGrades{{
    {0.01, 0.06, 0.15, 0.28, 0.44, 0.61, 0.78, 0.95, 1.12, 1.29, 1.45, 1.60, 1.74, 1.87, 1.99, 2.05, 2.08},
    {0.01, 0.03, 0.11, 0.26, 0.42, 0.59, 0.78, 0.99, 1.20, 1.42, 1.65, 1.86, 1.99, 2.04, 2.06, 2.08, 2.08},
    {0.01, 0.03, 0.10, 0.24, 0.43, 0.62, 0.85, 1.13, 1.49, 1.82, 2.00, 2.05, 2.06, 2.07, 2.08, 2.08, 2.08},
    {0.01, 0.02, 0.08, 0.21, 0.41, 0.67, 1.01, 1.47, 1.87, 2.01, 2.04, 2.06, 2.07, 2.08, 2.08, 2.08, 2.08},
    {0.01, 0.02, 0.06, 0.21, 0.46, 0.85, 1.40, 1.87, 2.01, 2.04, 2.06, 2.07, 2.07, 2.08, 2.08, 2.08, 2.08},
    {0.01, 0.01, 0.02, 0.03, 0.05, 0.20, 0.61, 1.25, 1.82, 2.03, 2.05, 2.07, 2.08, 2.08, 2.08, 2.08, 2.08},
    {0.01, 0.01, 0.01, 0.01, 0.02, 0.10, 0.47, 1.18, 1.79, 2.01, 2.05, 2.07, 2.08, 2.08, 2.08, 2.08, 2.08},
}};

}  // namespace tonvella::data
