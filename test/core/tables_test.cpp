/*
 * Compares a 3D table, a natural spline and a histogram with results that can be worked out by
 * hand. Each test fills its own object, in the constructor or with a populate call, and then
 * queries it. NaN, infinities and negative weights are among the inputs, since clamping and
 * counting must give defined results for them too.
 */
#include <cmath>

#include "support/testing.h"
#include "tonvella/core/histogram.h"
#include "tonvella/core/lut3d.h"
#include "tonvella/core/spline_curve.h"

namespace tonvella::test {
namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

TEST(LUT3D, IsExactForATrilinearFunctionAndClampsToItsDomain) {
  LUT3D lut(5, 4);
  // The product of the three inputs is linear in each of them taken alone, so trilinear
  // interpolation gives it between the nodes with no error beyond rounding: 0.3 * 2.2 * 2.9 =
  // 1.914.
  lut.populate(
      [](const Vector3& in, std::span<float> node) {
        std::copy(in.begin(), in.end(), node.begin());
        node[3] = static_cast<float>(in[0] * in[1] * in[2]);
      },
      {-1, 0, 2}, {1, 4, 3});
  // Input outside the domain moves to the nearest bound, and NaN to the lower one: (NaN, 1,
  // -infinity) becomes (-1, 1, 2), whose product is -2.
  const std::pair<Vector3, std::vector<double>> cases[] = {{{0.3, 2.2, 2.9}, {0.3, 2.2, 2.9, 1.914}},
                                                           {{1, 4, 3}, {1, 4, 3, 12}},
                                                           {{-7, infinity, 2.5}, {-1, 4, 2.5, -10}},
                                                           {{notANumber, 1, -infinity}, {-1, 1, 2, -2}}};
  for (const auto& [input, expected] : cases) {
    std::vector<double> output(4);
    lut.lookup(input, output);
    EXPECT_THAT(output, AllNear(expected, 1e-6));
  }
  EXPECT_THROW(lut.init(), const char*);
  EXPECT_THROW(LUT3D().cell(0, 0, 0), std::logic_error);
}

TEST(SplineCurve, IsTheNaturalSplineAndLevelOutsideItsPoints) {
  // Solved by hand: the second derivatives at the inner points are -45/16 and 39/16.
  const SplineCurve curve({{0, 0}, {1, 1}, {3, -1}, {4, -0.5}});
  // Halfway along a segment of length h, the spline differs from the chord by -h²/16 times the sum
  // of the second derivatives at its ends. At x = 2, h is 2 and the chord is 0, which leaves -4/16
  // * (-45/16 + 39/16) = 3/32.
  const std::pair<double, double> cases[] = {{-5, 0},      {0.5, 0.5 + 45. / 256},   {1, 1},
                                             {2, 3. / 32}, {3.5, -0.75 - 39. / 256}, {7, -0.5}};
  for (const auto& [x, y] : cases) EXPECT_NEAR(curve.evaluate(x), y, 1e-12) << x;
}

TEST(SplineCurve, FindsTheInverseAndTheSteepPartOfACharacteristicCurve) {
  std::vector<SplineCurve::Point> points;
  for (int i = -20; i <= 20; ++i) points.emplace_back(i / 4.0, std::tanh(i / 4.0));
  const SplineCurve curve(points);
  EXPECT_NEAR(curve.inverseEvaluate(0.5), std::atanh(0.5), 0.003);
  EXPECT_EQ(curve.inverseEvaluate(-2), -5);
  EXPECT_EQ(curve.inverseEvaluate(2), 5);
  // The mean slope is 0.2, which tanh has at ±1.44; the scan moves in steps of 0.1.
  EXPECT_NEAR(curve.firstSteepPoint().first, -1.44, 0.1);
  EXPECT_NEAR(curve.lastSteepPoint().first, 1.44, 0.1);
  // A curve that doesn't rise has no steep part and reports (0, 0), which here isn't even a point
  // on it.
  EXPECT_EQ(SplineCurve({{0, 0.3}, {1, 0.3}}).firstSteepPoint(), SplineCurve::Point(0, 0));
}

TEST(Histogram, CountsOneChannelUnderAMaskOrWeights) {
  const cv::Mat image = (cv::Mat_<cv::Vec2w>(1, 3) << cv::Vec2w(9, 100), cv::Vec2w(9, 1000), cv::Vec2w(9, 65535));
  const Histogram all(image, {}, 1);
  EXPECT_EQ(all.lowerPercentile(0), 32);
  EXPECT_EQ(all.lowerPercentile(0.5), 992);
  EXPECT_EQ(all.upperPercentile(0.001), 65504);
  // In a byte mask 255 and 1 count alike, while floats weigh the pixels and a negative or NaN
  // weight adds nothing. The values 100 and 1000 count as 96 and 992, the multiples of 32 below
  // them.
  EXPECT_EQ(Histogram(image, cv::Mat_<uchar>({1, 3}, {255, 1, 0}), 1).mean(), (96 + 992) / 2);
  EXPECT_EQ(Histogram(image, cv::Mat_<float>({1, 3}, {3, 1, -8}), 1).mean(), (3 * 96 + 992) / 4);
  EXPECT_EQ(Histogram(image, cv::Mat_<float>({1, 3}, {0, notANumber, 0}), 1).mean(), 0);
  EXPECT_THROW(Histogram(cv::Mat_<double>(1, 1, 0.0), {}, 0), const char*);
}

TEST(Histogram, SpansTheFiniteValuesOfAFloatImage) {
  const cv::Mat_<float> image({1, 5}, {0.2F, notANumber, 0.8F, infinity, -infinity});
  for (const cv::Mat& mask : {cv::Mat(), cv::Mat(1, 5, CV_32F, cv::Scalar(1))}) {
    const Histogram histogram(image, mask, 0);
    EXPECT_EQ(histogram.total, mask.empty() ? 2 : 4);
    EXPECT_EQ(histogram.counts.at<float>(1023), histogram.total / 2);
    EXPECT_NEAR(histogram.mean(), 0.5, 1e-6);
  }
}

TEST(Histogram, TheWeightMaskFallsFromCentreToCorner) {
  const cv::Mat_<float> weights = gaussianWeightMask({64, 48}, 1);
  ASSERT_EQ(weights.size(), cv::Size(64, 48));
  // The indices are row, then column. With 64 columns the centre lies at 31.5, between two pixels,
  // so column 48 is 16.5 away from it.
  EXPECT_NEAR(weights(24, 32), 1, 1e-6);
  EXPECT_NEAR(weights(47, 0), 0.01, 1e-6);
  EXPECT_NEAR(weights(24, 48), 0.583, 0.002);  // 16.5 pixels out at sigma 16, after the stretch to 0.01..1
}

}  // namespace
}  // namespace tonvella::test
