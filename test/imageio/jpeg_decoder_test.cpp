#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <opencv2/imgproc.hpp>
#include <tiffio.h>

#include "support/testing.h"
#include "tonvella/core/files.h"
#include "tonvella/imageio/picture_decoder.h"

// JPEGs, alone and as the strips and tiles of a TIFF, whose markers ask libjpeg for more than their bytes justify.

namespace tonvella::test {
namespace {

/// How a picture's scans are laid out.
enum class Scans { one, progressive, oneForEachComponent, eachCoefficientAlone, eachCoefficientAloneThenRefined };

/// The light's coefficients each in a scan of its own, the colours' together; with their lowest bits last, if refined.
std::vector<jpeg_scan_info> scansOfEachCoefficient(bool refined) {
  const int low = refined ? 1 : 0;
  std::vector<jpeg_scan_info> scans{{3, {0, 1, 2}, 0, 0, 0, low}};
  for (int k = 1; k < 64; ++k) scans.push_back({1, {0}, k, k, 0, low});
  for (int c = 1; c < 3; ++c) scans.push_back({1, {c}, 1, 63, 0, low});
  if (!refined) return scans;
  scans.push_back({3, {0, 1, 2}, 0, 0, 1, 0});
  for (int c = 0; c < 3; ++c) scans.push_back({1, {c}, 1, 63, 1, 0});
  return scans;
}

struct JPEGKind {
  bool arithmetic = false;
  Scans scans = Scans::one;
  bool subsampled = true;  ///< the colours at half the resolution of the light, across and down
};

std::string jpegOf(const cv::Mat& rgb, const JPEGKind& kind) {
  jpeg_compress_struct coder{};
  jpeg_error_mgr errors{};
  coder.err = jpeg_std_error(&errors);
  jpeg_create_compress(&coder);
  unsigned char* bytes = nullptr;
  unsigned long length = 0;
  jpeg_mem_dest(&coder, &bytes, &length);
  coder.image_width = rgb.cols;
  coder.image_height = rgb.rows;
  coder.input_components = 3;
  coder.in_color_space = JCS_RGB;
  jpeg_set_defaults(&coder);
  jpeg_set_quality(&coder, 95, TRUE);
  coder.arith_code = kind.arithmetic;
  for (int c = 0; c < 3 && !kind.subsampled; ++c)
    coder.comp_info[c].h_samp_factor = coder.comp_info[c].v_samp_factor = 1;
  if (kind.scans == Scans::progressive) jpeg_simple_progression(&coder);
  const jpeg_scan_info separate[] = {{1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
  if (kind.scans == Scans::oneForEachComponent) {
    coder.scan_info = separate;
    coder.num_scans = 3;
  }
  const std::vector<jpeg_scan_info> single =
      scansOfEachCoefficient(kind.scans == Scans::eachCoefficientAloneThenRefined);
  if (kind.scans == Scans::eachCoefficientAlone || kind.scans == Scans::eachCoefficientAloneThenRefined) {
    coder.scan_info = single.data();
    coder.num_scans = static_cast<int>(single.size());
  }
  jpeg_start_compress(&coder, TRUE);
  for (int y = 0; y < rgb.rows; ++y) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb.ptr(y));
    jpeg_write_scanlines(&coder, &row, 1);
  }
  jpeg_finish_compress(&coder);
  jpeg_destroy_compress(&coder);
  std::string jpeg(reinterpret_cast<const char*>(bytes), length);
  std::free(bytes);
  return jpeg;
}

/// A photograph's worth of detail: smooth shading under grain, which is in the light and not in the colours, as JPEG
/// keeps it.
cv::Mat grainyPicture(cv::Size size) {
  cv::Mat_<cv::Vec3b> rgb(size);
  cv::Mat grain(size, CV_8U);
  cv::randu(grain, 0, 40);
  cv::cvtColor(grain, grain, cv::COLOR_GRAY2RGB);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x)
      rgb(y, x) = cv::Vec3b(40 + x * 150 / size.width, 60 + y * 120 / size.height, 100);
  }
  return rgb + grain;
}

/// The mean difference, in 8-bit levels, of a decoded BGR picture from the RGB one that was coded.
double differenceOf(const cv::Mat& decoded, const cv::Mat& rgb) {
  cv::Mat expected;
  cv::cvtColor(rgb, expected, cv::COLOR_RGB2BGR);
  if (decoded.size() != rgb.size()) cv::resize(expected, expected, decoded.size(), 0, 0, cv::INTER_AREA);
  return cv::mean(cv::abs(decoded - expected))[0];
}

/// A frame of three components, unsampled, that `frameMarker` codes, and its first scan, of `scanComponents` and with
/// `scanBytes` of zeros: the first of a progressive picture's scans, or of a sequential one's.
std::string markersOnly(int frameMarker, int side, int scanComponents, int scanBytes) {
  const char high = static_cast<char>(side >> 8), low = static_cast<char>(side & 255);
  std::string jpeg = "\xFF\xD8\xFF\xDB" + std::string("\0\x43\0", 3) + std::string(64, '\1');
  jpeg += std::string{'\xFF', static_cast<char>(frameMarker), 0, 17, 8, high, low, high, low, 3};
  jpeg += std::string("\1\x11\0\2\x11\0\3\x11\0", 9);
  jpeg += std::string{'\xFF', '\xDA', 0, static_cast<char>(6 + 2 * scanComponents), static_cast<char>(scanComponents)};
  for (int c = 1; c <= scanComponents; ++c) jpeg += std::string{static_cast<char>(c), 0};
  const bool progressive = (frameMarker & 3) == 2;
  jpeg += std::string{0, progressive ? '\0' : '\x3F', 0};
  return jpeg + std::string(scanBytes, '\0') + "\xFF\xD9";
}

/// A TIFF of 8-bit YCbCr whose strips or tiles, of `block` pixels, are the given JPEG streams, cycled.
std::string jpegTIFF(cv::Size picture, cv::Size block, bool tiled, const std::vector<std::string>& streams,
                     bool subsampled = false) {
  const TemporaryFolder folder;
  TIFF* tiff = TIFFOpen((folder / "a.tif").c_str(), "w");
  for (const auto& [tag, value] :
       {std::pair{TIFFTAG_IMAGEWIDTH, picture.width},
        {TIFFTAG_IMAGELENGTH, picture.height},
        {TIFFTAG_SAMPLESPERPIXEL, 3},
        {TIFFTAG_BITSPERSAMPLE, 8},
        {TIFFTAG_COMPRESSION, COMPRESSION_JPEG},
        {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR},
        {tiled ? TIFFTAG_TILEWIDTH : TIFFTAG_ROWSPERSTRIP, tiled ? block.width : block.height}}) {
    TIFFSetField(tiff, tag, value);
  }
  if (tiled) TIFFSetField(tiff, TIFFTAG_TILELENGTH, block.height);
  TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, subsampled ? 2 : 1, subsampled ? 2 : 1);
  const std::uint32_t blocks = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
  for (std::uint32_t i = 0; i < blocks; ++i) {
    std::string stream = streams[i % streams.size()];
    (tiled ? TIFFWriteRawTile : TIFFWriteRawStrip)(tiff, i, stream.data(), std::ssize(stream));
  }
  TIFFClose(tiff);
  return readFile(folder / "a.tif");
}

/// 2048² pixels of three components in several scans keep 24 MiB of coefficients. These scans' 1,100 bytes pass the
/// floor for pixels, which the arithmetic coder may make of so few, but justify no such buffers.
TEST(JPEGDecoder, RefusesCoefficientsOfSeveralScansThatTheirBytesDontJustify) {
  constexpr int side = 2048;
  for (const int frame : {0xCA, 0xC9}) {  // progressive, and sequential with one scan for each component
    const std::string jpeg = markersOnly(frame, side, frame == 0xCA ? 3 : 1, 1100);
    for (const std::string& file : {jpeg, jpegTIFF({side, side}, {side, side}, false, {jpeg})}) {
      for (const int needed : {0, 256}) {
        EXPECT_THAT([&] { decodePicture(file, {.sufficientLongSide = needed}); },
                    ThrowsMessage<std::runtime_error>(HasSubstr("bytes of coefficients for its scans, more than its")))
            << std::hex << frame;
      }
    }
  }
  // In one scan libjpeg keeps no coefficients, so the bytes need only hold the pixels.
  EXPECT_EQ(decodePicture(markersOnly(0xC9, side, 3, 1100)).size(), cv::Size(side, side));
}

TEST(JPEGDecoder, DecodesAndShrinksAPhotographInEveryLayoutOfScans) {
  const cv::Mat rgb = grainyPicture({256, 192});
  const JPEGKind kinds[] = {{true, Scans::one},
                            {true, Scans::progressive},
                            {true, Scans::oneForEachComponent, false},
                            {false, Scans::progressive, false},
                            {false, Scans::oneForEachComponent},
                            {false, Scans::eachCoefficientAlone}};
  for (const JPEGKind& kind : kinds) {
    const std::string jpeg = jpegOf(rgb, kind);
    const cv::Mat strip = rgb.rowRange(0, 64);
    const std::string tiff = jpegTIFF(rgb.size(), strip.size(), false, {jpegOf(strip, kind)}, kind.subsampled);
    EXPECT_LT(differenceOf(decodePicture(jpeg), rgb), 6) << kind.arithmetic << int(kind.scans) << kind.subsampled;
    EXPECT_LT(differenceOf(decodePicture(jpeg, {.sufficientLongSide = 64}), rgb), 6) << int(kind.scans);
    EXPECT_EQ(decodePicture(jpeg, {.sufficientLongSide = 64}).size(), cv::Size(64, 48));
    EXPECT_LT(differenceOf(decodePicture(tiff), cv::repeat(strip, 3, 1)), 6) << int(kind.scans);
  }
}

/// libjpeg passes over the whole picture for each scan, even one that codes bits that an earlier scan coded: repeated,
/// a scan of an EOB run or two makes a few bytes cost a pass each.
TEST(JPEGDecoder, RefusesScansThatWouldPassOverThePictureAgainAndAgain) {
  const cv::Mat rgb = grainyPicture({64, 48});
  for (const Scans scans : {Scans::progressive, Scans::oneForEachComponent}) {
    std::string jpeg = jpegOf(rgb, {.scans = scans});
    const std::size_t lastScan = jpeg.rfind("\xFF\xDA");
    jpeg.insert(jpeg.size() - 2, jpeg.substr(lastScan, jpeg.size() - 2 - lastScan));
    EXPECT_THAT([&] { decodePicture(jpeg, {.sufficientLongSide = 16}); },
                ThrowsMessage<std::runtime_error>(HasSubstr("codes bits of its coefficients again")))
        << int(scans);
  }
  // Refined, the light's coefficients come in 66 scans, each of which libjpeg passes over the whole picture for.
  EXPECT_THAT([&] { decodePicture(jpegOf(rgb, {.scans = Scans::eachCoefficientAloneThenRefined})); },
              ThrowsMessage<std::runtime_error>(HasSubstr("codes a component in 66 scans, more than 64")));
}

/// Tiles of a flat colour whose scans are cut short after a few bytes: libjpeg would make up the rest of each, and the
/// TIFF's bytes as a whole, the tables in each tile among them, pass the common floor.
TEST(JPEGDecoder, HoldsEachStripOrTileOfAJPEGTIFFToItsOwnCodersFloor) {
  const cv::Size picture(1024, 1024);
  const cv::Scalar colour(120, 130, 140);
  struct Blocks {
    bool tiled;
    cv::Size size;
  };
  for (const Blocks& blocks : {Blocks{true, {256, 256}}, Blocks{false, {1024, 64}}}) {
    const std::string whole = jpegOf(cv::Mat(blocks.size, CV_8UC3, colour), {.subsampled = false});
    const std::size_t scan = whole.find("\xFF\xDA");
    const int header = static_cast<std::uint8_t>(whole[scan + 2]) << 8 | static_cast<std::uint8_t>(whole[scan + 3]);
    const std::string cut = whole.substr(0, scan + 2 + header + 8) + "\xFF\xD9";
    const std::string declares =
        "declares " + std::to_string(blocks.size.width) + " x " + std::to_string(blocks.size.height);
    EXPECT_THAT([&] { decodePicture(jpegTIFF(picture, blocks.size, blocks.tiled, {cut})); },
                ThrowsMessage<std::runtime_error>(HasSubstr(declares + " pixels, more than its 8 bytes")));
    // With one whole block among them, which would count for all if the TIFF's bytes were counted together.
    EXPECT_THAT(
        [&] {
          decodePicture(jpegTIFF(picture, blocks.size, blocks.tiled, {whole, cut, cut}), {.sufficientLongSide = 256});
        },
        ThrowsMessage<std::runtime_error>(HasSubstr("more than its 8 bytes")));
    const cv::Mat decoded = decodePicture(jpegTIFF(picture, blocks.size, blocks.tiled, {whole}));
    EXPECT_LT(differenceOf(decoded, cv::Mat(picture, CV_8UC3, colour)), 2);
  }
}

/// An old-style JPEG TIFF codes its colours with Huffman and, here, at half the resolution of the light: at least six
/// bits for each 16 × 16 pixels, far more than the common floor asks. libtiff writes none, so the tag is set after.
TEST(JPEGDecoder, HoldsAnOldStyleJPEGTIFFToTheHuffmanFloor) {
  constexpr int side = 2048;
  const TemporaryFolder folder;
  TIFF* tiff = TIFFOpen((folder / "a.tif").c_str(), "wl");
  for (const auto& [tag, value] : {std::pair{TIFFTAG_IMAGEWIDTH, side},
                                   {TIFFTAG_IMAGELENGTH, side},
                                   {TIFFTAG_SAMPLESPERPIXEL, 3},
                                   {TIFFTAG_BITSPERSAMPLE, 8},
                                   {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR},
                                   {TIFFTAG_ROWSPERSTRIP, 16}}) {
    TIFFSetField(tiff, tag, value);
  }
  TIFFSetField(tiff, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
  std::string strip(side * side / 341 / (side / 16) - 8, '\x55');
  for (std::uint32_t i = 0; i < TIFFNumberOfStrips(tiff); ++i)
    TIFFWriteRawStrip(tiff, i, strip.data(), std::ssize(strip));
  TIFFClose(tiff);
  std::string file = readFile(folder / "a.tif");
  const std::string uncompressed("\x03\x01\x03\0\x01\0\0\0\x01\0", 10);
  ASSERT_NE(file.find(uncompressed), std::string::npos);
  file.replace(file.find(uncompressed) + 8, 1, 1, '\x06');
  EXPECT_THAT([&] { decodePicture(file, {.sufficientLongSide = 256}); },
              ThrowsMessage<std::runtime_error>(HasSubstr("declares 2048 x 2048 pixels, more than its")));
}

}  // namespace
}  // namespace tonvella::test
