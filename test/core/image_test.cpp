/*
 * Checks the colour records of an image and the operations on its pixels. One group follows a
 * camera's matrices through chaining, white balance and interpolation, and one test holds declared
 * sizes to the bytes behind them. The rest send small matrices through conversion, sharpening and
 * shrinking, and pin down truncation, saturation, refused pixels and squares cut off by the edge.
 */
#include "tonvella/core/image.h"

#include "support/testing.h"
#include "tonvella/core/image_ops.h"
#include "tonvella/core/transform_mat.h"

namespace tonvella::test {
namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();
const Matrix3 camera{0.67, -0.06, -0.10, -0.43, 1.24, 0.21, -0.08, 0.22, 0.57};

TEST(ColorSpaceRecord, ChainsBalanceCalibrationAndColourMatrix) {
  ColorSpaceRecord record = makeColorSpaceRecord(camera, d50WhiteXY);
  record.ab[0][0] = 2;
  record.cc[0][1] = 1;
  // Row 0 of `cc` is now (1, 1, 0), which adds the first two rows of `camera`: 0.67 - 0.43, then
  // doubled by `ab`.
  EXPECT_DOUBLE_EQ(record.xyzToCameraMatrix()[0], 2 * (0.67 - 0.43));
  // An emptied `cc` counts as the identity, not as zeros.
  record.cc = {};
  EXPECT_DOUBLE_EQ(record.xyzToCameraMatrix()[0], 2 * 0.67);
}

TEST(ColorSpaceRecord, WhiteBalanceTakesTheTargetWhiteToTheIlluminant) {
  const ColorSpaceRecord record = makeColorSpaceRecord(camera, d50WhiteXY);
  const Chromaticity tungsten = xyFromTemperature(2856, 0);
  const Vector3 response = multiplyMatrix3Vector(camera, xyToXYZ(tungsten));
  const Matrix3 scaled = record.whiteBalancedCameraToXYZMatrix(tungsten);
  const Matrix3 adapted = record.whiteBalancedCameraToXYZMatrix(tungsten, bradfordConeMatrix);
  EXPECT_THAT(multiplyMatrix3Vector(scaled, response), AllNear(xyToXYZ(d65WhiteXY), 1e-12));
  EXPECT_THAT(multiplyMatrix3Vector(adapted, response), AllNear(xyToXYZ(d65WhiteXY), 1e-12));
  // Only scaling keeps the camera's channels apart.
  EXPECT_NEAR(multiplyMatrix3(camera, scaled)[1], 0, 1e-12);
  EXPECT_GT(std::abs(multiplyMatrix3(camera, adapted)[1]), 0.01);
}

TEST(ImageFormat, BlendsItsFirstTwoRecordsInReciprocalTemperature) {
  ImageFormat format;
  for (const double kelvin : {2500, 5000, 9000}) {
    format.colorSpaceRecords.push_back({.illuminant = xyFromTemperature(kelvin, 0), .cm = {{{kelvin, 0, 0}}}});
  }
  // 4000 K is 250 in reciprocal megakelvins, between 400 (2500 K) and 200 (5000 K): a quarter of
  // the first record and three quarters of the second give 4375. Outside the pair the nearer of
  // the two counts alone, and the third record plays no part even at its own 9000 K.
  for (const auto& [target, expected] : {std::pair{2000., 2500.}, {1e6 / 250, 4375.}, {9000., 5000.}}) {
    EXPECT_NEAR(format.interpolatedColorSpaceRecord(xyFromTemperature(target, 0)).cm[0][0], expected, 1);
  }
}

TEST(ImageSize, HoldsPixelsToTheirBytesAtTheFirmerOfTwoFloors) {
  const cv::Size2l side4096(4096, 4096);
  const auto passes = [&](std::uint64_t bytes, double pixelsPerByte) {
    try {
      return checkedImageSize("image", side4096, bytes, pixelsPerByte) == cv::Size(4096, 4096);
    } catch (const std::runtime_error&) {
      return false;
    }
  };
  EXPECT_TRUE(passes(4096, maxPixelsPerFileByte));
  EXPECT_FALSE(passes(4095, maxPixelsPerFileByte));
  EXPECT_FALSE(passes(4095, 1e9));  // a format's own floor never loosens the common one
  // 4096 * 4096 / 172 is 97541.95, cut to 97541: one byte more is enough for the pixels, one byte
  // fewer isn't.
  EXPECT_TRUE(passes(4096 * 4096 / 172 + 1, 172));
  EXPECT_FALSE(passes(4096 * 4096 / 172 - 1, 172));
  EXPECT_THAT(
      [] {
        checkedImageSize("tile", {100, 100}, 1, 100);
      },
      ThrowsMessage<std::runtime_error>("The tile declares 100 x 100 pixels, more than its 1 bytes of pixels "
                                        "could hold"));
}

TEST(ImageOps, SRGBEncodingTruncatesIntegers) {
  cv::Mat_<uchar> bytes = (cv::Mat_<uchar>(1, 5) << 0, 1, 2, 254, 255);
  cv::Mat_<ushort> words = (cv::Mat_<ushort>(1, 2) << 1, 65535);
  cv::Mat_<float> floats = (cv::Mat_<float>(1, 2) << -0.5F, 2);
  // Each `mat` is a header that shares its pixels with the matrix it came from, so converting it
  // in place changes `bytes`, `words` and `floats`.
  for (cv::Mat mat : std::initializer_list<cv::Mat>{bytes, words, floats}) linearToSRGB(mat);
  // 1 encodes to about 12.7 and is cut to 12, where rounding would give 13.
  EXPECT_THAT(std::vector<uchar>(bytes), ElementsAre(0, 12, 21, 254, 254));
  EXPECT_THAT(std::vector<ushort>(words), ElementsAre(12, 65534));
  EXPECT_THAT(std::vector<float>(floats), AllNear({0, 1.35326}, 1e-5));
}

TEST(ImageOps, ConversionToIntegersSaturates) {
  // 65504 is the largest finite half float. 0.5 * 65535 = 32767.5 is rounded up here, not cut, and
  // NaN becomes 0.
  const cv::Mat floats = (cv::Mat_<float>(1, 6) << infinity, 65504, 0.5F, -1, -infinity, std::nanf(""));
  for (const cv::Mat& pixels : {floats, convertDepth(floats, CV_16F)}) {
    EXPECT_THAT(std::vector<ushort>(convertDepth(pixels, CV_16U)), ElementsAre(65535, 65535, 32768, 0, 0, 0));
  }
}

TEST(ImageOps, TransformScalesSamplesAndSkipsRefusedPixels) {
  // As floats the samples are 1 and 13107 / 65535 = 0.2, which add up to 1.2; column 1 is refused
  // and keeps its -1.
  const cv::Mat source(1, 2, CV_16UC2, cv::Scalar(65535, 13107));
  cv::Mat dest(1, 2, CV_32F, cv::Scalar(-1));
  transformMat<ushort, float>(source, dest, [](int, int column, auto& in, auto& out) {
    out[0] = in[0] + in[1];
    return column == 0;
  });
  EXPECT_THAT(std::vector<float>(dest), AllNear({1.2, -1}, 1e-6));
}

TEST(ImageOps, UnsharpMaskOvershootsAtAnEdgeAndLumaOnlySparesColour) {
  for (const bool lumaOnly : {false, true}) {
    Image image{cv::Mat(8, 32, CV_8UC3, cv::Scalar(100, 100, 100)), {}};
    image.mat.colRange(16, 32) = cv::Scalar(100, 160, 100);
    unsharpMask(image, 2, 1, lumaOnly);
    // The last column before the edge, where green is pushed below its 100. With luma only the
    // channels move together; otherwise channel 0, flat across the edge, stays as it was.
    const auto beside = image.mat.at<cv::Vec3b>(4, 15);
    EXPECT_EQ(image.mat.at<cv::Vec3b>(4, 2), cv::Vec3b(100, 100, 100));
    EXPECT_LT(beside[1], 95);
    EXPECT_EQ(beside[0], lumaOnly ? beside[1] : 100);
  }
}

TEST(ShrinkingPicture, AveragesSquaresWhateverTheChannelsTheBandsAndTheEdges) {
  for (const int channels : {1, 2, 3, 4}) {
    cv::Mat pixels(23, 17, CV_16UC(channels));
    cv::randu(pixels, 0, 65536);
    for (const int factor : {1, 4, 5}) {
      // Bands of 3 rows end inside squares of 4 or 5, so sums must carry over from one `add` to
      // the next.
      for (const int band : {1, 3, 23}) {
        SCOPED_TRACE(testing::PrintToString(std::tuple(channels, factor, band)));
        ShrinkingPicture shrinking(pixels.size(), pixels.type(), factor);
        for (int top = 0; top < pixels.rows; top += band) shrinking.add(pixels.rowRange(top, std::min(top + band, 23)));
        const cv::Mat shrunk = shrinking.result();
        ASSERT_EQ(shrunk.size(), cv::Size((17 + factor - 1) / factor, (23 + factor - 1) / factor));
        for (int y = 0; y < shrunk.rows; ++y) {
          for (int x = 0; x < shrunk.cols; ++x) {
            // Squares at the right and bottom average only the pixels that exist: with factor 5
            // the last column of squares is 2 pixels wide, as 17 = 3 * 5 + 2.
            const cv::Rect square = cv::Rect(x * factor, y * factor, factor, factor) & cv::Rect({}, pixels.size());
            const cv::Scalar mean = cv::mean(pixels(square));
            const std::uint16_t* pixel = shrunk.ptr<std::uint16_t>(y) + x * channels;
            for (int c = 0; c < channels; ++c) EXPECT_NEAR(pixel[c], mean[c], 0.5);
          }
        }
      }
    }
  }
}

TEST(ShrinkingPicture, KeepsHalfFloatsBeyondFullScale) {
  ShrinkingPicture shrinking({4, 2}, CV_16FC1, 2);
  // The left square holds 1000, 3000, -1 and 1, mean 1000; the right one holds 0.5 and 0.25 twice,
  // mean 0.375. Clipping at full scale would lose the first.
  shrinking.add(convertDepth(cv::Mat_<float>({2, 4}, {1000, 3000, 0.5, 0.25, -1, 1, 0.5, 0.25}), CV_16F));
  EXPECT_THAT(std::vector<float>(convertDepth(shrinking.result(), CV_32F)), ElementsAre(1000, 0.375));
}

}  // namespace
}  // namespace tonvella::test
