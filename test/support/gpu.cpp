/*
 * Runs jobs on the render queue and measures pictures on the CPU for the tests, and shuts the
 * queue down after the last test.
 */
#include "support/gpu.h"

#include "tonvella/core/image_ops.h"

namespace tonvella::test {
namespace {

class RenderQueueShutdown : public testing::Environment {
  void TearDown() override { HeadlessRenderQueue::resetInstance(); }
};

// GoogleTest takes ownership, so this must come from `new` and never be deleted here.
[[maybe_unused]] const auto* const shutdown = testing::AddGlobalTestEnvironment(new RenderQueueShutdown);

}  // namespace

void onGPU(const RenderJob& job) { HeadlessRenderQueue::instance()->enqueue(job, 0).get(); }

Vector3 colorAt(const cv::Mat& pixels, int row, int column) {
  const cv::Mat pixel = convertDepth(pixels(cv::Rect(column, row, 1, 1)), CV_32F);
  return {pixel.ptr<float>()[0], pixel.ptr<float>()[1], pixel.ptr<float>()[2]};
}

double largestDifference(const cv::Mat& a, const cv::Mat& b) {
  const cv::Mat difference = convertDepth(a, CV_32F) - convertDepth(b, CV_32F);
  // Checked first, since a norm can't be relied on to show a NaN.
  return cv::checkRange(difference) ? cv::norm(difference, cv::NORM_INF) : HUGE_VAL;
}

cv::Mat noisyPicture(cv::Size size, double level, double sigma) {
  cv::Mat picture(size, CV_32FC3);
  cv::RNG(1).fill(picture, cv::RNG::NORMAL, cv::Scalar::all(level), cv::Scalar::all(sigma));
  return picture;
}

}  // namespace tonvella::test
