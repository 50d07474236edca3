/*
 * Checks that saveImage writes pictures to disk and encodeImage turns them into bytes in memory,
 * both judged by their results. Expected JPEG and TIFF bytes come from OpenCV's own encoder,
 * called with the settings the tests demand, while depth conversion and OpenEXR are checked by
 * decoding again. Refusals and failures are checked through the return value, the printed text and
 * what is left in a temporary folder.
 */
#include "tonvella/imageio/image_writer.h"

#include <cmath>

#include <opencv2/imgcodecs.hpp>

#include "pixels.h"
#include "support/testing.h"
#include "tonvella/core/files.h"

namespace tonvella::test {
namespace {

Image noise() {
  Image image{cv::Mat(32, 32, CV_8UC3), {}};
  // The upper bound is exclusive, so samples span 0 to 255. Each call draws new noise, so a test
  // that compares encodings must keep one image.
  cv::randu(image.mat, 0, 256);
  return image;
}

std::vector<std::uint8_t> encodedByOpenCV(const std::string& extension, const cv::Mat& pixels,
                                          const std::vector<int>& parameters) {
  std::vector<std::uint8_t> bytes;
  cv::imencode(extension, pixels, bytes, parameters);
  return bytes;
}

TEST(SaveImage, BringsEveryDepthToTheRequestedOne) {
  // Going from 8 to 16 bits multiplies by 256, so 255 becomes 65280, not 65535. Going back divides
  // and rounds: 51400 / 256 = 200.8 gives 201, and 65535 / 256 would round to 256 but saturates at
  // 255. Floats count 1 as full scale and are clipped, with NaN stored as 0.
  const struct {
    cv::Scalar colour;
    int type;
    int bitDepth;
    std::vector<double> stored;
  } cases[] = {
      {{0, 1, 255}, CV_8UC3, 8, {0, 1, 255}},
      {{0, 1, 255}, CV_8UC3, 16, {0, 256, 65280}},
      {{1000, 51400, 65535}, CV_16UC3, 8, {4, 201, 255}},
      {{12345}, CV_16UC1, 16, {12345}},
      {{0.5, 1.2, -1}, CV_32FC3, 8, {128, 255, 0}},
      {{INFINITY, -INFINITY, NAN}, CV_32FC3, 8, {255, 0, 0}},
      {{0.25, 65504, INFINITY}, CV_16FC3, 16, {16384, 65535, 65535}},
  };
  const TemporaryFolder folder;
  const std::string path = folder / "négatif 写真.tif";
  for (const auto& [colour, type, bitDepth, stored] : cases) {
    ASSERT_TRUE(saveImage({flat({3, 2}, type, colour), {}}, path, bitDepth));
    // Without IMREAD_UNCHANGED OpenCV would return 8-bit BGR, hiding the depth and the single
    // channel under test.
    const cv::Mat pixels = cv::imread(path, cv::IMREAD_UNCHANGED);
    EXPECT_EQ(pixels.elemSize1() * 8, bitDepth);
    EXPECT_EQ(samplesAt(pixels, 2, 1), stored);
  }
}

TEST(SaveImage, WritesJPEGAtQuality95AndTIFFWithLZW) {
  const TemporaryFolder folder;
  const Image image = noise();
  ASSERT_TRUE(saveImage(image, folder / "a.jpeg", 8) && saveImage(image, folder / "a.tiff", 8));
  EXPECT_EQ(readFile(folder / "a.jpeg"), asChars(encodedByOpenCV(".jpg", image.mat, {cv::IMWRITE_JPEG_QUALITY, 95})));
  EXPECT_EQ(readFile(folder / "a.tiff"),
            asChars(encodedByOpenCV(".tif", image.mat, {cv::IMWRITE_TIFF_COMPRESSION, 5})));
}

TEST(SaveImage, RefusesOtherKindsAndDepths) {
  const TemporaryFolder folder;
  // Returns what was printed, so a caller can tell a silent refusal from an explained one.
  const auto refusal = [&](const std::string& name, int bitDepth) {
    return printedBy([&] { EXPECT_FALSE(saveImage(noise(), folder / name, bitDepth)) << name; });
  };
  for (const char* name : {"a.JPG", "a.png", "a.dng", "jpg"}) EXPECT_EQ(refusal(name, 8), "");
  EXPECT_EQ(refusal("a.tif", 12), "Unsupported bit depth 12\n");
  EXPECT_EQ(refusal("a.jpg", 16), "Unsupported bit depth for JPEG: 16\n");
  EXPECT_THAT(folder.names(), IsEmpty());
}

TEST(SaveImage, AFailureIsReportedAndLeavesTheOldFile) {
  const TemporaryFolder folder;
  const std::string path = folder / "print.tif";
  replaceFile(path, "old");

  EXPECT_THAT(printedBy([&] { EXPECT_FALSE(saveImage({}, path, 16)); }), HasSubstr("empty"));
  EXPECT_THAT(printedBy([&] { EXPECT_FALSE(saveImage(noise(), folder / "missing/print.tif", 8)); }),
              HasSubstr("No such file or directory"));
  EXPECT_THAT(printedBy([&] {
                // The noise holds 3072 bytes of samples, which LZW can't squeeze into 1000. The
                // limit ends with the lambda, before the old file is read back.
                const FullDisk disk(1000);
                EXPECT_FALSE(saveImage(noise(), path, 8));
              }),
              HasSubstr("File too large"));
  EXPECT_EQ(readFile(path), "old");
  EXPECT_THAT(folder.names(), ElementsAre("print.tif"));
}

TEST(EncodeImage, MakesAJPEGOfQuality90FromAnyDepthAndOrder) {
  // One colour in four forms: 102 * 256 in 16 bits and 0.4 in half floats both come to 102, and
  // out-of-range floats clip to 255 and 0.
  const Image orange[] = {{flat({8, 8}, CV_8UC3, {0, 102, 255}), ImageFormat(PixelOrder::bgr)},
                          {flat({8, 8}, CV_8UC3, {255, 102, 0}), {}},
                          {flat({8, 8}, CV_16UC3, {65535, 102 * 256, 0}), {}},
                          {flat({8, 8}, CV_16FC4, {INFINITY, 0.4, -1, 1}), {}}};
  const auto expected = encodedByOpenCV(".jpg", orange[0].mat, {cv::IMWRITE_JPEG_QUALITY, 90});
  for (const Image& image : orange) EXPECT_EQ(encodeImage(image, ImageFileFormat::jpeg, {}), expected);
  // Copies of a cv::Mat share their pixels, so reordering channels in place would alter even a
  // const image.
  EXPECT_THAT(samplesAt(orange[1].mat, 0, 0), ElementsAre(255, 102, 0)) << "the source must stay as it was";

  EXPECT_THAT(encodeImage({flat({8, 8}, CV_8UC1, 9), {}}, ImageFileFormat::jpeg, {}), Not(IsEmpty()));
  EXPECT_THAT(encodeImage({}, ImageFileFormat::jpeg, {}), IsEmpty());
}

TEST(EncodeImage, MakesOpenEXROrWarns) {
  const Image image{flat({2, 2}, CV_32FC3, {1, 2, 3}), ImageFormat(PixelOrder::rgb)};
  const Image decoded = readEXRFromMemory(asChars(encodeImage(image, ImageFileFormat::exr, EXRMode::piz)));
  // The fourth sample is an opaque alpha, absent from the three-channel source.
  EXPECT_THAT(samplesAt(decoded.mat, 1, 1), ElementsAre(1, 2, 3, 1));

  const Image doubles{flat({2, 2}, CV_64FC3, 1), {}};
  EXPECT_EQ(printedBy([&] { EXPECT_THAT(encodeImage(doubles, ImageFileFormat::exr, EXRMode::piz), IsEmpty()); }),
            "Warning, couldn't save image to OpenEXR buffer: Can't convert supplied mat to CV_16F\n");
  EXPECT_THAT(encodeImage({}, ImageFileFormat::exr, EXRMode::lumaChroma), IsEmpty());
}

}  // namespace
}  // namespace tonvella::test
