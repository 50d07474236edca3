#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include <jpeglib.h>
// after jpeglib.h, which it needs
#include <jerror.h>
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
  int restartRows = 0;     ///< rows of blocks between restart markers, if any
};

/// The picture as libjpeg codes it, its components as they come, with what `configure` sets after the defaults.
std::string libjpegEncode(const cv::Mat& pixels, J_COLOR_SPACE space,
                          const std::function<void(jpeg_compress_struct&)>& configure) {
  jpeg_compress_struct coder{};
  jpeg_error_mgr errors{};
  coder.err = jpeg_std_error(&errors);
  jpeg_create_compress(&coder);
  unsigned char* bytes = nullptr;
  unsigned long length = 0;
  jpeg_mem_dest(&coder, &bytes, &length);
  coder.image_width = pixels.cols;
  coder.image_height = pixels.rows;
  coder.input_components = pixels.channels();
  coder.in_color_space = space;
  jpeg_set_defaults(&coder);
  configure(coder);
  jpeg_start_compress(&coder, TRUE);
  for (int y = 0; y < pixels.rows; ++y) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels.ptr(y));
    jpeg_write_scanlines(&coder, &row, 1);
  }
  jpeg_finish_compress(&coder);
  jpeg_destroy_compress(&coder);
  std::string jpeg(reinterpret_cast<const char*>(bytes), length);
  std::free(bytes);
  return jpeg;
}

std::string jpegOf(const cv::Mat& rgb, const JPEGKind& kind) {
  const jpeg_scan_info separate[] = {{1, {0}, 0, 63, 0, 0}, {1, {1}, 0, 63, 0, 0}, {1, {2}, 0, 63, 0, 0}};
  const std::vector<jpeg_scan_info> single =
      scansOfEachCoefficient(kind.scans == Scans::eachCoefficientAloneThenRefined);
  return libjpegEncode(rgb, JCS_RGB, [&](jpeg_compress_struct& coder) {
    jpeg_set_quality(&coder, 95, TRUE);
    coder.arith_code = kind.arithmetic;
    coder.restart_in_rows = kind.restartRows;
    for (int c = 0; c < 3 && !kind.subsampled; ++c)
      coder.comp_info[c].h_samp_factor = coder.comp_info[c].v_samp_factor = 1;
    if (kind.scans == Scans::progressive) jpeg_simple_progression(&coder);
    if (kind.scans == Scans::oneForEachComponent) {
      coder.scan_info = separate;
      coder.num_scans = 3;
    }
    if (kind.scans == Scans::eachCoefficientAlone || kind.scans == Scans::eachCoefficientAloneThenRefined) {
      coder.scan_info = single.data();
      coder.num_scans = static_cast<int>(single.size());
    }
  });
}

/// CMYK, as some PDF writers and prepress keep pictures: libjpeg codes the four components as they come.
std::string cmykJPEGOf(const cv::Mat& cmyk) {
  return libjpegEncode(cmyk, JCS_CMYK, [](jpeg_compress_struct&) {});
}

/// What libjpeg itself makes of a JPEG: its pixels as BGR, or nothing if it fails; and whether it found the file's
/// progression inconsistent, which it warns of and decodes all the same.
struct LibjpegDecode {
  cv::Mat pixels;
  bool inconsistentProgression = false;
};

struct ErrorJump {
  jpeg_error_mgr errors;
  std::jmp_buf failed;
  bool inconsistentProgression = false;
};

LibjpegDecode libjpegDecode(const std::string& jpeg) {
  jpeg_decompress_struct decoder{};
  ErrorJump handler{};
  decoder.err = jpeg_std_error(&handler.errors);
  handler.errors.error_exit = [](j_common_ptr common) {
    std::longjmp(reinterpret_cast<ErrorJump*>(common->err)->failed, 1);
  };
  handler.errors.emit_message = [](j_common_ptr common, int level) {
    auto* self = reinterpret_cast<ErrorJump*>(common->err);
    if (level < 0 && self->errors.msg_code == JWRN_BOGUS_PROGRESSION) self->inconsistentProgression = true;
  };
  LibjpegDecode decoded;
  cv::Mat rgb;
  if (setjmp(handler.failed)) {
    jpeg_destroy_decompress(&decoder);
    return decoded;
  }
  jpeg_create_decompress(&decoder);
  jpeg_mem_src(&decoder, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
  jpeg_read_header(&decoder, TRUE);
  decoder.out_color_space = JCS_RGB;
  jpeg_start_decompress(&decoder);
  rgb.create(static_cast<int>(decoder.output_height), static_cast<int>(decoder.output_width), CV_8UC3);
  while (decoder.output_scanline < decoder.output_height) {
    JSAMPROW row = rgb.ptr(static_cast<int>(decoder.output_scanline));
    jpeg_read_scanlines(&decoder, &row, 1);
  }
  jpeg_finish_decompress(&decoder);
  jpeg_destroy_decompress(&decoder);
  cv::cvtColor(rgb, decoded.pixels, cv::COLOR_RGB2BGR);
  decoded.inconsistentProgression = handler.inconsistentProgression;
  return decoded;
}

/// The JPEG with its frame's components numbered `frame` in their order, and each component of each scan that bore
/// the number of the frame's nth numbered `scan[n]`. With `sequentialParameters`, each scan's
/// band and bits as a progressive scan's DC band, as some phones write them.
std::string renumbered(std::string jpeg, const std::vector<int>& frame, const std::vector<int>& scan,
                       bool sequentialParameters = false) {
  const auto wordAt = [&](std::size_t at) {
    return static_cast<std::uint8_t>(jpeg[at]) << 8 | static_cast<std::uint8_t>(jpeg[at + 1]);
  };
  std::string written;  // the frame's numbers, as libjpeg wrote them
  for (std::size_t at = 2; at + 4 <= jpeg.size() && jpeg[at + 1] != '\xD9';) {
    const auto marker = static_cast<std::uint8_t>(jpeg[at + 1]);
    const std::size_t next = at + 2 + wordAt(at + 2);
    if (marker >= 0xC0 && marker <= 0xCA && marker != 0xC4 && marker != 0xC8) {
      for (std::size_t c = 0; c < frame.size(); ++c) {
        written += jpeg[at + 10 + 3 * c];
        jpeg[at + 10 + 3 * c] = static_cast<char>(frame[c]);
      }
    }
    if (marker == 0xDA) {
      const int components = static_cast<std::uint8_t>(jpeg[at + 4]);
      for (int c = 0; c < components; ++c) {
        char& number = jpeg[at + 5 + 2 * c];
        number = static_cast<char>(scan.at(written.find(number)));
      }
      if (sequentialParameters) jpeg[next - 2] = 0;
    }
    at = next;
    while (marker == 0xDA && at + 1 < jpeg.size()) {  // past the entropy-coded bytes
      const auto following = static_cast<std::uint8_t>(jpeg[at + 1]);
      if (jpeg[at] == '\xFF' && following != 0 && (following < 0xD0 || following > 0xD7)) break;
      ++at;
    }
  }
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

/// 16384² pixels of three components in several scans keep 1.5 GiB of coefficients, more than a photograph's. These
/// scans' 70,000 bytes pass the floor for pixels, which the arithmetic coder may make of so few, but justify no such
/// buffers. Up to a photograph's coefficients, a flat frame's few bytes decode: they cost what its size does.
TEST(JPEGDecoder, RefusesCoefficientsOfSeveralScansThatTheirBytesDontJustifyBeyondAPhotographs) {
  constexpr int side = 16384, flatSide = 2048;
  for (const int frame : {0xCA, 0xC9}) {  // progressive, and sequential with one scan for each component
    const int scanComponents = frame == 0xCA ? 3 : 1;
    const std::string jpeg = markersOnly(frame, side, scanComponents, 70000);
    for (const std::string& file : {jpeg, jpegTIFF({side, side}, {side, side}, false, {jpeg})}) {
      for (const int needed : {0, 256}) {
        EXPECT_THAT([&] { decodePicture(file, {.sufficientLongSide = needed}); },
                    ThrowsMessage<std::runtime_error>(HasSubstr("bytes of coefficients for its scans, more than its")))
            << std::hex << frame;
      }
    }
    const std::string flat = markersOnly(frame, flatSide, scanComponents, 1100);
    EXPECT_EQ(decodePicture(flat, {.sufficientLongSide = 256}).size(), cv::Size(256, 256)) << std::hex << frame;
  }
  // In one scan libjpeg keeps no coefficients, so the bytes need only hold the pixels.
  EXPECT_EQ(decodePicture(markersOnly(0xC9, flatSide, 3, 1100)).size(), cv::Size(flatSide, flatSide));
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

/// A grey arithmetic progressive frame of `side`² whose every coefficient comes in 14 scans, from its 13th bit down to
/// its first, each of `scanBytes` zeros: as fine a progression as there is, of 896 scans.
std::string finestProgression(int side, int scanBytes) {
  const char high = static_cast<char>(side >> 8), low = static_cast<char>(side & 255);
  std::string jpeg = "\xFF\xD8\xFF\xDB" + std::string("\0\x43\0", 3) + std::string(64, '\1');
  jpeg += std::string{'\xFF', '\xCA', 0, 11, 8, high, low, high, low, 1, 1, 0x11, 0};
  for (int k = 0; k < 64; ++k) {
    for (int bit = 13; bit >= 0; --bit) {
      const char bits = static_cast<char>((bit == 13 ? 0 : bit + 1) << 4 | bit);
      jpeg += std::string{'\xFF', '\xDA', 0, 8, 1, 1, 0, static_cast<char>(k), static_cast<char>(k), bits};
      jpeg += std::string(scanBytes, '\0');
    }
  }
  return jpeg + "\xFF\xD9";
}

/// libjpeg passes over all of a component's blocks for each scan that codes it, however few bytes the scan has.
TEST(JPEGDecoder, RefusesScansThatWouldPassOverThePictureAgainAndAgainBeyondAPhotographs) {
  // 896 passes over 64 Mi coefficients, with enough bytes for the pixels and the coefficients.
  EXPECT_THAT([&] { decodePicture(finestProgression(8192, 20), {.sufficientLongSide = 256}); },
              ThrowsMessage<std::runtime_error>(HasSubstr("scans pass over 120259084288 bytes of coefficients")));
  // The same progression of a picture of 4 Mi pixels passes over fewer coefficients than a photograph's few dozen
  // scans do, as the finest progressions of real grey pictures, of up to a hundred scans, do.
  EXPECT_EQ(decodePicture(finestProgression(1024, 20), {.sufficientLongSide = 256}).size(), cv::Size(256, 256));
  const cv::Mat rgb = grainyPicture({64, 48});
  EXPECT_LT(differenceOf(decodePicture(jpegOf(rgb, {.scans = Scans::eachCoefficientAloneThenRefined})), rgb), 6);
}

/// The component numbers of a frame and its scans, as writers number them, or misnumber them, in every layout of
/// scans, alone and as a TIFF's strip: the decoder takes what libjpeg decodes, as libjpeg decodes it, and refuses what
/// libjpeg refuses or finds an inconsistent progression in.
TEST(JPEGDecoder, ReadsTheComponentsOfFramesAndScansAsLibjpegDoes) {
  struct Variant {
    const char* name;
    std::vector<int> frame, scan;
    bool sequentialParameters = false;
  };
  const Variant variants[] = {
      {"as written", {1, 2, 3}, {1, 2, 3}},
      {"numbered from 0", {0, 1, 2}, {0, 1, 2}},
      {"named R, G and B", {'R', 'G', 'B'}, {'R', 'G', 'B'}},
      {"numbered down", {3, 2, 1}, {3, 2, 1}},
      {"all numbered 1", {1, 1, 1}, {1, 1, 1}},
      {"the first and last alike", {1, 2, 1}, {1, 2, 1}},
      {"the first two alike", {1, 1, 2}, {1, 1, 2}},
      {"the scans naming the last two the other way", {1, 2, 3}, {1, 3, 2}},
      {"the scans naming one that the frame hasn't", {1, 2, 3}, {1, 2, 4}},
      {"the scans with progressive parameters", {1, 2, 3}, {1, 2, 3}, true},
  };
  const JPEGKind kinds[] = {{false, Scans::one},
                            {false, Scans::progressive},
                            {false, Scans::oneForEachComponent, false},
                            {true, Scans::one},
                            {true, Scans::progressive, false},
                            {true, Scans::oneForEachComponent},
                            {false, Scans::progressive, true, 1},
                            {true, Scans::one, true, 2}};
  const cv::Mat rgb = grainyPicture({64, 48});
  for (const JPEGKind& kind : kinds) {
    const std::string written = jpegOf(rgb, kind);
    for (const Variant& variant : variants) {
      SCOPED_TRACE(std::string(variant.name) + " in kind " + std::to_string(kind.arithmetic) + "/" +
                   std::to_string(int(kind.scans)) + "/" + std::to_string(kind.restartRows));
      const std::string jpeg = renumbered(written, variant.frame, variant.scan, variant.sequentialParameters);
      const LibjpegDecode expected = libjpegDecode(jpeg);
      const std::string tiff = jpegTIFF(rgb.size(), rgb.size(), false, {jpeg}, kind.subsampled);
      if (expected.pixels.empty()) {
        EXPECT_THROW(decodePicture(jpeg), std::runtime_error);
        EXPECT_THROW(decodePicture(tiff), std::runtime_error);
      } else if (expected.inconsistentProgression) {
        EXPECT_THAT([&] { decodePicture(jpeg); },
                    ThrowsMessage<std::runtime_error>(HasSubstr("codes bits of its coefficients again")));
        EXPECT_THAT([&] { decodePicture(tiff); },
                    ThrowsMessage<std::runtime_error>(HasSubstr("codes bits of its coefficients again")));
      } else {
        EXPECT_EQ(cv::norm(decodePicture(jpeg), expected.pixels, cv::NORM_INF), 0);
        EXPECT_EQ(cv::norm(decodePicture(tiff), expected.pixels, cv::NORM_INF), 0);
      }
    }
  }
}

/// A CMYK frame numbered 1, 2, 3, 1, as some PDF writers make them, decodes as its well-numbered twin does.
TEST(JPEGDecoder, DecodesACMYKFrameWhoseComponentsShareANumber) {
  cv::Mat cmyk(48, 64, CV_8UC4);
  cv::randu(cmyk, 0, 256);
  const std::string written = cmykJPEGOf(cmyk);
  for (const std::vector<int>& numbers : {std::vector{1, 2, 3, 1}, std::vector{1, 1, 1, 1}}) {
    const std::string jpeg = renumbered(written, numbers, numbers);
    EXPECT_EQ(cv::norm(decodePicture(jpeg), decodePicture(written), cv::NORM_INF), 0) << numbers[1];
  }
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

/// An old-style JPEG TIFF around a whole JPEG stream, which its JPEGInterchangeFormat tag points at, with its one
/// strip at the given bytes of the stream, as writers of such files left them.
std::string oldStyleJPEGTIFF(const std::string& jpeg, cv::Size size, std::size_t stripStart, std::size_t stripLength) {
  constexpr std::uint32_t streamAt = 8;
  const auto word = [](std::uint32_t value, int bytes) {
    std::string little;
    for (int i = 0; i < bytes; ++i) little.push_back(static_cast<char>(value >> (8 * i)));
    return little;
  };
  const std::uint32_t directoryAt = streamAt + jpeg.size() + jpeg.size() % 2;
  const std::vector<std::tuple<int, int, std::uint32_t>> tags = {// number, type, value
                                                                 {256, 3, size.width},
                                                                 {257, 3, size.height},
                                                                 {258, 3, 8},
                                                                 {259, 3, COMPRESSION_OJPEG},
                                                                 {262, 3, PHOTOMETRIC_YCBCR},
                                                                 {273, 4, streamAt + stripStart},
                                                                 {277, 3, 3},
                                                                 {278, 3, size.height},
                                                                 {279, 4, stripLength},
                                                                 {513, 4, streamAt},
                                                                 {514, 4, jpeg.size()},
                                                                 {530, 3, 2 | 2 << 16}};
  std::string file =
      std::string("II*\0", 4) + word(directoryAt, 4) + jpeg + std::string(jpeg.size() % 2, '\0') + word(tags.size(), 2);
  for (const auto& [number, type, value] : tags)
    file += word(number, 2) + word(type, 2) + word(number == 530 ? 2 : 1, 4) + word(value, 4);
  return file + word(0, 4);
}

/// libtiff reads an old-style JPEG from its JPEGInterchangeFormat stream first, and on to its strips: whatever the
/// strips' counts say, a picture whose stream holds its scans decodes whole.
TEST(JPEGDecoder, ReadsAnOldStyleJPEGTIFFFromItsInterchangeStreamAsLibtiffDoes) {
  cv::Mat rgb(64, 96, CV_8UC3);
  cv::randu(rgb, 0, 256);
  const std::string jpeg = jpegOf(rgb, {});
  const std::size_t scan = jpeg.find("\xFF\xDA");
  const std::size_t scanData =
      scan + 2 + (static_cast<std::uint8_t>(jpeg[scan + 2]) << 8 | static_cast<std::uint8_t>(jpeg[scan + 3]));
  const cv::Mat whole = decodePicture(oldStyleJPEGTIFF(jpeg, rgb.size(), 0, jpeg.size()));
  ASSERT_EQ(whole.size(), rgb.size());
  for (const std::size_t stripLength : {jpeg.size() - 2 - scanData, std::size_t{1}}) {
    const cv::Mat decoded = decodePicture(oldStyleJPEGTIFF(jpeg, rgb.size(), scanData, stripLength));
    EXPECT_EQ(cv::norm(decoded, whole, cv::NORM_INF), 0) << stripLength;
  }
}

}  // namespace
}  // namespace tonvella::test
