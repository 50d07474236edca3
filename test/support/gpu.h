#pragma once

#include "support/testing.h"
#include "tonvella/render/render_queue.h"

namespace tonvella::test {

/// Runs the job on the real render queue, and throws what it throws.
void onGPU(const RenderJob& job);

/// Red, green and blue of a pixel of any depth, full scale 1.
Vector3 colorAt(const cv::Mat& pixels, int row, int column);

/// The largest difference between two pictures' samples, full scale 1; infinite if a sample is not finite.
double largestDifference(const cv::Mat& a, const cv::Mat& b);

/// Three channels of floats: the level, with Gaussian noise that is the same in every run.
cv::Mat noisyPicture(cv::Size size, double level, double sigma);

}  // namespace tonvella::test
