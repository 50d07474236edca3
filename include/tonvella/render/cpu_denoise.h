#pragma once

#include <opencv2/core.hpp>

namespace tonvella {

/// The filter of denoise.glsl, for where GL runs on the processor too and takes many times as long over it.
/// From whatever can be a texture of three or four channels to three channels of half floats. The threshold is
/// positive.
cv::Mat denoiseOnCPU(const cv::Mat& source, double threshold);

}  // namespace tonvella
