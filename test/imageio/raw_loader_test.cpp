/*
 * Builds small raw files, loads them with RawLoader and checks the samples, the metadata and the
 * text that comes out. The fixture keeps a Dng description that a test changes before decode()
 * writes it to one path, loads it and stores what was printed in `printed`, so that text belongs
 * to the latest decode only. Files that must fail in ways a Dng cannot express are put together
 * byte by byte and loaded without decode(). Such tests expect an empty picture and a particular
 * message, and some also a time limit or proof that unpacking never began.
 */
#include "tonvella/imageio/raw_loader.h"

#include <chrono>
#include <cmath>

#include "pixels.h"
#include "support/dng_writer.h"
#include "support/testing.h"
#include "tonvella/core/files.h"

namespace tonvella::test {
namespace {

using Sensor = Dng::Sensor;

// Even in both directions, so a centre given as the fractions 0.5 and 0.5 falls on the whole pixel
// (24, 18), on which the vignette test relies.
const cv::Size sensorSize(48, 36);

/// A Phase One header whose metadata lies past the end of the file, which LibRaw 0.20 reads as 2³² entries long: a
/// TIFF header, then Phase One's, with its directory 12 bytes after it. LibRaw reads at least 64 bytes.
std::string endlessPhaseOneHeader() {
  // The length has to be given, since the literal contains NULs and would otherwise end after its
  // first three characters. The last four bytes are the number 12 in little-endian order.
  std::string bytes("II*\0\0\0\0\0IIIICwaR\x0c\0\0\0", 20);
  bytes.resize(64, '\0');
  return bytes;
}

// Writes the lowest `size` bytes of the value, the most significant first; the cast drops whatever
// lies above each byte. For 0x4953 and a size of 2 the shifts are 8 and 0, which gives "IS". The
// size may be at most 4, because a 32-bit value cannot be shifted by 32 or more.
std::string bigEndian(std::uint32_t value, int size) {
  std::string bytes;
  for (int shift = 8 * (size - 1); shift >= 0; shift -= 8) bytes += static_cast<char>(value >> shift);
  return bytes;
}

/// A Fujifilm file of 768 × 36 pixels, compressed in one block, of which only the first bytes are there. LibRaw 0.20
/// reads it inside an OpenMP region, and throws there when the file ends.
std::string cutFujifilmFile(std::uint32_t blockBytes, std::uint32_t bytesThere) {
  const auto u16 = [](std::uint32_t value) { return bigEndian(value, 2); };
  const auto u32 = [](std::uint32_t value) { return bigEndian(value, 4); };
  // An entry with a count of one: 2 + 2 + 4 + 4 = 12 bytes, the size by which the offsets below
  // are reckoned.
  const auto entry = [&](int tag, int type, std::uint32_t value) { return u16(tag) + u16(type) + u32(1) + u32(value); };
  const int width = 768, height = 36;

  std::string data = u16(0x4953) + "\1\x10\x0e" + u16(height) + u16(width) + u16(width) + u16(0x300) + "\1" +
                     u16(height / 6) + u32(blockBytes) + std::string(12, '\0');
  // The block's declared length stays `blockBytes` however few bytes follow, and that is what
  // makes the file end too early. The bytes merely count from 0 to 255 over and over, so even a
  // block of full length holds no real picture.
  for (std::uint32_t i = 0; i < bytesThere; ++i) data += static_cast<char>(i);
  // A TIFF directory names the maker, and a Fujifilm directory in it where the data is.
  const std::uint32_t make = 8 + 2 + 2 * 12 + 4, fujifilm = make + 10, start = fujifilm + 2 + 5 * 12 + 4;
  // The offsets follow from the order of the parts. The first directory starts at 8 and takes 2 +
  // 24 + 4 bytes, so the maker's name is at 38. With its padding the name takes 10 bytes, so the
  // second directory is at 48, and its 2 + 60 + 4 bytes put the data at 114. Adding an entry to
  // either directory means changing these sums too.
  std::string container = std::string("MM\0*", 4) + u32(8) + u16(2) + u16(271) + u16(2) + u32(9) + u32(make) +
                          entry(0xf000, 4, fujifilm) + u32(0) + std::string("FUJIFILM\0\0", 10) + u16(5) +
                          entry(0xf001, 4, width) + entry(0xf002, 4, height) + entry(0xf003, 4, 14) +
                          entry(0xf007, 4, start) + entry(0xf008, 4, 16 + blockBytes) + u32(0) + data;
  const std::string sizes =
      u32(2) + u16(0x100) + u16(4) + u16(height) + u16(width) + u16(0x121) + u16(4) + u16(height) + u16(width);
  // Each resize pads with NULs up to the next field's fixed position. The words written from byte
  // 84 on lead to `sizes` at 160 and to the container right behind its 20 bytes, at 180.
  std::string header = "FUJIFILMCCD-RAW 0201FF129502";
  header += "X-T2";
  header.resize(0x3c, '\0');
  header += "0100";
  header.resize(84, '\0');
  header += u32(0) + u32(0) + u32(160) + u32(0) + u32(160 + sizes.size()) + u32(container.size());
  header.resize(160, '\0');
  return header + sizes + container;
}

// GoogleTest makes a new fixture for each test, so changes to `dng` do not reach other tests.
// Within one test they last from one decode to the next, and a loop has to reset what it does not
// want to keep.
class RawLoaderTest : public testing::Test {
 protected:
  // Writes `dng` as it stands and loads it. The loader lives only inside the lambda, so the image
  // is copied out of it. After a failure the returned image is empty, and `printed` says why.
  Image decode(bool halfSize = false) {
    writeDng(path, dng);
    Image image;
    printed = printedBy([&] {
      RawLoader loader(path, halfSize, true);
      loader.decode();
      image = loader.image;
    });
    return image;
  }

  // Declared before `path`, which is built from it: members are initialised in the order of their
  // declaration.
  const TemporaryFolder folder;
  // The accent makes each test that uses this path open a file whose name is not plain ASCII.
  const std::string path = folder / "négatif.dng";
  // One colour all over, so that interpolating a mosaic gives back the same three values at
  // whichever pixel a test looks. The channels differ, so swapping them or scaling one of them
  // shows.
  Dng dng{.pixels = flat(sensorSize, CV_16UC3, {40000, 20000, 5000})};
  std::string printed;
};

// The stored samples have to come back exactly, in the ratio 8 : 4 : 1. White balance, a colour
// matrix or a tone curve applied on the way would change them.
TEST_F(RawLoaderTest, KeepsTheSensorsLinearChannelRatios) {
  for (const Sensor sensor : {Sensor::bayer, Sensor::linear}) {
    for (const bool bigEndian : {false, true}) {
      dng.sensor = sensor;
      dng.bigEndian = bigEndian;
      const Image image = decode();
      // An assertion rather than an expectation, because samplesAt() would make OpenCV throw on a
      // picture too small to contain the pixel.
      ASSERT_EQ(image.mat.size(), sensorSize);
      EXPECT_EQ(image.mat.type(), CV_16UC3);
      EXPECT_THAT(samplesAt(image.mat, 20, 20), ElementsAre(40000, 20000, 5000));
      EXPECT_EQ(image.format.colorSpace, ColorSpace::RAW);
      EXPECT_EQ(image.format.pixelOrder, PixelOrder::rgb);
    }
  }
}

TEST_F(RawLoaderTest, StretchesBlackToWhiteOverSixteenBits) {
  dng.pixels = flat(sensorSize, CV_16UC3, {8500, 4500, 1500});
  dng.blackLevel = 500;
  // The range from black to white is 16384, a quarter of 65536, so samples grow almost fourfold
  // once black is taken off: (8500 - 500) * 65535 / 16384 = 31999.5. The tolerance of 1 allows for
  // the rounding.
  dng.whiteLevel = 500 + 16384;
  EXPECT_THAT(samplesAt(decode().mat, 20, 20), AllNear({32000, 16000, 4000}, 1));
}

// Odd sides show that halving rounds up: 49 x 37 becomes 25 x 19. A linear picture already has all
// its samples at each pixel and keeps its size, although half size is asked for.
TEST_F(RawLoaderTest, HalvesMosaicsOnly) {
  dng.pixels = flat({49, 37}, CV_16UC3, {40000, 20000, 5000});
  dng.make = "FUJIFILM";
  const std::pair<Sensor, cv::Size> cases[] = {
      {Sensor::bayer, {25, 19}}, {Sensor::xTrans, {25, 19}}, {Sensor::linear, {49, 37}}};
  for (const auto& [sensor, size] : cases) {
    dng.sensor = sensor;
    const Image image = decode(true);
    ASSERT_EQ(image.mat.size(), size);
    EXPECT_THAT(samplesAt(image.mat, 10, 10), AllNear({40000, 20000, 5000}, 1));
  }
}

TEST_F(RawLoaderTest, GivesAMonochromeSensorThreeChannelsAndKnowsLinearRawInEitherByteOrder) {
  dng.pixels = flat(sensorSize, CV_16UC1, 12345);
  dng.sensor = Sensor::linear;
  for (const bool bigEndian : {false, true}) {
    dng.bigEndian = bigEndian;
    // Half size is asked for, yet (47, 35), the last pixel of the full picture, must exist: a
    // linear picture is not halved. The one stored sample is repeated in all three channels.
    EXPECT_THAT(samplesAt(decode(true).mat, 47, 35), ElementsAre(12345, 12345, 12345));
    EXPECT_THAT(printed, HasSubstr("Raw image size: 48, 36\n"));
  }
}

TEST_F(RawLoaderTest, ReportsTheOrientationWithoutTurningThePixels) {
  dng.sensor = Sensor::linear;
  // Marks the pixel at x = 1, y = 0; at() takes the row first. Mirroring or turning the picture
  // would move the mark, for instance to x = 46 for orientation 2. The picture has to be linear,
  // since a mosaic keeps one sample for each pixel and would blend the mark with its neighbours.
  dng.pixels.at<cv::Vec3w>(0, 1) = {1, 2, 3};
  // The description's own field is the counter, so each decode writes the next orientation into
  // the file.
  for (dng.orientation = 1; dng.orientation <= 8; ++dng.orientation) {
    const Image image = decode();
    // Orientation 1, upright, is reported as 0; 2 to 8 keep their numbers.
    EXPECT_EQ(image.format.orientation, dng.orientation == 1 ? 0 : dng.orientation);
    EXPECT_THAT(samplesAt(image.mat, 1, 0), ElementsAre(1, 2, 3));
  }
}

TEST_F(RawLoaderTest, NamesTheCamera) {
  dng.make = "NIKON CORPORATION";
  dng.model = "NIKON D850";
  const ImageMetadata metadata = decode().format.metadata;
  // The plain names come in lower case and the display names in mixed case. The model loses the
  // maker's name that the file repeats in front of it.
  EXPECT_THAT((std::array{metadata.make, metadata.model, metadata.displayMake, metadata.displayModel}),
              ElementsAre("nikon", "d850", "Nikon", "D850"));
}

TEST_F(RawLoaderTest, MakesARecordOfEachDNGCalibration) {
  const Matrix3 tungsten{0.9, -0.3, 0.1, -0.4, 1.2, 0.2, -0.1, 0.2, 0.7};
  // 17 and 21 are the EXIF codes of standard illuminant A and of D65, whose xy coordinates are
  // expected below. Only the first calibration has a second matrix, which comes back in `fm`, each
  // row with a fourth column of 0.
  dng.calibrations = {{17, tungsten, Matrix3{0.6, 0.25, 0.125, 0.3, 0.7, 0, 0, 0.1, 0.7}}, {21, identityMatrix3}};
  // The balance multiplies the rows of each colour matrix, and a balance of 0 counts as 1. So the
  // first row of `tungsten` becomes 1.8, -0.6, 0.2, while the second stays as it is.
  dng.analogBalance = {2, 0, 0.5};
  const auto records = decode().format.colorSpaceRecords;
  ASSERT_EQ(records.size(), 2);
  EXPECT_THAT(records[0].illuminant, AllNear({0.44757, 0.40745}, 1e-4));
  EXPECT_THAT(records[1].illuminant, AllNear({0.31271, 0.32902}, 1e-4));
  EXPECT_THAT(records[0].fm[0], AllNear({0.6, 0.25, 0.125, 0}, 1e-6));
  EXPECT_THAT(records[0].xyzToCameraMatrix(), AllNear(multiplyMatrix3(diagonalMatrix3({2, 1, 0.5}), tungsten), 1e-6));
  EXPECT_EQ(records[1].xyzToCameraMatrix(), diagonalMatrix3({2, 1, 0.5}));

  // A matrix of zeros and an illuminant that is not known: a single record is left of the two, at
  // D65, and code 18 is named in a warning.
  dng.calibrations = {{17, Matrix3{}}, {18, tungsten}};
  EXPECT_THAT(decode().format.colorSpaceRecords,
              ElementsAre(testing::Field(&ColorSpaceRecord::illuminant, d65WhiteXY)));
  EXPECT_THAT(printed, HasSubstr("WARNING: DNG uses unknown white point: 18\n"));
}

// Without any calibration there is still one record, so whoever reads the records finds a matrix
// and a white point.
TEST_F(RawLoaderTest, TakesAnUncalibratedCameraForSRGB) {
  dng.calibrations.clear();
  const auto records = decode().format.colorSpaceRecords;
  ASSERT_EQ(records.size(), 1);
  EXPECT_THAT(records[0].xyzToCameraMatrix(), AllNear(xyzToLinearSRGBMatrix, 1e-9));
  EXPECT_EQ(records[0].adaptedWhitePointXY, d65WhiteXY);
}

TEST_F(RawLoaderTest, CorrectsTheVignetteAtEitherSize) {
  // Only the last opcode has an effect. The first has another number, and the second has one
  // parameter where seven are needed; both are passed over without ending the list. The last gives
  // a gain of 1 + r², with r = 1 at the corner farthest from the centre.
  dng.opcodeList = dngOpcodeList({dngOpcode(1, {1, 2}), dngOpcode(3, {9}), dngOpcode(3, {1, 0, 0, 0, 0, 0.5, 0.5})});
  for (const bool halfSize : {false, true}) {
    const cv::Mat pixels = decode(halfSize).mat;
    EXPECT_THAT(samplesAt(pixels, pixels.cols / 2, pixels.rows / 2), ElementsAre(40000, 20000, 5000));
    // The gain at the corner is 2, so red would be 80000 and stops at 65535, while green and blue
    // double exactly.
    EXPECT_THAT(samplesAt(pixels, 0, 0), ElementsAre(65535, 40000, 10000));
  }

  // The centre is at (12, 36), so the farthest corner is (48, 0), and (30, 18) lies halfway there.
  dng.bigEndian = true;
  // The list is built without being told the file's byte order, so its bytes are the same as in a
  // little-endian file.
  dng.opcodeList = dngOpcodeList({dngOpcode(3, {-1, 2, 2, 4, 8, 0.25, 1})});
  // Halfway to the corner r² is 1/4, and the five coefficients multiply r² to r¹⁰ in turn, which
  // gives 0.9296875. Red is then 37187.5, and the expected value is rounded down to 37187.
  const double gain = 1 - 1 / 4.0 + 2 / 16.0 + 2 / 64.0 + 4 / 256.0 + 8 / 1024.0;
  EXPECT_THAT(samplesAt(decode().mat, 30, 18),
              ElementsAre(std::floor(40000 * gain), std::floor(20000 * gain), std::floor(5000 * gain)));
}

// Blue at the corner tells whether the correction was applied: 10000 if so, 5000 if not. Red would
// not do as well, since it clips.
TEST_F(RawLoaderTest, BelievesAnOpcodeListNoFurtherThanItsBytes) {
  const std::string opcode = dngOpcode(3, {1, 0, 0, 0, 0, 0.5, 0.5});
  // Read as a number, this is 2³² - 1 in either byte order.
  const std::string huge = "\xff\xff\xff\xff";
  // In turn: a count far too high before one good opcode, which still applies; a count of none
  // with an opcode behind it; an opcode that lacks its last bytes; one cut within its header; one
  // whose length runs past the end, so that the good one after it is not reached; a coefficient
  // that is not a number; and a list too short even for its count.
  const std::pair<std::string, int> cornerBlues[] = {
      {huge + opcode, 10000},
      {dngOpcodeList({}) + opcode, 5000},
      {dngOpcodeList({opcode.substr(0, 70)}), 5000},
      {dngOpcodeList({opcode.substr(0, 9)}), 5000},
      {dngOpcodeList({opcode.substr(0, 12) + huge, opcode}), 5000},
      {dngOpcodeList({dngOpcode(3, {NAN, 0, 0, 0, 0, 0.5, 0.5})}), 5000},
      {"\1", 5000},
  };
  for (const auto& [list, blue] : cornerBlues) {
    dng.opcodeList = list;
    EXPECT_EQ(samplesAt(decode().mat, 0, 0)[2], blue);
  }
}

TEST_F(RawLoaderTest, LoadsAnEmbeddedPreviewAndCanStillDecode) {
  writeDng(path, dng);
  RawLoader withoutPreview(path, true, true);
  // A file without a preview gives an empty image, and the same loader must still be able to
  // decode afterwards.
  EXPECT_TRUE(withoutPreview.loadThumbnail().mat.empty());
  withoutPreview.decode();
  EXPECT_FALSE(withoutPreview.image.mat.empty());

  dng.preview = flat({24, 16}, CV_8UC3, {10, 100, 200});
  writeDng(path, dng);
  // The loader is a temporary, gone by the next line, so the thumbnail has to keep its own pixels.
  const Image thumbnail = RawLoader(path, true, true).loadThumbnail();
  ASSERT_EQ(thumbnail.mat.size(), dng.preview.size());
  EXPECT_THAT(samplesAt(thumbnail.mat, 5, 5), AllNear({10, 100, 200}, 2));
  EXPECT_EQ(thumbnail.format.toJson(), ImageFormat(PixelOrder::bgr).toJson());
}

TEST_F(RawLoaderTest, SurvivesABitmapPreviewWithMoreBytesThanPixels) {
  dng.preview = flat({12, 8}, CV_8UC3, 0);
  std::string bytes = encodeDng(dng);
  // The directory entry for the compression, tag 259, as a little-endian file spells it: type 3,
  // count 1, value 7. The byte at index 8 is the low byte of the value, which the next line
  // changes.
  const std::string compressedAsJPEG("\3\1\3\0\1\0\0\0\7", 9);
  bytes.at(bytes.find(compressedAsJPEG) + 8) = 0;  // which LibRaw takes for three planes
  replaceFile(path, bytes);
  EXPECT_TRUE(RawLoader(path, true, true).loadThumbnail().mat.empty());
}

TEST_F(RawLoaderTest, StaysEmptyWhenTheFileFails) {
  // A file whose last rows are missing, although its directory, which follows them, is whole.
  dng.sensor = Sensor::linear;
  std::string tooShort = encodeDng(dng);
  // The entry for the height, tag 257 of type 4, with the value 36. Its low byte becomes 100, so
  // the directory asks for 100 rows where 36 are stored. The search runs from the end so as to
  // change the last such entry.
  const std::string heightField("\1\1\4\0\1\0\0\0\x24", 9);
  tooShort[tooShort.rfind(heightField) + 8] = 100;
  replaceFile(folder / "short.dng", tooShort);
  replaceFile(folder / "text.dng", std::string(1000, 'x'));

  for (const char* name : {"short.dng", "text.dng", "missing.dng"}) {
    EXPECT_THAT(printedBy([&] {
                  RawLoader loader(folder / name, false, true);
                  EXPECT_TRUE(loader.loadThumbnail().mat.empty());
                  // Decoding is tried on a loader whose preview has already failed; it must fail
                  // in its own right and leave neither pixels nor colour records.
                  loader.decode();
                  EXPECT_TRUE(loader.image.mat.empty()) << name;
                  EXPECT_THAT(loader.image.format.colorSpaceRecords, IsEmpty());
                }),
                HasSubstr("LibRaw error: "));
  }
}

TEST_F(RawLoaderTest, GivesUpOnAFileThatLibRawWouldReadForEver) {
  replaceFile(folder / "cut.iiq", endlessPhaseOneHeader());
  for (const bool halfSize : {false, true}) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THAT(printedBy([&] {
                  RawLoader loader(folder / "cut.iiq", halfSize, true);
                  EXPECT_TRUE(loader.loadThumbnail().mat.empty());
                  loader.decode();
                  EXPECT_TRUE(loader.image.mat.empty());
                }),
                testing::AllOf(HasSubstr("LibRaw asked for far more reading than its 64 bytes justify\n"),
                               HasSubstr("LibRaw error: LIBRAW_IO_ERROR\n")));
    // Without a limit the test would hang or run for very long instead of failing. The steady
    // clock is used because changes to the system's time do not touch it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

TEST_F(RawLoaderTest, RefusesAFileThatEndsBeforeItsDataWhereLibRawWouldEndTheProcess) {
  // An exception that leaves an OpenMP region ends the process, so if the check ahead of LibRaw
  // fails to catch these files, the whole test program stops, not just this expectation.
  for (const std::uint32_t bytesThere : {0, 10, 1000}) {
    replaceFile(folder / "cut.raf", cutFujifilmFile(100'000, bytesThere));
    EXPECT_THAT(printedBy([&] {
                  RawLoader loader(folder / "cut.raf", false, true);
                  loader.decode();
                  EXPECT_TRUE(loader.image.mat.empty());
                }),
                HasSubstr("as damaged: its data goes on past its end, at "));
  }

  // Damaged, but whole.
  replaceFile(folder / "whole.raf", cutFujifilmFile(100'000, 100'000));
  // Its bytes are as meaningless as those of the cut files, but they are all there. The picture
  // keeps its size, which shows that the refusal depends on the length and not on the content.
  RawLoader loader(folder / "whole.raf", false, true);
  loader.decode();
  EXPECT_EQ(loader.image.mat.size(), cv::Size(768, 36));
}

TEST_F(RawLoaderTest, RefusesMorePixelsThanItsBytesCouldHold) {
  dng.declaredSize = {16384, 16384};
  EXPECT_TRUE(decode().mat.empty());
  EXPECT_THAT(printed, HasSubstr(" as damaged: The raw picture declares 16384 x 16384 pixels, more than its "));
  // The refusal has to come before LibRaw unpacks anything for the 268 million declared pixels.
  EXPECT_THAT(printed, Not(HasSubstr("Unpacked")));

  // Bytes enough for what it declares, if not for what LibRaw then finds to be missing.
  dng.declaredSize = {64, 64};
  EXPECT_TRUE(decode().mat.empty());
  EXPECT_THAT(printed, testing::AllOf(Not(HasSubstr(" declares ")), HasSubstr("LibRaw error: LIBRAW_IO_ERROR\n")));
}

TEST_F(RawLoaderTest, DecodesLosslessJPEGInOneStreamOrInTilesAsItDecodesTheSameSamplesUncompressed) {
  for (const Sensor sensor : {Sensor::bayer, Sensor::linear}) {
    dng.sensor = sensor;
    dng.pixels = cv::Mat(sensorSize, sensor == Sensor::linear ? CV_16UC1 : CV_16UC3);
    cv::randu(dng.pixels, 0, 30000);
    // The pass for the previous sensor leaves a JPEG setting behind, which must go before the
    // reference is decoded.
    dng.jpeg.reset();
    const cv::Mat uncompressed = decode().mat;
    ASSERT_FALSE(uncompressed.empty());
    // Tiles of 32 x 16 pad the picture on the right and at the bottom.
    for (const cv::Size tile : {cv::Size(), cv::Size(32, 16)}) {
      // An empty tile size means one stream for the whole picture. Tiles of 32 x 16 make two
      // columns and three rows, 64 x 48 pixels for a picture of 48 x 36.
      dng.jpeg = Dng::JPEG{.tile = tile};
      const cv::Mat lossless = decode().mat;
      ASSERT_EQ(lossless.size(), uncompressed.size()) << printed;
      // The infinity norm is the greatest difference of any sample, so 0 means that all are equal.
      // Sizes are asserted first because cv::norm throws when they differ.
      EXPECT_EQ(cv::norm(lossless, uncompressed, cv::NORM_INF), 0) << tile;
    }
  }
}

TEST_F(RawLoaderTest, DecodesLossyJPEGTiles) {
  dng.sensor = Sensor::linear;
  dng.jpeg = Dng::JPEG{.lossy = true, .tile = {32, 16}};
  const Image image = decode();
  ASSERT_EQ(image.mat.size(), sensorSize) << printed;
  const std::vector<double> colour = samplesAt(image.mat, 40, 30);
  // Lossy coding does not keep the exact samples, so only the order of the channels is checked.
  // The pixel lies in a tile that reaches past the right edge.
  EXPECT_TRUE(colour[0] > colour[1] && colour[1] > colour[2] && colour[2] > 0) << testing::PrintToString(colour);
}

TEST_F(RawLoaderTest, RefusesJPEGThatDeclaresMoreThanItsPlaceOrLosslessJPEGMoreThanItsBytesCouldCode) {
  const auto beyondItsPlace = HasSubstr(" of its place in the picture");
  const auto beyondItsBytes = HasSubstr(" bytes of scans could code");
  // HasSubstr gives both refusals the same type, so one field can hold either. The 100 bytes kept
  // in one case are 800 bits, too few for the 1728 samples of the sensor.
  const struct {
    Dng::JPEG coding;
    decltype(beyondItsPlace) refusal;
  } cases[] = {
      {{.tile = {32, 16}, .declaredSize = {32, 16}}, beyondItsPlace},
      // LibRaw would decode each for minutes, from the one stream's bytes, and then from none.
      {{.tile = {32, 16}, .declaredSize = {65535, 65535}, .tilesShareOneStream = true}, beyondItsPlace},
      // Each tile needs at least a bit for each of its samples, which the one that they share has once.
      {{.tile = {32, 16}, .tilesShareOneStream = true}, beyondItsBytes},
      {{.scanBytesKept = 100}, beyondItsBytes},
      {{.lossy = true, .tile = {32, 16}, .declaredSize = {64, 16}}, beyondItsPlace},
  };
  for (const auto& [coding, refusal] : cases) {
    dng.sensor = coding.lossy ? Sensor::linear : Sensor::bayer;
    dng.jpeg = coding;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(decode().mat.empty());
    // Measures that the refusal comes from reading the headers, not from a decoder that gives up
    // after long work.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_THAT(printed, testing::AllOf(HasSubstr(" as damaged: The raw picture's "), refusal));
    EXPECT_THAT(printed, Not(HasSubstr("Unpacked")));
  }
}

TEST_F(RawLoaderTest, StaysEmptyWhenCancelled) {
  writeDng(path, dng);
  const auto expectCancelled = [](RawLoader& loader) {
    loader.decode();
    EXPECT_TRUE(loader.image.mat.empty());
  };
  const auto saysCancelled = HasSubstr("LibRaw error: LIBRAW_CANCELLED_BY_CALLBACK\n");

  RawLoader unpacked(path, false, true);
  // The request is made before decode() starts, and it must still hold when decode() runs.
  unpacked.cancel();
  EXPECT_THAT(printedBy([&] { expectCancelled(unpacked); }), saysCancelled);

  std::stop_source early;
  // Stopped before the loader even exists, so the file must not get as far as being unpacked.
  early.request_stop();
  EXPECT_THAT(printedBy([&] {
                RawLoader loader(path, false, true, early.get_token());
                expectCancelled(loader);
              }),
              testing::AllOf(saysCancelled, Not(HasSubstr("Unpacked"))));

  // A stop reaches LibRaw while it opens a file too.
  replaceFile(folder / "cut.iiq", endlessPhaseOneHeader());
  EXPECT_THAT(printedBy([&] {
                RawLoader loader(folder / "cut.iiq", false, true, early.get_token());
                expectCancelled(loader);
              }),
              testing::AllOf(saysCancelled, Not(HasSubstr("far more reading"))));
}

TEST(RawLoaderResult, OnlySuccessAndThumbnailWarningsPass) {
  // Zero passes silently, and a missing preview passes with a warning. Other negative codes fail
  // under LibRaw's name for them, or as unknown if it has none, and positive ones are system error
  // numbers.
  const std::tuple<int, bool, std::string> cases[] = {{0, true, ""},
                                                      {-5, true, "LibRaw warning: LIBRAW_NO_THUMBNAIL\n"},
                                                      {-100012, false, "LibRaw error: LIBRAW_TOO_BIG\n"},
                                                      {13, false, "LibRaw system error: 13\n"},
                                                      {-7, false, "LibRaw unknown error: -7\n"}};
  for (const auto& row : cases) {
    EXPECT_EQ(printedBy([&] { EXPECT_EQ(RawLoader::checkResult(get<0>(row)), get<1>(row)); }), get<2>(row));
  }
}

}  // namespace
}  // namespace tonvella::test
