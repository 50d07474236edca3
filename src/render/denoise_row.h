#pragma once

#include <array>
#include <cstddef>

// Free of OpenCV, since what it declares is compiled once for each instruction set.

namespace tonvella::denoise {

/// How far a tap can be from its pixel, with the row that it is blended with.
inline constexpr int margin = 14;
/// Rows are filtered in whole vectors, so their lengths are multiples of this.
inline constexpr int maxLanes = 16;

/// Filters one row. Each pointer is to its first sample in one colour's plane, which has a margin on every side.
void filterRow(const std::array<const float*, 3>& planes, std::ptrdiff_t stride, int length, float threshold,
               const std::array<float*, 3>& results);

}  // namespace tonvella::denoise
