/*
 * Builds synthetic light fields, hands each one to Falloff and compares the resulting
 * brightnessMap with the field it was made from. vignette gives the same falloff at whatever size
 * it is asked for, so a large picture can be judged against an expectation drawn at the size of
 * the map. Fields without a usable centre must leave the object empty and disabled and print the
 * rejection warning. The last test calls radialProfile and polyfit directly, on a mask with too
 * few distances and on one with enough.
 */
#include "tonvella/profiles/falloff.h"

#include "spectra.h"
#include "tonvella/core/image_ops.h"

namespace tonvella::test {
namespace {

using namespace profiles;

const std::string rejection = "WARNING: Rejecting falloff image for not having bright center.\n";

Image imageOf(const cv::Mat& pixels, PixelOrder order = PixelOrder::rgb) { return {pixels, ImageFormat(order)}; }

cv::Mat uniform(cv::Size size, double level) { return {size, CV_32FC3, cv::Scalar::all(level)}; }

/// 1 in the middle and 0.7 in the corners.
cv::Mat_<float> vignette(cv::Size size) {
  // Twice the offset from the middle stays a whole number, as the middle of an even side lies
  // between two pixels. At 48 x 32 the pixel in row 16, column 24 is at (1, 1), giving 1 - 0.3 * 2
  // / 3328 = 0.9998. The corner pixel is at (-47, -31) and gets 0.714, since 0.7 belongs to the
  // outer corner of the picture. forEach passes the row first.
  cv::Mat_<float> brightness(size);
  brightness.forEach([size](float& value, const int* position) {
    const double distance = std::hypot(2 * position[1] + 1 - size.width, 2 * position[0] + 1 - size.height);
    value = static_cast<float>(1 - 0.3 * std::pow(distance / std::hypot(size.width, size.height), 2));
  });
  return brightness;
}

cv::Mat merged(const std::vector<cv::Mat>& channels) {
  cv::Mat pixels;
  cv::merge(channels, pixels);
  return pixels;
}

// A NaN can slip through the comparisons of a norm, so the first matrix is checked for finite
// values beforehand. That check is not fatal and the norm is returned in either case.
double largestDifference(const cv::Mat& a, const cv::Mat& b) {
  EXPECT_TRUE(cv::checkRange(a));
  return cv::norm(a, b, cv::NORM_INF);
}

/// Judged where the blurs don't reach the border. They lower this parabola by 0.002 and the median cuts 0.003 off its
/// top.
testing::AssertionResult followsVignette(const cv::Mat& map, const cv::Mat& expected) {
  // Seven pixels go on each side, which leaves 34 x 18 of a 48 x 32 map. The expected matrix has
  // to be larger than 14 both ways.
  const cv::Rect inside(7, 7, expected.cols - 14, expected.rows - 14);
  const double error = largestDifference(map(inside), expected(inside));
  return testing::AssertionResult(error < 0.005) << "off by " << error;
}

TEST(Falloff, MeasuresAVignetteAtEveryDepth) {
  // The factor 0.8 must not show in the map, which is expected to reach 1 in the middle whatever
  // the exposure.
  const cv::Mat grey = vignette({300, 200}) * 0.8;
  for (const int depth : {CV_8U, CV_16U, CV_16F, CV_32F}) {
    for (const std::size_t channels : {1, 3, 4}) {
      // The round brackets matter: they ask for that many copies of grey, all sharing its pixels,
      // which merge only reads.
      const Falloff falloff(imageOf(convertDepth(merged(std::vector(channels, grey)), depth)));
      ASSERT_TRUE(falloff.enabled) << depth << ", " << channels;
      EXPECT_TRUE(followsVignette(falloff.brightnessMap, vignette({48, 32}))) << depth << ", " << channels;
    }
  }
}

TEST(Falloff, CarriesTheFalloffOnBehindTheFilmHolder) {
  // The opening covers columns 8 to 39 and rows 6 to 25, and the rest stays black. A 48 x 32
  // picture keeps its size in the map, so both can be indexed alike.
  const cv::Rect opening(8, 6, 32, 20);
  cv::Mat grey = cv::Mat::zeros(32, 48, CV_32F);
  vignette(grey.size())(opening).copyTo(grey(opening));

  const cv::Mat_<float> map = Falloff(imageOf(grey)).brightnessMap;
  ASSERT_EQ(map.size(), grey.size());
  EXPECT_NEAR(map(16, 24), 1, 0.01);
  // Each step compares a column with its right neighbour, the last one with column 8, the first
  // inside the opening. Strictly rising values rule out a map that merely repeats the edge of the
  // opening.
  for (int column = 0; column < 8; ++column) {
    EXPECT_GT(map(16, column), 0.5) << "the holder is black";
    EXPECT_LT(map(16, column), map(16, column + 1));
  }
}

TEST(Falloff, HoldsTheLevelAroundASpotTooSmallToFit) {
  cv::Mat pixels = uniform({32, 32}, 0);
  pixels(cv::Rect(14, 14, 5, 5)) = cv::Scalar::all(1);
  const cv::Mat_<float> map = Falloff(imageOf(pixels)).brightnessMap;
  ASSERT_FALSE(map.empty());
  // Every pixel has the value of one in the bright region, which lies above one half.
  EXPECT_TRUE(cv::checkRange(map, true, nullptr, 0.5, 1));
}

// With red as the vignette, luminance falls to (0.2126 * 0.7 + 0.0722) / 0.2848 = 0.776 in the
// corners. Red and blue mixed up would give 0.924, far outside the tolerance. The division brings
// the middle to 1, as in the map.
TEST(Falloff, HonoursThePixelOrder) {
  const cv::Mat red = vignette({48, 32});
  const cv::Mat blue = cv::Mat::ones(red.size(), CV_32F);
  const cv::Mat green = cv::Mat::zeros(red.size(), CV_32F);
  const Falloff fromRGB(imageOf(merged({red, green, blue})));
  const Falloff fromBGR(imageOf(merged({blue, green, red}), PixelOrder::bgr));
  const cv::Mat luminance = (0.2126 * red + 0.0722 * blue) / (0.2126 + 0.0722);
  EXPECT_TRUE(followsVignette(fromRGB.brightnessMap, luminance));
  EXPECT_EQ(largestDifference(fromBGR.brightnessMap, fromRGB.brightnessMap), 0);
}

// The short side of the map is 32 and the long side follows the picture, so 601 x 400 gives 48 x
// 32. If the long side would pass 512 it is held there and the short side shrinks instead: 4000 x
// 100 gives 512 x 12.8, rounded to 13. No side drops below 1, even for 100000 x 1.
TEST(Falloff, MapsUniformFieldsOfAnyShapeToOne) {
  const std::vector<std::pair<cv::Size, cv::Size>> sizes{{{1, 1}, {32, 32}},      {{2, 3}, {32, 48}},
                                                         {{601, 400}, {48, 32}},  {{4000, 100}, {512, 13}},
                                                         {{100000, 1}, {512, 1}}, {{3, 50000}, {1, 512}}};
  for (const auto& [picture, map] : sizes) {
    const Falloff falloff(imageOf(uniform(picture, 40)));
    ASSERT_EQ(falloff.brightnessMap.size(), map) << picture;
    EXPECT_LT(largestDifference(falloff.brightnessMap, cv::Mat::ones(map, CV_32F)), 1e-3) << picture;
  }
}

TEST(Falloff, TakesPixelsThatAreNotNumbersForDust) {
  // The map is ten times smaller than the picture each way, so a plain mean over a block with one
  // such pixel would itself be NaN or infinite.
  cv::Mat pixels = uniform({320, 320}, 1);
  pixels.at<cv::Vec3f>(160, 160) = cv::Vec3d::all(notANumber);
  pixels.at<cv::Vec3f>(150, 160) = cv::Vec3d::all(infinity);
  EXPECT_LT(largestDifference(Falloff(imageOf(pixels)).brightnessMap, cv::Mat::ones(32, 32, CV_32F)), 1e-3);
}

TEST(Falloff, RejectsFieldsWithoutABrightCentre) {
  // Three pixels across is too little, while the spot of five pixels in the test above still
  // yields a map.
  cv::Mat speck = uniform({32, 32}, 0);
  speck(cv::Rect(15, 15, 3, 3)) = cv::Scalar::all(1);
  const std::vector<std::pair<const char*, Image>> fields{{"bright corners", imageOf(1.3 - vignette({48, 32}))},
                                                          {"empty", {}},
                                                          {"black", imageOf(uniform({48, 32}, 0))},
                                                          {"negative", imageOf(uniform({48, 32}, -1))},
                                                          {"not a number", imageOf(uniform({48, 32}, notANumber))},
                                                          {"no calibration", {uniform({48, 32}, 1), {}}},
                                                          {"a speck", imageOf(speck)}};
  for (const auto& field : fields) {
    // A fresh object for each field keeps an earlier result from passing for this one. The
    // rejection comes as a printed warning and an empty object, not as an exception.
    Falloff falloff;
    EXPECT_THAT(printedBy([&] { falloff = Falloff(field.second); }), testing::EndsWith(rejection)) << field.first;
    EXPECT_TRUE(falloff.isEmpty() && !falloff.enabled) << field.first;
  }
}

TEST(Falloff, NeedsItsMapToBeRead) {
  const Falloff falloff(imageOf(vignette({48, 32})));
  Falloff read;
  // Enabling is refused as long as there is no map to apply.
  EXPECT_FALSE(read.applyProperties({{"enabled", true}}));
  EXPECT_FALSE(read.enabled);

  EXPECT_TRUE(read.deserialize(falloff.serialize()));
  EXPECT_TRUE(read.enabled);
  EXPECT_EQ(largestDifference(read.brightnessMap, falloff.brightnessMap), 0);

  // Reading an empty falloff over a full one clears the map and switches it off.
  EXPECT_TRUE(read.deserialize(Falloff().serialize()));
  EXPECT_TRUE(read.isEmpty() && !read.enabled);
}

TEST(RadialProfile, FitsAQuadraticGivenThreeDistances) {
  const cv::Mat image = vignette({48, 32});
  const cv::Point2d centre(23.5, 15.5);
  cv::Mat mask = cv::Mat::zeros(image.size(), CV_8U);
  // Columns 23, 24 and 25 give only two distances, because 23 and 24 both lie half a pixel from
  // the centre column. A quadratic needs three.
  mask(cv::Rect(23, 15, 3, 1)) = 255;
  EXPECT_THAT(radialProfile(image, mask, centre), IsEmpty());
  mask.row(15) = 255;
  // The coefficients run from the constant to the square, with distance measured in half
  // diagonals, which is how vignette is defined.
  EXPECT_THAT(radialProfile(image, mask, centre), AllNear({1, 0, -0.3}, 1e-5));
  // A negative centre stands for half the width and height, here (24, 16).
  EXPECT_EQ(radialProfile(image, mask, {-1, -1}), radialProfile(image, mask, {24, 16}));
  EXPECT_THROW(polyfit({1, 2}, {1, 2}, 2), std::logic_error);
}

}  // namespace
}  // namespace tonvella::test
