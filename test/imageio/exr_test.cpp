#include "tonvella/imageio/exr.h"

#include <cmath>

#include <ImfChannelList.h>
#include <ImfRgbaFile.h>
#include <ImfStandardAttributes.h>
#include <ImfStdIO.h>
#include <ImfTileDescriptionAttribute.h>
#include <ImfVersion.h>
#include <ImfXdr.h>
#include <opencv2/imgproc.hpp>

#include "pixels.h"
#include "support/testing.h"
#include "tonvella/core/image_ops.h"

namespace tonvella::test {
namespace {

/// Of a Canon EOS 5D Mark II under D65. As with most cameras, its blue primary has a negative luminance.
constexpr Matrix3 cameraMatrix{0.4716, 0.0603, -0.0830, -0.7798, 1.5474, 0.2480, -0.1496, 0.1937, 0.6651};

ImageFormat cameraFormat(const Matrix3& xyzToCamera) {
  ImageFormat format;
  format.colorSpaceRecords = {makeColorSpaceRecord(xyzToCamera, d65WhiteXY)};
  return format;
}

Image roundTrip(const Image& image, EXRMode mode) { return readEXRFromMemory(writeEXRToMemory(image, mode)); }

template <class Function>
auto inspect(const std::string& bytes, const Function& function) {
  Imf::StdISStream stream;
  stream.str(bytes);
  return function(Imf::RgbaInputFile(stream));
}

/// The lossy modes are good to a few per cent.
auto IsRoughly(const cv::Scalar& rgb) {
  const auto near = [](double value) { return testing::DoubleNear(value, 0.05 * value + 0.005); };
  return ElementsAre(near(rgb[0]), near(rgb[1]), near(rgb[2]), 1);
}

/// A file that ends after its headers and a few zeros.
std::string headersOnly(const std::vector<Imf::Header>& headers) {
  const bool multiPart = headers.size() > 1;
  const bool tiled = headers[0].hasTileDescription();
  Imf::StdOSStream stream;
  Imf::Xdr::write<Imf::StreamIO>(stream, Imf::MAGIC);
  Imf::Xdr::write<Imf::StreamIO>(stream, 2 | (multiPart ? Imf::MULTI_PART_FILE_FLAG : tiled ? Imf::TILED_FLAG : 0));
  for (const Imf::Header& header : headers) header.writeTo(stream, tiled);
  return stream.str() + std::string(64, '\0');
}

Imf::Header tiledHeader(int width, int height, unsigned tileWidth, unsigned tileHeight) {
  Imf::Header header(width, height);
  header.setTileDescription({tileWidth, tileHeight});
  return header;
}

Imf::Header withChannel(Imf::Header header, int sampling = 1) {
  header.channels().insert("Y", Imf::Channel(Imf::HALF, sampling, sampling));
  return header;
}

TEST(EXR, StoresEveryDepthAndOrderAsRGBHalfFloats) {
  const struct {
    int type;
    PixelOrder order;
    cv::Scalar colour;
    std::vector<double> read;
  } cases[] = {
      {CV_8UC3, PixelOrder::rgb, {255, 51, 0}, {1, 0.2, 0, 1}},
      {CV_16UC3, PixelOrder::bgr, {65535, 13107, 0}, {0, 0.2, 1, 1}},
      {CV_32FC1, PixelOrder::rgb, {2.5}, {2.5, 2.5, 2.5, 1}},
      {CV_16FC1, PixelOrder::rgb, {0.5}, {0.5, 0.5, 0.5, 1}},
      {CV_16FC4, PixelOrder::bgr, {-1, 2, 65504, 0.5}, {65504, 2, -1, 1}},
  };
  for (const auto& [type, order, colour, read] : cases) {
    const cv::Mat surround = flat({9, 9}, type, cv::Scalar::all(7));
    const cv::Mat view = surround({1, 2, 5, 3});
    flat(view.size(), type, colour).copyTo(view);

    const Image image = roundTrip({view, ImageFormat(order)}, EXRMode::piz);
    ASSERT_EQ(image.mat.type(), CV_16FC4);
    ASSERT_EQ(image.mat.size(), view.size());
    EXPECT_THAT(samplesAt(image.mat, 4, 2), AllNear(read, 1e-4));
    EXPECT_EQ(image.format.pixelOrder, PixelOrder::rgb);
    EXPECT_EQ(image.format.colorSpace, ColorSpace::RAW);
  }
  EXPECT_THROW(writeEXRToMemory({flat({2, 2}, CV_8UC2, 0), {}}, EXRMode::piz), std::logic_error);
}

TEST(EXR, EachModeHasItsCompressionAndChannels) {
  const Image image{flat({16, 16}, CV_32FC3, {0.6, 0.3, 0.1}), cameraFormat(cameraMatrix)};
  const std::tuple<EXRMode, Imf::Compression, Imf::RgbaChannels> cases[] = {
      {EXRMode::piz, Imf::PIZ_COMPRESSION, Imf::WRITE_RGB},
      {EXRMode::dwab, Imf::DWAB_COMPRESSION, Imf::WRITE_RGB},
      {EXRMode::lumaChroma, Imf::DWAB_COMPRESSION, Imf::WRITE_YC}};
  for (const auto& [mode, compression, channels] : cases) {
    const std::string bytes = writeEXRToMemory(image, mode);
    const Imf::Header header = inspect(bytes, [](const auto& file) { return file.header(); });
    EXPECT_EQ(header.compression(), compression);
    EXPECT_EQ(header.typedAttribute<Imf::FloatAttribute>("dwaCompressionLevel").value(), 120);
    EXPECT_EQ(inspect(bytes, [](const auto& file) { return file.channels(); }), channels);
    EXPECT_THAT(samplesAt(readEXRFromMemory(bytes).mat, 8, 8), IsRoughly({0.6, 0.3, 0.1}));
  }
}

TEST(EXR, CarriesTheColourSpaceUpToItsBrightness) {
  const Image image = roundTrip({flat({2, 2}, CV_8UC3, 0), cameraFormat(cameraMatrix)}, EXRMode::piz);
  ASSERT_EQ(image.format.colorSpaceRecords.size(), 1);

  const double whiteLuminance = multiplyMatrix3Vector(invertMatrix3(cameraMatrix), {1, 1, 1})[1];
  const Matrix3 expected =
      multiplyMatrix3(cameraMatrix, diagonalMatrix3({whiteLuminance, whiteLuminance, whiteLuminance}));
  EXPECT_THAT(image.format.colorSpaceRecords[0].xyzToCameraMatrix(), AllNear(expected, 1e-5));
}

TEST(EXR, ReadsAnOffsetWindowAndTakesMissingOrUselessChromaticitiesForRec709) {
  const TemporaryFolder folder;
  const std::string path = folder / "fenêtre.exr";
  const Imath::Box2i window({-30, 1'000'000}, {-29, 1'000'001});
  const Imf::Rgba pixels[] = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 5, 6, 0.5}};

  Imf::Header plain(100, 100, window);
  Imf::Header degenerate = plain;
  Imf::addChromaticities(degenerate, {{0, 0}, {0, 0}, {0, 0}, {0, 0}});
  for (const Imf::Header& header : {plain, degenerate}) {
    {
      Imf::RgbaOutputFile file(path.c_str(), header);
      file.setFrameBuffer(Imf::ComputeBasePointer(pixels, window), 1, 2);
      file.writePixels(2);
    }
    const Image image = readEXR(path);
    ASSERT_EQ(image.mat.size(), cv::Size(2, 2));
    EXPECT_THAT(samplesAt(image.mat, 1, 1), ElementsAre(4, 5, 6, 0.5));
    EXPECT_THAT(image.format.colorSpaceRecords.at(0).xyzToCameraMatrix(), AllNear(xyzToLinearSRGBMatrix, 1e-5));
  }
}

TEST(EXRPreview, HasEvenSidesOrASideOfOneAndKeepsMemoryOrder) {
  const std::pair<cv::Size, cv::Size> cases[] = {
      {{11, 7}, {10, 6}}, {{2, 2}, {2, 2}}, {{9, 1}, {8, 1}}, {{1, 8}, {1, 8}}, {{1, 1}, {1, 1}}};
  for (const auto& [from, to] : cases) {
    const Image image{flat(from, CV_8UC3, {51, 102, 204}), ImageFormat(PixelOrder::bgr)};
    const cv::Mat preview = roundTrip(image, EXRMode::lumaChroma).mat;
    ASSERT_EQ(preview.size(), to);
    EXPECT_THAT(samplesAt(preview, 0, 0), IsRoughly({0.2, 0.4, 0.8})) << from;
  }
}

TEST(EXRPreview, KeepsChannelValuesWhateverTheRecord) {
  const Matrix3 greenWithoutLuminance = invertMatrix3({0.4, 0.3, 0.2, 0.6, 1e-4, 0.4, 0, 0.1, 0.9});
  const ImageFormat formats[] = {cameraFormat(cameraMatrix),
                                 cameraFormat(greenWithoutLuminance),
                                 cameraFormat(identityMatrix3),
                                 cameraFormat({1, 1, 1, 1, 1, 1, 1, 1, 1}),
                                 cameraFormat({NAN, 0, 0, 0, 1, 0, 0, 0, 1}),
                                 ImageFormat()};
  for (const ImageFormat& format : formats) {
    for (const cv::Scalar& colour : {cv::Scalar(0.6, 0.3, 0.1), cv::Scalar(0.01, 0.02, 0.8)}) {
      const Image preview = roundTrip({flat({8, 8}, CV_32FC3, colour), format}, EXRMode::lumaChroma);
      EXPECT_THAT(samplesAt(preview.mat, 4, 4), IsRoughly(colour)) << format.toJson();
    }
  }
}

TEST(EXRPreview, InfinityStaysBrightAndNaNTurnsBlack) {
  for (const EXRMode mode : {EXRMode::dwab, EXRMode::lumaChroma}) {
    cv::Mat3f pixels(16, 16, cv::Vec3f::all(0.5));
    pixels({0, 0, 5, 5}) = cv::Vec3f::all(INFINITY);
    pixels({8, 8, 8, 8}) = cv::Vec3f::all(NAN);
    const cv::Mat stored = convertDepth(roundTrip({pixels, {}}, mode).mat, CV_32F);
    EXPECT_TRUE(cv::checkRange(stored));
    EXPECT_GT(samplesAt(stored, 2, 2)[1], 1000);
    EXPECT_THAT(samplesAt(stored, 12, 2), IsRoughly({0.5, 0.5, 0.5}));
    EXPECT_THAT(samplesAt(stored, 12, 12), IsRoughly({0, 0, 0}));
  }
}

TEST(EXR, RefusesAbsurdClaimsBeforeAllocating) {
  std::string hugeAttribute = headersOnly({Imf::Header(1, 1)});
  hugeAttribute.insert(8, std::string("owner\0string\0\xff\xff\xff\x7f", 17));

  const std::pair<std::string, const char*> cases[] = {
      {headersOnly({Imf::Header(32768, 32769)}), "image size 32768 x 32769"},
      {headersOnly({Imf::Header(1, 1 << 29)}), "image size"},
      {headersOnly({Imf::Header(8, 8), Imf::Header(65536, 65536)}), "image size 65536"},
      {headersOnly({tiledHeader(8, 8, 30000, 30000)}), "tile size"},
      {headersOnly({tiledHeader(8, 8, 0, 8)}), "tile size"},
      {headersOnly({tiledHeader(1000, 1000, 1, 1)}), "tile size"},
      {headersOnly({withChannel(Imf::Header(30000, 30000))}), "table of chunks is larger than the file"},
      {hugeAttribute, "larger than its file"},
  };
  for (const auto& claim : cases) {
    EXPECT_THAT([&] { readEXRFromMemory(claim.first); }, ThrowsMessage<std::exception>(HasSubstr(claim.second)));
  }
}

TEST(EXR, ShrinksABandAtATimeAndRefusesAPictureLongerThanAsked) {
  cv::Mat pixels(150, 70, CV_32FC3);
  pixels.forEach<cv::Vec3f>([](cv::Vec3f& pixel, const int* at) {
    for (int c = 0; c < 3; ++c) pixel[c] = 0.1F + (at[0] % 17 + at[1] % 13) / 10.0F + 0.2F * c;
  });
  const Image image{pixels, ImageFormat(PixelOrder::rgb)};
  for (const EXRMode mode : {EXRMode::piz, EXRMode::dwab, EXRMode::lumaChroma}) {
    const std::string bytes = writeEXRToMemory(image, mode);
    const cv::Mat whole = convertDepth(readEXRFromMemory(bytes).mat, CV_32F);
    cv::Size wholeSize;
    const cv::Mat shrunk = convertDepth(readEXRFromMemory(bytes, {.sufficientLongSide = 30}, &wholeSize).mat, CV_32F);
    EXPECT_EQ(wholeSize, whole.size());
    ASSERT_EQ(shrunk.size(), cv::Size(14, 30));
    cv::Mat expected;
    cv::resize(whole, expected, shrunk.size(), 0, 0, cv::INTER_AREA);
    EXPECT_LT(cv::norm(shrunk, expected, cv::NORM_INF), 0.01);

    EXPECT_EQ(readEXRFromMemory(bytes, {.maxLongSide = 150}).mat.size(), whole.size());
    EXPECT_THAT([&] { readEXRFromMemory(bytes, {.maxLongSide = 149}); },
                ThrowsMessage<std::exception>(HasSubstr("longer than 149")));
  }
}

TEST(EXR, ThrowsForAFileThatEndsEarly) {
  const std::string bytes = writeEXRToMemory({flat({8, 8}, CV_8UC3, 9), {}}, EXRMode::lumaChroma);
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    EXPECT_THROW(readEXRFromMemory(bytes.substr(0, length)), std::exception) << length;
  }
}

}  // namespace
}  // namespace tonvella::test
