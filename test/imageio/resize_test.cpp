/*
 * Checks the size, samples and format that resizeToLongSide() returns for a limit on the longer
 * side.
 */
#include "tonvella/imageio/resize.h"

#include <opencv2/imgproc.hpp>

#include "pixels.h"
#include "support/testing.h"

namespace tonvella::test {
namespace {

TEST(ResizeToLongSide, ShrinksButNeverEnlargesAndKeepsAPixel) {
  // With a limit of 30, 41 x 90 becomes 14 x 30, as 41 / 3 = 13.7 is rounded. The short side of
  // 900 x 1 would round to 0 and is kept at 1.
  const std::pair<cv::Size, cv::Size> cases[] = {{{60, 40}, {30, 20}}, {{41, 90}, {14, 30}}, {{30, 7}, {30, 7}},
                                                 {{8, 5}, {8, 5}},     {{900, 1}, {30, 1}},  {{3, 900}, {1, 30}}};
  for (const auto& [from, to] : cases) {
    for (const int interpolation : {cv::INTER_AREA, cv::INTER_LANCZOS4}) {
      const Image source{flat(from, CV_16UC3, {100, 2000, 30000}), ImageFormat(PixelOrder::bgr)};
      const Image result = resizeToLongSide(source, 30, interpolation);
      ASSERT_EQ(result.mat.size(), to);
      EXPECT_THAT(samplesAt(result.mat, 0, 0), ElementsAre(100, 2000, 30000));
      EXPECT_EQ(result.format.toJson(), source.format.toJson());
    }
  }
  EXPECT_TRUE(resizeToLongSide({}, 30, cv::INTER_AREA).mat.empty());
}

TEST(ResizeToLongSide, AveragesHalfFloatsWithoutClipping) {
  const Image source{flat({4, 2}, CV_16FC4, {1, 0, -2, 1}), {}};
  // Each result pixel averages two of both rows: (1 + 7) / 2 = 4 and (-2 + 0) / 2 = -1, values
  // that clipping to 0..1 would lose.
  flat({4, 1}, CV_16FC4, {7, 1, 0, 1}).copyTo(source.mat.row(1));
  const cv::Mat result = resizeToLongSide(source, 2, cv::INTER_AREA).mat;
  EXPECT_EQ(result.type(), CV_16FC4);
  EXPECT_THAT(samplesAt(result, 1, 0), ElementsAre(4, 0.5, -1, 1));
}

}  // namespace
}  // namespace tonvella::test
