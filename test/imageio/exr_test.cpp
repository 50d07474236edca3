/*
 * Writes pictures to OpenEXR and reads them back, mostly in memory, to check pixel values, channel
 * order, colour space and size. Other tests build headers or whole files with the OpenEXR library
 * itself, or patch their bytes, so that the reader meets input that the project's own writer
 * wouldn't give it. Such files have to end in an exception, and the expected message tells which
 * of the reader's checks stopped them. The lossy modes are compared with a tolerance, the others
 * almost exactly.
 */
#include "tonvella/imageio/exr.h"

#include <cmath>
#include <cstring>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfOutputFile.h>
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

// Opens the bytes with OpenEXR directly, so that a test sees what was stored and not what
// readEXRFromMemory makes of it. The file and its stream are gone when this returns, so the
// function has to return a value of its own; a lambda with a deduced return type copies the
// header.
template <class Function>
auto inspect(const std::string& bytes, const Function& function) {
  Imf::StdISStream stream;
  stream.str(bytes);
  return function(Imf::RgbaInputFile(stream));
}

/// The lossy modes are good to a few per cent.
auto IsRoughly(const cv::Scalar& rgb) {
  // The fixed part keeps the tolerance above zero for dark channels: 0.6 may be off by 0.035, and
  // 0 by 0.005.
  const auto near = [](double value) { return testing::DoubleNear(value, 0.05 * value + 0.005); };
  return ElementsAre(near(rgb[0]), near(rgb[1]), near(rgb[2]), 1);
}

/// A file that ends after its headers and a few zeros.
std::string headersOnly(const std::vector<Imf::Header>& headers) {
  const bool multiPart = headers.size() > 1;
  const bool tiled = headers[0].hasTileDescription();
  Imf::StdOSStream stream;
  Imf::Xdr::write<Imf::StreamIO>(stream, Imf::MAGIC);
  // The number 2 is the version of the format, with the flags in the bits above it. The tile flag
  // is for files of a single part, so it gives way to the multi-part flag.
  Imf::Xdr::write<Imf::StreamIO>(stream, 2 | (multiPart ? Imf::MULTI_PART_FILE_FLAG : tiled ? Imf::TILED_FLAG : 0));
  for (const Imf::Header& header : headers) header.writeTo(stream, tiled);
  // In a file of several parts, the first zero also stands for the empty header that ends the list
  // of headers.
  return stream.str() + std::string(64, '\0');
}

Imf::Header tiledHeader(int width, int height, unsigned tileWidth, unsigned tileHeight) {
  Imf::Header header(width, height);
  header.setTileDescription({tileWidth, tileHeight});
  return header;
}

// The header is taken by value, so the caller's copy gains no channel.
Imf::Header withChannel(Imf::Header header, int sampling = 1) {
  header.channels().insert("Y", Imf::Channel(Imf::HALF, sampling, sampling));
  return header;
}

TEST(EXR, StoresEveryDepthAndOrderAsRGBHalfFloats) {
  // Integers are scaled to 0..1, as in 51 / 255 = 13107 / 65535 = 0.2, while floats keep their
  // values. A single channel is repeated into three, BGR input comes back with red first, and the
  // alpha of 0.5 isn't stored, so it reads as 1.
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
    // The view is narrower than the rows it lies in. A writer that took the rows for contiguous
    // would pick up the sevens around it.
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
    // The attribute is expected in every mode, even in the PIZ file, whose compression doesn't use
    // it.
    EXPECT_EQ(header.typedAttribute<Imf::FloatAttribute>("dwaCompressionLevel").value(), 120);
    EXPECT_EQ(inspect(bytes, [](const auto& file) { return file.channels(); }), channels);
    EXPECT_THAT(samplesAt(readEXRFromMemory(bytes).mat, 8, 8), IsRoughly({0.6, 0.3, 0.1}));
  }
}

TEST(EXR, CarriesTheColourSpaceUpToItsBrightness) {
  const Image image = roundTrip({flat({2, 2}, CV_8UC3, 0), cameraFormat(cameraMatrix)}, EXRMode::piz);
  ASSERT_EQ(image.format.colorSpaceRecords.size(), 1);

  // Chromaticities hold the directions of the primaries and of white but no brightness, so the
  // matrix that is read back gives camera white (1, 1, 1) a luminance of 1. Multiplying the
  // original matrix by the luminance that it gives to white yields the same scale.
  const double whiteLuminance = multiplyMatrix3Vector(invertMatrix3(cameraMatrix), {1, 1, 1})[1];
  const Matrix3 expected =
      multiplyMatrix3(cameraMatrix, diagonalMatrix3({whiteLuminance, whiteLuminance, whiteLuminance}));
  EXPECT_THAT(image.format.colorSpaceRecords[0].xyzToCameraMatrix(), AllNear(expected, 1e-5));
}

TEST(EXR, ReadsAnOffsetWindowAndTakesMissingOrUselessChromaticitiesForRec709) {
  const TemporaryFolder folder;
  const std::string path = folder / "fenêtre.exr";
  // Both corners belong to the window, which makes it 2 x 2. It lies far outside the display
  // window of 100 x 100, so the size has to come from the data window.
  const Imath::Box2i window({-30, 1'000'000}, {-29, 1'000'001});
  const Imf::Rgba pixels[] = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 5, 6, 0.5}};

  Imf::Header plain(100, 100, window);
  Imf::Header degenerate = plain;
  // With all four points in one place, the primaries span no triangle and no matrix can be derived
  // from them.
  Imf::addChromaticities(degenerate, {{0, 0}, {0, 0}, {0, 0}, {0, 0}});
  for (const Imf::Header& header : {plain, degenerate}) {
    {
      // The inner block closes the file before readEXR opens it.
      Imf::RgbaOutputFile file(path.c_str(), header);
      // The base pointer is moved back by the window's origin, so that the pixel at (-30, 1000000)
      // is found at pixels[0]. The strides count pixels: 1 along a row and 2 from row to row.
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
  // An odd side above 1 loses one pixel, as in 11 x 7 to 10 x 6, while a side of 1 stays.
  const std::pair<cv::Size, cv::Size> cases[] = {
      {{11, 7}, {10, 6}}, {{2, 2}, {2, 2}}, {{9, 1}, {8, 1}}, {{1, 8}, {1, 8}}, {{1, 1}, {1, 1}}};
  for (const auto& [from, to] : cases) {
    const Image image{flat(from, CV_8UC3, {51, 102, 204}), ImageFormat(PixelOrder::bgr)};
    const cv::Mat preview = roundTrip(image, EXRMode::lumaChroma).mat;
    ASSERT_EQ(preview.size(), to);
    // The first channel in memory is blue, 51 / 255 = 0.2, and it also comes back first. This
    // differs from the PIZ round trip of a BGR picture, which puts red first.
    EXPECT_THAT(samplesAt(preview, 0, 0), IsRoughly({0.2, 0.4, 0.8})) << from;
  }
}

TEST(EXRPreview, KeepsChannelValuesWhateverTheRecord) {
  // The matrix inside the call leads from camera to XYZ, and its middle row holds the luminances
  // of the primaries: green has only 1e-4. Luma weights taken from it would hardly count green at
  // all.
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
    // The edge at 5 cuts through a 2 x 2 block of pixels, which share their chroma in the
    // luma-chroma mode. The finite pixels farther off must still keep their 0.5.
    pixels({0, 0, 5, 5}) = cv::Vec3f::all(INFINITY);
    pixels({8, 8, 8, 8}) = cv::Vec3f::all(NAN);
    const cv::Mat stored = convertDepth(roundTrip({pixels, {}}, mode).mat, CV_32F);
    // The stored picture may contain neither NaN nor infinity, so infinity has to become a large
    // finite number.
    EXPECT_TRUE(cv::checkRange(stored));
    EXPECT_GT(samplesAt(stored, 2, 2)[1], 1000);
    EXPECT_THAT(samplesAt(stored, 12, 2), IsRoughly({0.5, 0.5, 0.5}));
    EXPECT_THAT(samplesAt(stored, 12, 12), IsRoughly({0, 0, 0}));
  }
}

TEST(EXR, RefusesAbsurdClaimsBeforeAllocating) {
  std::string hugeAttribute = headersOnly({Imf::Header(1, 1)});
  // Offset 8 is just after the magic number and the version, where the first attribute starts. The
  // inserted one has the name "owner", the type "string" and a little-endian length of 0x7fffffff
  // bytes. The count of 17 is needed because the literal contains zeros.
  hugeAttribute.insert(8, std::string("owner\0string\0\xff\xff\xff\x7f", 17));

  // The second case claims fewer pixels than the first, but all in one column. In the third, the
  // first part is harmless and the second is not. A header compresses with ZIP by default, 16 rows
  // to a chunk, so 30000 rows need 1875 table entries of 8 bytes, far more than the 64 zeros that
  // follow the headers.
  const std::pair<std::string, const char*> cases[] = {
      {headersOnly({Imf::Header(32768, 32769)}), "image size 32768 x 32769"},
      {headersOnly({Imf::Header(1, 1 << 29)}), "image size"},
      {headersOnly({Imf::Header(8, 8), Imf::Header(65536, 65536)}), "image size 65536"},
      {headersOnly({tiledHeader(8, 8, 30000, 30000)}), "tile size"},
      {headersOnly({tiledHeader(8, 8, 0, 8)}), "tile size"},
      {headersOnly({tiledHeader(5000, 3000, 4096, 2048)}), "tile size"},
      {headersOnly({tiledHeader(1000, 1000, 1, 1)}), "tile size"},
      {headersOnly({withChannel(Imf::Header(30000, 30000))}), "table of chunks is larger than the file"},
      {hugeAttribute, "larger than its file"},
  };
  for (const auto& claim : cases) {
    EXPECT_THAT([&] { readEXRFromMemory(claim.first); }, ThrowsMessage<std::exception>(HasSubstr(claim.second)));
  }
}

Imf::Header uncompressed(Imf::Header header) {
  header.compression() = Imf::NO_COMPRESSION;  // a chunk for each row
  return withChannel(header);
}

TEST(EXR, RefusesMoreChunksThanItsThreadsGetThroughInTime) {
  const int most = 1 << 18;
  const std::string tableOfTiles(8 * 1024 * 320, '\0');  // so that the tiles' table fits in the file
  // One chunk above the limit is refused for its count. Exactly 262144 chunks pass that check and
  // fail at the next one, for lack of a table, which shows that the limit itself is allowed.
  const std::pair<std::string, const char*> cases[] = {
      {headersOnly({uncompressed(Imf::Header(1, most + 1))}), "262145 chunks, more than 262144"},
      {headersOnly({uncompressed(tiledHeader(1024, 320, 1, 1))}) + tableOfTiles, "327680 chunks, more than"},
      {headersOnly({uncompressed(Imf::Header(1, most))}), "table of chunks is larger than the file"},
  };
  for (const auto& claim : cases) {
    EXPECT_THAT([&] { readEXRFromMemory(claim.first); }, ThrowsMessage<std::exception>(HasSubstr(claim.second)));
  }
}

/// One channel of one value: with ZIP, a chunk of 16 rows of 2048 pixels takes some 40 bytes.
std::string flatEXR(cv::Size size, int sampling, const char* channel = "Y") {
  Imf::Header header(size.width, size.height);
  header.compression() = Imf::ZIP_COMPRESSION;
  header.channels().insert(channel, Imf::Channel(Imf::HALF, sampling, sampling));
  const std::vector<half> row(size.width / sampling, half(0.25F));
  Imf::FrameBuffer frame;
  const Imath::Box2i window = header.dataWindow();
  // A row stride of 0 makes every row read the same samples, so one row serves the whole picture.
  // Slice wants a pointer to non-const data even for writing, hence the cast.
  frame.insert(channel, Imf::Slice(Imf::HALF, const_cast<char*>(reinterpret_cast<const char*>(row.data())),
                                   sizeof(half), 0, sampling, sampling));
  Imf::StdOSStream stream;
  {
    // OpenEXR completes the chunk table when the file object is destroyed, so the stream may be
    // read only after this block.
    Imf::OutputFile file(stream, header);
    file.setFrameBuffer(frame);
    file.writePixels(window.max.y - window.min.y + 1);
  }
  return stream.str();
}

/// Every entry of the chunk table, which follows the header, leads to the first chunk.
std::string withChunksSharingBytes(std::string exr, int chunks) {
  for (std::size_t at = 8; at + 8 <= exr.size(); ++at) {
    std::uint64_t first = 0;
    std::memcpy(&first, &exr[at], 8);
    // The first chunk comes right after the table, so the first entry holds its own offset plus
    // the size of the table. With 128 chunks and a table at 300, the entry there is 300 + 8 * 128
    // = 1324. Comparing the raw bytes this way needs a little-endian machine, as the file is
    // little-endian.
    if (first != at + 8 * chunks) continue;
    for (int i = 1; i < chunks; ++i) std::memcpy(&exr[at + 8 * i], &first, 8);
    return exr;
  }
  ADD_FAILURE() << "no chunk table";
  return exr;
}

TEST(EXR, CountsOnlyTheSamplesAndTheBytesThatTheChunksHold) {
  const cv::Size size(2048, 2048);  // which its bytes may carry only with 1024 of them
  const std::string flat = flatEXR(size, 1);
  const cv::Mat read = readEXRFromMemory(flat).mat;
  ASSERT_EQ(read.size(), size);
  EXPECT_THAT(samplesAt(read, 2047, 2047), ElementsAre(0.25, 0.25, 0.25, 1));

  // The zeros at the end make the file larger but belong to no chunk, so they must not count in
  // favour of the claimed size.
  const std::string shared = withChunksSharingBytes(flat, 2048 / 16) + std::string(1 << 16, '\0');
  EXPECT_THAT([&] { readEXRFromMemory(shared); },
              ThrowsMessage<std::exception>(HasSubstr("declares 2048 x 2048 pixels, more than its")));

  // A channel that the RGBA interface doesn't read fills nothing, but all the same stands for the pixels it samples.
  EXPECT_EQ(readEXRFromMemory(flatEXR({64, 64}, 2, "Z")).mat.size(), cv::Size(64, 64));
  // With a sampling of 4, the channel has one sample for 16 pixels, against one for 4 in the case
  // above, which is accepted.
  EXPECT_THAT(
      [&] {
        readEXRFromMemory(flatEXR({64, 64}, 4, "Z"));
      },
      ThrowsMessage<std::exception>(HasSubstr("no channel samples its picture more densely")));
}

TEST(EXR, ShrinksABandAtATimeAndRefusesAPictureLongerThanAsked) {
  cv::Mat pixels(150, 70, CV_32FC3);
  pixels.forEach<cv::Vec3f>([](cv::Vec3f& pixel, const int* at) {
    // at[0] is the row and at[1] the column. The pattern repeats every 17 rows and 13 columns,
    // neither a multiple of the shrink factor of 5, so rows that are lost or shifted between bands
    // would show.
    for (int c = 0; c < 3; ++c) pixel[c] = 0.1F + (at[0] % 17 + at[1] % 13) / 10.0F + 0.2F * c;
  });
  const Image image{pixels, ImageFormat(PixelOrder::rgb)};
  for (const EXRMode mode : {EXRMode::piz, EXRMode::dwab, EXRMode::lumaChroma}) {
    const std::string bytes = writeEXRToMemory(image, mode);
    const cv::Mat whole = convertDepth(readEXRFromMemory(bytes).mat, CV_32F);
    cv::Size wholeSize;
    // The long side shrinks from 150 to 30, and 70 / 5 gives the 14 columns. wholeSize still
    // receives the size before shrinking.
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
  // Every shorter length has to throw, from the empty file to one that lacks just its last byte.
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    EXPECT_THROW(readEXRFromMemory(bytes.substr(0, length)), std::exception) << length;
  }
}

}  // namespace
}  // namespace tonvella::test
