/*
 * Draws the "denoise" and "sharpen" programs one at a time, runs the processor's denoiser, and
 * compares their output with plain double-precision sums worked out here texel by texel. A test
 * converts a noisy picture to the depth in question and reads it back as floats, so that the
 * expected values start from what was really stored. The reference functions give the colour
 * wanted at a position, and halfStepsFrom turns the worst deviation into half-float steps, the
 * unit of the limits.
 */
#include <cmath>

#include <hwy/targets.h>

#include "support/gpu.h"
#include "tonvella/core/image_ops.h"
#include "tonvella/render/cpu_denoise.h"

namespace tonvella::test {
namespace {

using Picture = cv::Mat_<cv::Vec3f>;

/// One pass on its own, so that no later program's rounding hides or adds to its error.
Picture runPass(const std::string& name, const std::string& uniform, double value, const cv::Mat& source) {
  cv::Mat result;
  onGPU([&](GLRenderer&) {
    const RenderTarget target(source.size(), 0);
    const Texture texture = uploadTexture2D(source, 0);
    RendererShader pass(name);
    pass.setUniform(uniform, value);
    Mesh cover;
    // One triangle reaching out to 3 covers the whole clip square from -1 to 1, so no diagonal
    // edge runs through the picture.
    cover.setTriangles({{-1, -1}, {3, -1}, {-1, 3}});
    target.bind();
    cover.draw();
    result = convertDepth(target.read(), CV_32F);
  });
  Picture rgb(source.size());
  // mixChannels doesn't allocate its output, hence the sized rgb; the pairs copy channels 0 to 2
  // and drop the rest.
  cv::mixChannels(result, rgb, {0, 0, 1, 1, 2, 2});
  return rgb;
}

cv::Vec3d texel(const Picture& picture, int x, int y) {
  return picture(std::clamp(y, 0, picture.rows - 1), std::clamp(x, 0, picture.cols - 1));
}

/// All 1385 taps, in double precision.
cv::Vec3d fullDenoiseSum(const Picture& picture, int x, int y, double threshold) {
  cv::Vec3d sum;
  double weights = 0;
  for (int dx = -21; dx <= 21; ++dx) {
    // Half the height of a disc of radius 21 at this column: 21 for dx = 0, about 6.403 for dx =
    // 20, and 0 for dx = 21, which leaves a single tap.
    const double h = std::sqrt(21 * 21 - dx * dx);
    for (int step = 0; step <= 2 * h; ++step) {
      const double dy = step - h;
      // Rounds down, not towards zero: dy = -6.403 gives row -7 and f = 0.597, so both
      // interpolation weights stay between 0 and 1.
      const int row = static_cast<int>(std::floor(dy));
      const double f = dy - row;
      const cv::Vec3d tap = texel(picture, x + dx, y + row) * (1 - f) + texel(picture, x + dx, y + row + 1) * f;
      const cv::Vec3d difference = tap - texel(picture, x, y);
      // A threshold of 0 would make this 0 / 0 at the centre tap, so the test takes the stored
      // texel itself in that case.
      const double weight =
          std::exp(-(dx * dx + dy * dy) / 18) * std::exp(-difference.dot(difference) / (2 * threshold * threshold));
      sum += tap * weight;
      weights += weight;
    }
  }
  // The centre tap at dx = 0, step = 21 has weight 1, so for finite texels the divisor is at least
  // 1.
  return sum / weights;
}

cv::Vec3d fullSharpenSum(const Picture& picture, int x, int y, double amount) {
  cv::Vec3d blur;
  double weights = 0;
  for (int i = 0; i < 25; ++i) {
    const cv::Point offset(i % 5 - 2, i / 5 - 2);
    const double weight = std::exp(-0.5 * offset.dot(offset) / 49);
    blur += texel(picture, x + offset.x, y + offset.y) * weight;
    weights += weight;
  }
  // Where the picture is flat, the weighted mean equals the texel and the two terms with the
  // amount cancel, which leaves the colour unchanged.
  return texel(picture, x, y) * (1 + amount) - blur / weights * amount;
}

/// The largest difference from the expected picture, in half-float steps.
double halfStepsFrom(const Picture& actual, const std::function<cv::Vec3d(int x, int y)>& expected) {
  double largest = 0;
  for (int i = 0; i < actual.rows * actual.cols; ++i) {
    const cv::Vec3d wanted = expected(i % actual.cols, i / actual.cols);
    for (int c = 0; c < 3; ++c) {
      // A half float has 10 fraction bits and its least normal exponent is -14: 0.5 has steps of
      // 2^-11, and zero falls back to 2^-24.
      const double step = std::exp2(std::max(std::ilogb(wanted[c]), -14) - 10);
      const double steps = std::abs(actual(i)[c] - wanted[c]) / step;
      if (!(steps <= largest)) largest = steps;
    }
  }
  return largest;
}

TEST(PrePass, DenoisingIsTheFullSumToWithinTwoHalfFloatStepsOnGPUAndCPU) {
  const struct {
    double level, noise, threshold;
    int depth;
    cv::Size size{27, 24};
  } cases[] = {
      {0.02, 0.00006, 0.000064, CV_16F},       {0.1, 0.0001, 0.000064, CV_16F}, {0.002, 0.0001, 0.000064, CV_16F},
      {0.05, 0.002, 0.0025, CV_16F},           {0.5, 0.01, 0.01, CV_16F},       {0.3, 0.01, 0.01, CV_8U},
      {0.05, 0.002, 0.0025, CV_16F, {270, 3}},  // several of the processor's blocks
      {0.05, 0.002, 0.0025, CV_16F, {3, 70}},  {0.5, 0.01, 0, CV_16F}};
  for (const auto& c : cases) {
    cv::Mat picture = noisyPicture(c.size, c.level, c.noise);
    picture.colRange(picture.cols * 2 / 3, picture.cols) +=
        cv::Scalar::all(2 * c.noise);  // a faint edge gives the far taps a common pull
    const cv::Mat source = convertDepth(picture, c.depth);
    const Picture stored = convertDepth(source, CV_32F);
    const auto expected = [&](int x, int y) {
      return c.threshold > 0 ? fullDenoiseSum(stored, x, y, c.threshold) : texel(stored, x, y);
    };
    SCOPED_TRACE(testing::Message() << "level " << c.level << ", threshold " << c.threshold << ", " << c.size);
    // With a threshold of 0 the pass has to return the stored values exactly, so no step is
    // allowed.
    EXPECT_LE(halfStepsFrom(runPass("denoise", "denoisingThreshold", c.threshold, source), expected),
              c.threshold > 0 ? 2 : 0);
    if (c.threshold == 0) continue;
    for (const std::int64_t instructionSet : hwy::SupportedAndGeneratedTargets()) {
      hwy::SetSupportedTargetsForTest(instructionSet);
      EXPECT_LE(halfStepsFrom(convertDepth(denoiseOnCPU(source, c.threshold), CV_32F), expected), 2)
          << hwy::TargetName(instructionSet);
    }
    // The override outlasts the loop; zero hands the choice back to detection before the next
    // case.
    hwy::SetSupportedTargetsForTest(0);
  }
}

TEST(PrePass, SharpeningIsTheFullSumToWithinTwoHalfFloatSteps) {
  const cv::Mat source = convertDepth(noisyPicture({21, 16}, 0.4, 0.03), CV_16F);
  const Picture stored = convertDepth(source, CV_32F);
  const auto expected = [&](int x, int y) { return fullSharpenSum(stored, x, y, 1.5); };
  EXPECT_LE(halfStepsFrom(runPass("sharpen", "sharpeningAmount", 1.5, source), expected), 2);
}

}  // namespace
}  // namespace tonvella::test
