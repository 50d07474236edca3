/*
 * Feeds TIFF files to decodePicture() and compares the result with colours computed here, or with
 * those of libtiff's own RGBA conversion. Most files are written by libtiff into a temporary
 * folder and read back as bytes. Files whose strips must claim something false are assembled by
 * hand instead. Files to be refused must throw a runtime_error whose message names the reason. The
 * helpers that write a pattern and those that predict its colours share their formulas, so they
 * have to be changed together.
 */
#include <cstring>
#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <tiffio.h>

#include "support/testing.h"
#include "tonvella/core/files.h"
#include "tonvella/imageio/picture_decoder.h"

namespace tonvella::test {
namespace {

using namespace std::string_literals;

constexpr int faxSide = 2048;  // which its bytes may carry only with 1024 of them

/// CCITT Group 4 codes a row that is like the one above it, white at first, in one bit (ITU-T T.6, 2.2.3).
std::string whiteFaxRows(int rows) {
  // One bit for each row, then the two 12-bit end-of-line codes that close a Group 4 block, padded
  // with zeros to whole bytes. One row gives 1 + 24 = 25 bits and so 4 bytes, 80 08 00 80 in
  // hexadecimal; 2048 rows give 2072 bits, exactly 259 bytes.
  std::string bits = std::string(rows, '1') + "000000000001000000000001";
  bits.resize((bits.size() + 7) / 8 * 8, '0');
  std::string bytes;
  for (std::size_t at = 0; at < bits.size(); at += 8)
    bytes += static_cast<char>(std::stoi(bits.substr(at, 8), nullptr, 2));
  return bytes;
}

// The defaults describe an honest page with one row in each strip; a test sets only the fields in
// which its page differs.
struct Strips {
  int rowsPerStrip = 1;
  bool shareBytes = false;         ///< every strip's offset leads to the first one's bytes
  std::uint32_t claimedCount = 0;  ///< for every strip, if not 0, in place of its length
  std::size_t trailingZeros = 0;
  int side = faxSide;
};

/// A white bilevel page, written out by hand so that its strips can lie.
std::string faxTIFF(const Strips& strips) {
  // `rowsPerStrip` has to divide `side`, or the division would leave the last rows without a
  // strip.
  const int count = strips.side / strips.rowsPerStrip;
  const std::string strip = whiteFaxRows(strips.rowsPerStrip);
  // The suffix keeps the NULs in the literal. The last four bytes are room for the directory's
  // offset, which is known only once the strips are written.
  std::string file = "II*\0\0\0\0\0"s;
  std::vector<std::uint32_t> offsets, counts;
  for (int i = 0; i < count; ++i) {
    // When the bytes are shared, only the first strip is stored, at offset 8, and the others
    // repeat its offset.
    offsets.push_back(strips.shareBytes && i > 0 ? offsets[0] : file.size());
    counts.push_back(strips.claimedCount ? strips.claimedCount : strip.size());
    if (!strips.shareBytes || i == 0) file += strip;
  }
  // TIFF wants a directory to begin at an even offset.
  file.resize(file.size() + file.size() % 2);
  // Copies the value's lowest bytes as they lie in memory. That gives the little-endian order
  // announced by "II" only on a little-endian machine.
  const auto word = [](std::uint32_t value, int bytes) { return std::string(reinterpret_cast<char*>(&value), bytes); };
  const std::uint32_t directory = file.size();
  file.replace(4, 4, word(directory, 4));

  // Tag, type and values, in ascending order of the tags as TIFF requires. Type 3 is a 16-bit
  // number and type 4 a 32-bit one. The 0 for tag 262 says that 0 bits are white.
  const std::vector<std::tuple<int, int, std::vector<std::uint32_t>>> tags = {
      {256, 4, {std::uint32_t(strips.side)}},
      {257, 4, {std::uint32_t(strips.side)}},
      {258, 3, {1}},
      {259, 3, {COMPRESSION_CCITTFAX4}},
      {262, 3, {0}},
      {273, 4, offsets},
      {277, 3, {1}},
      {278, 4, {std::uint32_t(strips.rowsPerStrip)}},
      {279, 4, counts}};
  std::string entries, arrays;
  // Long values go behind the directory: its count of 2 bytes, nine entries of 12 and the 4-byte
  // offset of a next directory make 114 bytes.
  std::uint32_t arraysAt = directory + 2 + 12 * tags.size() + 4;
  for (const auto& [tag, type, values] : tags) {
    entries += word(tag, 2) + word(type, 2) + word(values.size(), 4);
    std::string data;
    for (const std::uint32_t value : values) data += word(value, type == 3 ? 2 : 4);
    // TIFF keeps up to 4 bytes of values in the entry itself, filled from the left, and otherwise
    // puts their offset there. A single strip's offset therefore stands in the entry, while the
    // offsets of 2048 strips are 8192 bytes in `arrays`.
    if (data.size() <= 4) {
      entries += data + std::string(4 - data.size(), '\0');
    } else {
      entries += word(arraysAt + arrays.size(), 4);
      arrays += data;
    }
  }
  // The trailing zeros make the file longer without belonging to any strip, unless a claimed count
  // reaches over them.
  return file + word(tags.size(), 2) + entries + word(0, 4) + arrays + std::string(strips.trailingZeros, '\0');
}

TEST(TIFFDecoder, CountsOnlyTheBytesOfTheStripsAndEachOnce) {
  // The honest page comes first, 2048 strips of 4 bytes each, to show that the limits below let it
  // through.
  const cv::Mat white = decodePicture(faxTIFF({}));
  ASSERT_EQ(white.size(), cv::Size(faxSide, faxSide));
  EXPECT_EQ(cv::countNonZero(white.reshape(1) != 255), 0);

  // A count that runs past the end stands for the bytes from the strip's start, after the header, to the end.
  const Strips overrun{.rowsPerStrip = faxSide, .claimedCount = 1 << 30};
  // Beyond a photograph's samples, strips that share their bytes hold no more pixels for it.
  constexpr int beyond = 1 << 15;
  // Each page goes with the number of bytes that the refusal must name. The shared strip counts
  // once, as 4 bytes; the 65536 zeros at the end do not count beside the strip's 259; and the
  // claim of 2³⁰ bytes is cut to the file's size less its header of 8.
  const std::pair<Strips, std::size_t> lies[] = {
      {{.shareBytes = true, .side = beyond}, 4},
      {{.rowsPerStrip = faxSide, .trailingZeros = 1 << 16}, whiteFaxRows(faxSide).size()},
      {overrun, faxTIFF(overrun).size() - 8},
  };
  for (const auto& [strips, bytes] : lies) {
    const std::string tiff = faxTIFF(strips);
    const std::string sides = std::to_string(strips.side) + " x " + std::to_string(strips.side);
    // Only 256 pixels are asked for on the long side, but the page is judged by the size it
    // declares.
    EXPECT_THAT([&] { decodePicture(tiff, {.sufficientLongSide = 256}); },
                ThrowsMessage<std::runtime_error>(
                    HasSubstr("declares " + sides + " pixels, more than its " + std::to_string(bytes) + " bytes")));
  }

  // Strips that each claim the whole file: enough bytes for the picture, but read once for every strip.
  const std::string rereads =
      faxTIFF({.shareBytes = true, .claimedCount = 1 << 30, .trailingZeros = 1 << 16, .side = beyond});
  // Counted once, the shared bytes reach to the end of the file and are enough for the picture.
  // Each of the 32768 strips would read at least 65536 of them, though, more than 2³¹ bytes in
  // all, so sharing has to be refused for its own reason.
  EXPECT_THAT([&] { decodePicture(rereads, {.sufficientLongSide = 256}); },
              ThrowsMessage<std::runtime_error>(HasSubstr("its strips or tiles share their bytes")));

  // Up to a photograph's, blank strips that share one stored strip decode as libtiff reads them, each from its bytes.
  for (const Strips& shared : {Strips{.shareBytes = true}, Strips{.shareBytes = true, .claimedCount = 1 << 30}}) {
    const cv::Mat page = decodePicture(faxTIFF(shared));
    ASSERT_EQ(page.size(), cv::Size(faxSide, faxSide));
    EXPECT_EQ(cv::countNonZero(page.reshape(1) != 255), 0);
  }
}

// Writes a grey picture of the value 100 in tiles and returns the file's bytes. Each tile is
// stored whole, including the part that lies outside the picture.
std::string tiledGreyTIFF(cv::Size picture, cv::Size tile) {
  const TemporaryFolder folder;
  TIFF* tiff = TIFFOpen((folder / "a.tif").c_str(), "w");
  for (const auto& [tag, value] : {std::pair{TIFFTAG_IMAGEWIDTH, picture.width},
                                   {TIFFTAG_IMAGELENGTH, picture.height},
                                   {TIFFTAG_BITSPERSAMPLE, 8},
                                   {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK},
                                   {TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE},
                                   {TIFFTAG_TILEWIDTH, tile.width},
                                   {TIFFTAG_TILELENGTH, tile.height}}) {
    // TIFFSetField takes variable arguments and reads each of these values as an int or as an
    // unsigned number of the same size, so one loop over pairs of ints can set them all.
    TIFFSetField(tiff, tag, value);
  }
  std::vector<std::uint8_t> grey(tile.area(), 100);
  for (std::uint32_t i = 0; i < TIFFNumberOfTiles(tiff); ++i)
    TIFFWriteEncodedTile(tiff, i, grey.data(), std::ssize(grey));
  TIFFClose(tiff);
  return readFile(folder / "a.tif");
}

TEST(TIFFDecoder, RefusesATileThatReachesFarPastItsPicture) {
  // A tile side of 1024 passes even for a picture 40 wide, and 2048 does not. For a side of 1100
  // the tile may have 1104, the next multiple of 16, but not 1120. The last case applies the same
  // rule to the height.
  const std::tuple<cv::Size, cv::Size, bool> cases[] = {
      {{40, 24}, {64, 64}, true},     {{40, 24}, {1024, 16}, true},    {{40, 24}, {2048, 16}, false},
      {{1100, 20}, {1104, 32}, true}, {{1100, 20}, {1120, 16}, false}, {{20, 1100}, {16, 1120}, false}};
  for (const auto& [picture, tile, suits] : cases) {
    SCOPED_TRACE(testing::PrintToString(std::pair(picture, tile)));
    const std::string tiff = tiledGreyTIFF(picture, tile);
    if (suits) {
      // The last pixel of the picture lies in the last tile, the one that the edge cuts.
      EXPECT_EQ(decodePicture(tiff).at<cv::Vec3b>(picture.height - 1, picture.width - 1), cv::Vec3b::all(100));
    } else {
      EXPECT_THAT([&] { decodePicture(tiff); },
                  ThrowsMessage<std::runtime_error>(HasSubstr("larger than its picture")));
    }
  }
}

/// Of a picture of 100 x 150, as one strip or in tiles: one larger than the bands that are read, or several of which
/// a band takes parts of two.
struct Stored {
  int interpretation, bits;
  cv::Size tile;  ///< none for one strip
};

// A code that depends on both coordinates and stays below 2 to the power of `bits`. storedTIFF()
// writes it and colourAt() predicts from it, so a change here reaches both.
int codeAt(int x, int y, int bits) { return (x * 7 + y * 3) % (1 << bits); }

std::string storedTIFF(const Stored& stored) {
  const cv::Size picture(100, 150);
  const TemporaryFolder folder;
  TIFF* tiff = TIFFOpen((folder / "a.tif").c_str(), "w");
  for (const auto& [tag, value] : {std::pair{TIFFTAG_IMAGEWIDTH, picture.width},
                                   {TIFFTAG_IMAGELENGTH, picture.height},
                                   {TIFFTAG_BITSPERSAMPLE, stored.bits},
                                   {TIFFTAG_PHOTOMETRIC, stored.interpretation},
                                   {TIFFTAG_COMPRESSION, COMPRESSION_LZW}}) {
    TIFFSetField(tiff, tag, value);
  }
  std::vector<std::uint16_t> red, green, blue;
  // One palette entry for each code: red rises from 0 to 65535, green falls, and blue jumps
  // between 0 and 40000 with the lowest bit. Averaging codes instead of their colours would give
  // clearly wrong results. colourAt() repeats these formulas.
  for (int i = 0; i < 1 << stored.bits; ++i) {
    red.push_back(i * 65535 / ((1 << stored.bits) - 1));
    green.push_back(65535 - red.back());
    blue.push_back(i % 2 * 40000);
  }
  // libtiff takes the length of the three arrays from the bits per sample, so that tag has to be
  // set before this one.
  if (stored.interpretation == PHOTOMETRIC_PALETTE)
    TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
  // From here on a strip is treated as a single block of the picture's size, so one loop writes
  // both layouts.
  const cv::Size block = stored.tile.empty() ? picture : stored.tile;
  if (stored.tile.empty()) {
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, picture.height);
  } else {
    TIFFSetField(tiff, TIFFTAG_TILEWIDTH, block.width);
    TIFFSetField(tiff, TIFFTAG_TILELENGTH, block.height);
  }
  // Rows start on whole bytes: 100 samples of 1 bit take 13 bytes, the last of them half used.
  const int rowBytes = (block.width * stored.bits + 7) / 8;
  int index = 0;
  for (int top = 0; top < picture.height; top += block.height) {
    for (int left = 0; left < picture.width; left += block.width) {
      std::vector<std::uint8_t> bytes(rowBytes * block.height);
      for (int y = 0; y < block.height; ++y) {
        for (int x = 0; x < block.width; ++x) {
          const int at = y * rowBytes * 8 + x * stored.bits;
          // Samples fill a byte from its highest bit. With 4 bits, the sample at x = 1 starts at
          // bit 4 and is shifted by 8 - 4 - 4 = 0, into the lower half. Widths of 1, 4 and 8 bits
          // never cross a byte, and the buffer starts as zeros, so OR is enough.
          bytes[at / 8] |= codeAt(left + x, top + y, stored.bits) << (8 - stored.bits - at % 8);
        }
      }
      (stored.tile.empty() ? TIFFWriteEncodedStrip : TIFFWriteEncodedTile)(tiff, index++, bytes.data(),
                                                                           std::ssize(bytes));
    }
  }
  TIFFClose(tiff);
  return readFile(folder / "a.tif");
}

// The colour expected of a stored sample, in the order blue, green, red. Grey is spread over
// 0..255 and rounded, while 16-bit palette values lose their low byte. Code 1 of 4 bits has the
// red 65535 / 15 = 4369, which gives (156, 238, 17).
cv::Vec3b colourAt(const Stored& stored, int x, int y) {
  const int code = codeAt(x, y, stored.bits), top = (1 << stored.bits) - 1;
  if (stored.interpretation != PHOTOMETRIC_PALETTE) return cv::Vec3b::all(std::lround(code * 255.0 / top));
  const int red = code * 65535 / top;
  return {static_cast<std::uint8_t>(code % 2 * 40000 >> 8), static_cast<std::uint8_t>((65535 - red) >> 8),
          static_cast<std::uint8_t>(red >> 8)};
}

TEST(TIFFDecoder, ShrinksPalettesAndGreyFromTheirStoredSamples) {
  for (const auto& [interpretation, bits] : {std::pair{PHOTOMETRIC_PALETTE, 1},
                                             {PHOTOMETRIC_PALETTE, 4},
                                             {PHOTOMETRIC_PALETTE, 8},
                                             {PHOTOMETRIC_MINISBLACK, 1},
                                             {PHOTOMETRIC_MINISBLACK, 8}}) {
    // One strip, one tile that covers the whole picture, and tiles of 48 x 80 in three columns and
    // two rows, the last of which reach past the edges.
    for (const cv::Size tile : {cv::Size(), cv::Size(112, 160), cv::Size(48, 80)}) {
      const Stored stored{interpretation, bits, tile};
      SCOPED_TRACE(testing::PrintToString(std::tuple(interpretation, bits, tile)));
      const std::string tiff = storedTIFF(stored);
      const cv::Mat whole = decodePicture(tiff);
      ASSERT_EQ(whole.type(), CV_8UC3);
      ASSERT_EQ(whole.size(), cv::Size(100, 150));
      // Counting the wrong pixels gives one message for a bad picture instead of up to 15000.
      int wrong = 0;
      for (int y = 0; y < whole.rows; ++y) {
        for (int x = 0; x < whole.cols; ++x) wrong += whole.at<cv::Vec3b>(y, x) != colourAt(stored, x, y);
      }
      EXPECT_EQ(wrong, 0);

      // The long side goes from 150 to 30, so each pixel is the average of a block of 5 x 5.
      const cv::Mat shrunk = decodePicture(tiff, {.sufficientLongSide = 30});
      ASSERT_EQ(shrunk.size(), cv::Size(20, 30));
      ASSERT_EQ(shrunk.type(), CV_8UC3);
      cv::Mat expected;
      cv::resize(cv::Mat3f(whole), expected, shrunk.size(), 0, 0, cv::INTER_AREA);
      // The expected averages are floats and not rounded. A result rounded once is off by at most
      // 0.5, with a little room for float error; rounding in several steps could exceed that.
      EXPECT_LT(cv::norm(cv::Mat3f(shrunk), expected, cv::NORM_INF), 0.5 + 1e-3);
    }
  }
}

/// The colours that libtiff's own conversion gives the file's picture.
cv::Mat libtiffColours(const std::string& path) {
  TIFF* tiff = TIFFOpen(path.c_str(), "r");
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  cv::Mat rgba(static_cast<int>(height), static_cast<int>(width), CV_8UC4);
  // Asks for the top row first, as cv::Mat has it. The last argument makes libtiff stop at an
  // error instead of returning a partly filled picture.
  const int read = TIFFReadRGBAImageOriented(tiff, width, height, rgba.ptr<std::uint32_t>(), ORIENTATION_TOPLEFT, 1);
  TIFFClose(tiff);
  // An empty picture stands for a failure, which the callers assert against before they compare.
  // The file has been closed by then in either case.
  if (read != 1) return {};
  cv::Mat colours;
  // libtiff packs red into the lowest byte of each 32-bit pixel, so on a little-endian machine the
  // bytes lie in the order R, G, B, A.
  cv::cvtColor(rgba, colours, cv::COLOR_RGBA2BGR);
  return colours;
}

TEST(TIFFDecoder, TakesInksAsLibtiffDoes) {
  const TemporaryFolder folder;
  const std::string path = folder / "a.tif";
  cv::Mat inks(24, 40, CV_8UC4);
  // The upper bound is excluded, so each byte value from 0 to 255 can occur.
  cv::randu(inks, 0, 256);
  for (const bool planar : {false, true}) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    for (const auto& [tag, value] : {std::pair{TIFFTAG_IMAGEWIDTH, inks.cols},
                                     {TIFFTAG_IMAGELENGTH, inks.rows},
                                     {TIFFTAG_BITSPERSAMPLE, 8},
                                     {TIFFTAG_SAMPLESPERPIXEL, 4},
                                     {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED},
                                     {TIFFTAG_PLANARCONFIG, planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG},
                                     {TIFFTAG_ROWSPERSTRIP, inks.rows}}) {
      TIFFSetField(tiff, tag, value);
    }
    std::vector<cv::Mat> planes;
    cv::split(inks, planes);
    // With separate planes libtiff expects one strip for each ink, numbered through the planes;
    // otherwise a single strip holds the four inks of each pixel side by side.
    for (int i = 0; i < (planar ? 4 : 1); ++i) {
      const cv::Mat& strip = planar ? planes[i] : inks;
      // Passing `data` as one block needs rows without gaps between them, which holds for matrices
      // that allocated their own memory, as these did.
      TIFFWriteEncodedStrip(tiff, i, strip.data, static_cast<tmsize_t>(strip.total() * strip.elemSize()));
    }
    TIFFClose(tiff);

    const cv::Mat expected = libtiffColours(path);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(cv::norm(decodePicture(readFile(path)), expected, cv::NORM_INF), 0) << planar;
  }
}

/// A grey or RGB picture of zeros, each strip as the coder makes it at its best, or else of `starvedBytes` bytes.
struct Zeros {
  int compression, bits, samples;
  cv::Size size;
  std::size_t starvedBytes = 0;  ///< for each strip, if not 0
};

// Writes the picture as a single strip, so that its length is all the data there is to judge by.
std::string zerosTIFF(const Zeros& zeros) {
  const TemporaryFolder folder;
  TIFF* tiff = TIFFOpen((folder / "a.tif").c_str(), "w");
  for (const auto& [tag, value] : {std::pair{TIFFTAG_IMAGEWIDTH, zeros.size.width},
                                   {TIFFTAG_IMAGELENGTH, zeros.size.height},
                                   {TIFFTAG_BITSPERSAMPLE, zeros.bits},
                                   {TIFFTAG_SAMPLESPERPIXEL, zeros.samples},
                                   {TIFFTAG_PHOTOMETRIC, zeros.samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB},
                                   {TIFFTAG_COMPRESSION, zeros.compression},
                                   {TIFFTAG_ROWSPERSTRIP, zeros.size.height}}) {
    TIFFSetField(tiff, tag, value);
  }
  // The settings of a coder exist only once the compression tag has chosen it, which the loop
  // above has done. The highest level keeps the strip as small as the coder can make it.
  if (zeros.compression == COMPRESSION_ADOBE_DEFLATE) TIFFSetField(tiff, TIFFTAG_ZIPQUALITY, 9);
  if (zeros.compression == COMPRESSION_LZMA) TIFFSetField(tiff, TIFFTAG_LZMAPRESET, 9);
  if (zeros.starvedBytes > 0) {
    std::string bytes(zeros.starvedBytes, '\0');
    // A raw strip goes past the coder, so these bytes are no valid stream. That does not matter,
    // as the file has to be refused before anything is decoded.
    TIFFWriteRawStrip(tiff, 0, bytes.data(), std::ssize(bytes));
  } else {
    std::vector<std::uint8_t> bytes(TIFFStripSize(tiff));
    TIFFWriteEncodedStrip(tiff, 0, bytes.data(), std::ssize(bytes));
  }
  TIFFClose(tiff);
  return readFile(folder / "a.tif");
}

TEST(TIFFDecoder, HoldsTheStripsToWhatTheirCoderCanMakeOfEachByte) {
  // Each coder's zeros decode; half the bytes that its best could make them of are refused before anything is
  // decoded, though they are more than the least that any coder needs.
  const Zeros cases[] = {
      {COMPRESSION_NONE, 8, 1, {1024, 1024}, 1 << 19}, {COMPRESSION_PACKBITS, 8, 1, {1024, 1024}, 8192},
      {COMPRESSION_LZW, 16, 1, {2048, 2048}, 1500},    {COMPRESSION_ADOBE_DEFLATE, 8, 1, {2048, 2048}, 2048},
      {COMPRESSION_LZMA, 16, 3, {1024, 1024}, 500},
  };
  // Some of the sizes can be traced. Uncompressed, 1024 x 1024 bytes are halved to 2¹⁹. PackBits
  // makes at most 128 bytes of 2, so it needs 16384 and gets 8192. Deflate reaches about 1032 to
  // 1, and 2048 bytes for 2048 x 2048 ask for 2048 to 1.
  for (Zeros zeros : cases) {
    SCOPED_TRACE(zeros.compression);
    // Takes the starved length out and leaves 0, so that the first file is coded honestly; the
    // length is put back for the second.
    const std::size_t starved = std::exchange(zeros.starvedBytes, 0);
    const cv::Mat black = decodePicture(zerosTIFF(zeros));
    ASSERT_EQ(black.size(), zeros.size);
    EXPECT_EQ(cv::countNonZero(black.reshape(1)), 0);

    zeros.starvedBytes = starved;
    const std::string tiff = zerosTIFF(zeros);
    EXPECT_THAT([&] { decodePicture(tiff); },
                ThrowsMessage<std::runtime_error>(HasSubstr("bytes of pixels could hold")));
  }
}

TEST(TIFFDecoder, ConvertsLabAsLibtiffDoes) {
  const TemporaryFolder folder;
  const std::string path = folder / "a.tif";
  cv::Mat lab(40, 72, CV_8UC3);
  cv::randu(lab, 0, 256);
  // 0 stands for a single strip. Tiles of 16 do not divide 72 x 40, so the last column and the
  // last row of tiles are only half filled.
  for (const int tile : {0, 16}) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    for (const auto& [tag, value] : {std::pair{TIFFTAG_IMAGEWIDTH, lab.cols},
                                     {TIFFTAG_IMAGELENGTH, lab.rows},
                                     {TIFFTAG_BITSPERSAMPLE, 8},
                                     {TIFFTAG_SAMPLESPERPIXEL, 3},
                                     {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_CIELAB},
                                     {TIFFTAG_COMPRESSION, COMPRESSION_LZW}}) {
      TIFFSetField(tiff, tag, value);
    }
    if (tile) {
      TIFFSetField(tiff, TIFFTAG_TILEWIDTH, tile);
      TIFFSetField(tiff, TIFFTAG_TILELENGTH, tile);
      for (int y = 0; y < lab.rows; y += tile) {
        for (int x = 0; x < lab.cols; x += tile) {
          // Starts from zeros, so the part of a tile outside the picture has defined content.
          cv::Mat part = cv::Mat::zeros(tile, tile, CV_8UC3);
          const cv::Rect inside = cv::Rect(x, y, tile, tile) & cv::Rect(0, 0, lab.cols, lab.rows);
          // Moves the rectangle to the tile's own top left corner. The target has the right size
          // and type already, so copyTo writes into `part` instead of allocating a new matrix.
          lab(inside).copyTo(part(inside - inside.tl() + cv::Point(0, 0)));
          // Unlike TIFFWriteEncodedTile, this call finds the tile from the position of a pixel
          // within it, not from an index.
          TIFFWriteTile(tiff, part.data, x, y, 0, 0);
        }
      }
    } else {
      TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, lab.rows);
      TIFFWriteEncodedStrip(tiff, 0, lab.data, static_cast<tmsize_t>(lab.total() * lab.elemSize()));
    }
    TIFFClose(tiff);

    const cv::Mat expected = libtiffColours(path);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(cv::norm(decodePicture(readFile(path)), expected, cv::NORM_INF), 0) << tile;
  }
}

TEST(TIFFDecoder, ConvertsYCbCrAsLibtiffDoesWhateverItsSubsampling) {
  const TemporaryFolder folder;
  const std::string path = folder / "a.tif";
  // A generator with its default seed, so each run writes the same bytes and a failure can be
  // repeated.
  cv::RNG random;
  // libtiff's own puts 4 x 4 blocks of a tile that the picture's edge cuts in the wrong places (see below).
  for (const auto& [across, down] : {std::pair{1, 1}, {2, 1}, {2, 2}, {4, 2}, {4, 4}, {1, 2}}) {
    for (const int tile : across == 4 && down == 4 ? std::vector{0} : std::vector{0, 16}) {
      SCOPED_TRACE(testing::PrintToString(std::tuple(across, down, tile)));
      TIFF* tiff = TIFFOpen(path.c_str(), "w");
      // 37 and 23 are odd, so with subsampling the blocks at the right or lower edge lie partly
      // outside the picture.
      for (const auto& [tag, value] : {std::pair{TIFFTAG_IMAGEWIDTH, 37},
                                       {TIFFTAG_IMAGELENGTH, 23},
                                       {TIFFTAG_BITSPERSAMPLE, 8},
                                       {TIFFTAG_SAMPLESPERPIXEL, 3},
                                       {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR},
                                       {TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE}}) {
        TIFFSetField(tiff, tag, value);
      }
      // Set apart from the loop because this tag takes two values. It must come before the block's
      // size is asked for: a strip with 2 x 2 subsampling has 19 x 12 blocks of 6 bytes, 1368 in
      // all, not 37 * 23 * 3 = 2553.
      TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, across, down);
      if (tile) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, tile);
      } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 23);
      }
      // Any bytes are samples.
      cv::Mat block(1, static_cast<int>(tile ? TIFFTileSize(tiff) : TIFFStripSize(tiff)), CV_8U);
      for (std::uint32_t i = 0; i < (tile ? TIFFNumberOfTiles(tiff) : 1); ++i) {
        // Refills the block for each tile, so tiles put in the wrong place do not pass for one
        // another.
        random.fill(block, cv::RNG::UNIFORM, 0, 256);
        (tile ? TIFFWriteEncodedTile : TIFFWriteEncodedStrip)(tiff, i, block.data, block.cols);
      }
      TIFFClose(tiff);

      const cv::Mat expected = libtiffColours(path);
      ASSERT_FALSE(expected.empty());
      EXPECT_EQ(cv::norm(decodePicture(readFile(path)), expected, cv::NORM_INF), 0);
    }
  }
}

TEST(TIFFDecoder, KeepsTheBlocksOfYCbCrTilesThatThePicturesEdgeCuts) {
  // Three tiles side by side. The third starts at x = 32 and shows only 5 of its 16 columns: one
  // whole block and a single column of the next.
  const cv::Size picture(37, 16);
  const TemporaryFolder folder;
  TIFF* tiff = TIFFOpen((folder / "a.tif").c_str(), "w");
  for (const auto& [tag, value] : {std::pair{TIFFTAG_IMAGEWIDTH, picture.width},
                                   {TIFFTAG_IMAGELENGTH, picture.height},
                                   {TIFFTAG_BITSPERSAMPLE, 8},
                                   {TIFFTAG_SAMPLESPERPIXEL, 3},
                                   {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR},
                                   {TIFFTAG_TILEWIDTH, 16},
                                   {TIFFTAG_TILELENGTH, 16}}) {
    TIFFSetField(tiff, tag, value);
  }
  TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, 4, 4);
  // Each block of 4 x 4 pixels grey, of the luma 10 for each block from the left, with neutral chroma.
  std::vector<std::uint8_t> block(TIFFTileSize(tiff));
  for (int tile = 0; tile < 3; ++tile) {
    // A block is stored as 16 luma samples followed by one of each chroma, 18 bytes, so a tile has
    // 16 blocks in 288 bytes.
    for (std::size_t at = 0; at < block.size(); at += 18) {
      // `at / 18 % 4` is the block's column within its tile. The second column of the third tile
      // gets 80 + 10 = 90, which the check below expects at x = 36, as 36 / 4 * 10.
      std::fill_n(block.begin() + at, 16, static_cast<std::uint8_t>(40 * tile + 10 * (at / 18 % 4)));
      // Chroma of 128 adds no colour, so red, green and blue all equal the luma.
      block[at + 16] = block[at + 17] = 128;
    }
    TIFFWriteEncodedTile(tiff, tile, block.data(), std::ssize(block));
  }
  TIFFClose(tiff);

  const cv::Mat decoded = decodePicture(readFile(folder / "a.tif"));
  ASSERT_EQ(decoded.size(), picture);
  // The expected colours are computed rather than taken from libtiffColours(), whose placement of
  // such cut blocks differs. The assertion stops at the first wrong pixel and names it.
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x)
      ASSERT_EQ(decoded.at<cv::Vec3b>(y, x), cv::Vec3b::all(x / 4 * 10)) << x << ", " << y;
  }
}

}  // namespace
}  // namespace tonvella::test
