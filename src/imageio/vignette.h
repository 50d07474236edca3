#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include <opencv2/core.hpp>

namespace tonvella {

/// DNG's FixVignetteRadial: the coefficients of r², r⁴, ... r¹⁰ in the gain, then the optical centre as fractions of
/// the width and the height. r is 1 in the farthest corner.
using VignetteParams = std::array<double, 7>;

/// The last usable FixVignetteRadial of a DNG opcode list. The list is trusted no further than its bytes go.
std::optional<VignetteParams> findVignetteOpcode(std::span<const std::uint8_t> list);

/// Multiplies CV_16UC3 pixels by the gain, in place.
void correctVignette(cv::Mat& pixels, const VignetteParams& params);

}  // namespace tonvella
