/*
 * Writes small pictures in memory with libtiff, OpenJPEG, libpng and OpenCV, or byte by byte, and
 * holds decodePicture to them. The builders return a whole file as a string, taking their pixels
 * from the formula in sceneAt, from random bytes or from a flat value. A test then compares the
 * decoded pixels with that formula, or a shrunk decode with the means of a larger decode of the
 * same file. Files that must be refused are matched by the type of the exception and mostly by
 * part of its message. The tests share only constants and builders, save that one swaps OpenCV's
 * default allocator for as long as it measures.
 */
#include "tonvella/imageio/picture_decoder.h"

#include <atomic>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <openjpeg.h>
#include <png.h>
#include <tiffio.h>

#include "support/testing.h"
#include "tonvella/core/files.h"
#include "tonvella/core/image_ops.h"

namespace tonvella::test {
namespace {

// The sides differ, so that a picture turned by mistake has the wrong size. Neither is a multiple
// of the tile's 16, so tiles reach past the right and bottom edges, while the height makes three
// whole strips of 8 rows.
const cv::Size size(40, 24);
constexpr int tileSide = 16;

/// Red, green, blue, then an infrared that is to be ignored. No two corners are alike in any of them.
double sceneAt(int x, int y, int sample) { return (x + 2 * y + 30 * sample) / 200.0; }

// Rounds to the nearest code, so a value of 0.5 in 8 bits, at 127.5, becomes 128. The value must
// lie within 0 to 1, and the shift of an int keeps bits below 31.
std::uint32_t codeOf(double value, int bits) { return std::lround(value * ((1 << bits) - 1)); }

/// The largest error of a decoded picture, in which EXIF's table says where each stored pixel belongs.
double errorOf(const cv::Mat& decoded, bool grey, int orientation = 1) {
  const cv::Mat_<cv::Vec3f> bgr = convertDepth(decoded, CV_32F);
  // Orientations 5 to 8 swap the sides. A wrong size gives an infinite error, which fails any
  // bound and keeps the loop from reading outside the picture.
  if (bgr.size() != (orientation < 5 ? size : cv::Size(size.height, size.width))) return HUGE_VAL;
  double largest = 0;
  for (int i = 0; i < size.area(); ++i) {
    const int x = i % size.width, y = i / size.width, farX = size.width - 1 - x, farY = size.height - 1 - y;
    // Entry k - 1 is where orientation k shows the stored pixel (x, y). Under orientation 6 the
    // stored corner (0, 0) goes to (farY, x) = (23, 0), the top right of a picture 24 wide.
    const cv::Point places[] = {{x, y}, {farX, y}, {farX, farY}, {x, farY}, {y, x}, {farY, x}, {farY, farX}, {y, farX}};
    for (int c = 0; c < 3; ++c) {
      // The decoded channels run blue, green, red, hence 2 - c. A grey picture must hold its first
      // sample in all three.
      largest = std::max(largest, std::abs(bgr(places[orientation - 1])[2 - c] - sceneAt(x, y, grey ? 0 : c)));
    }
  }
  return largest;
}

// The interpretation is one of libtiff's PHOTOMETRIC values, samples counts extra ones such as
// alpha too, and 32 bits stand for floating point. Planar files keep each sample in blocks of its
// own.
struct TIFFKind {
  int interpretation, samples, bits;
  bool planar, tiled;
};

/// One tile or strip. Whole bytes are in this machine's order, and other samples packed from the highest bit.
std::vector<std::uint8_t> blockOf(const TIFFKind& kind, const cv::Rect& block, int plane) {
  const int channels = kind.planar ? 1 : kind.samples;
  // The blocks are 40 or 16 pixels wide, both multiples of 8, so each row ends on a whole byte at
  // any number of bits and needs no padding. A strip of 40 × 8 pixels of one 12-bit sample takes
  // 480 bytes. The zeros matter, since the packing below only sets bits.
  std::vector<std::uint8_t> bytes(block.area() * channels * kind.bits / 8);
  for (int i = 0; i < block.area() * channels; ++i) {
    // Either plane is 0 or channels is 1, so the sum is the sample's number in both layouts.
    const int sample = plane + i % channels;
    // Tiles at the edge take the scene beyond the picture, up to x = 47 and y = 31. There the
    // fourth sample is (47 + 62 + 90) / 200 = 0.995, still short of 1, so no code overflows.
    double value = sceneAt(block.x + i / channels % block.width, block.y + i / channels / block.width, sample);
    if (kind.interpretation == PHOTOMETRIC_MINISWHITE) value = 1 - value;
    // Cyan, magenta and yellow are the complements of red, green and blue. With black at 0 the
    // inks turn back into the scene exactly.
    if (kind.interpretation == PHOTOMETRIC_SEPARATED) value = sample < 3 ? 1 - value : 0;
    const auto code =
        kind.bits == 32 ? std::bit_cast<std::uint32_t>(static_cast<float>(value)) : codeOf(value, kind.bits);
    // Copies the first bytes of a 32-bit code, which are its low ones on a little-endian machine.
    // libtiff swaps them itself when the file has the other order.
    if (kind.bits % 8 == 0) std::memcpy(&bytes[i * kind.bits / 8], &code, kind.bits / 8);
    for (int bit = 0; bit < kind.bits && kind.bits % 8 != 0; ++bit) {
      const int at = i * kind.bits + bit;
      // The second 12-bit sample starts at bit 12, which is byte 1 with a shift of 3, the top of
      // that byte's low half.
      bytes[at / 8] |= (code >> (kind.bits - 1 - bit) & 1) << (7 - at % 8);
    }
  }
  return bytes;
}

// The orientation also picks the byte order and the compression, so that a run through all eight
// covers these without more loops: odd ones are little-endian, even ones big-endian BigTIFF, 1 to
// 4 use LZW and 5 to 8 none.
std::string tiffOf(const TIFFKind& kind, int orientation) {
  const TemporaryFolder folder;
  TIFF* tiff = TIFFOpen((folder / "a.tif").c_str(), orientation % 2 ? "wl" : "wb8");
  const std::pair<int, int> tags[] = {
      {TIFFTAG_IMAGEWIDTH, size.width},
      {TIFFTAG_IMAGELENGTH, size.height},
      {TIFFTAG_PHOTOMETRIC, kind.interpretation},
      {TIFFTAG_SAMPLESPERPIXEL, kind.samples},
      {TIFFTAG_BITSPERSAMPLE, kind.bits},
      {TIFFTAG_SAMPLEFORMAT, kind.bits == 32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT},
      {TIFFTAG_PLANARCONFIG, kind.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG},
      {TIFFTAG_COMPRESSION, orientation <= 4 ? COMPRESSION_LZW : COMPRESSION_NONE},
      {TIFFTAG_ORIENTATION, orientation},
      {kind.tiled ? TIFFTAG_TILELENGTH : TIFFTAG_ROWSPERSTRIP, kind.tiled ? tileSide : 8}};
  // TIFFSetField is variadic and reads 16-bit tags as int, so one table of ints serves short and
  // long tags alike.
  for (const auto& [tag, value] : tags) TIFFSetField(tiff, tag, value);
  // Kept out of the table because setting a tile's width, whatever the value, makes libtiff treat
  // the file as tiled.
  if (kind.tiled) TIFFSetField(tiff, TIFFTAG_TILEWIDTH, tileSide);

  const cv::Size block = kind.tiled ? cv::Size(tileSide, tileSide) : cv::Size(size.width, 8);
  // libtiff numbers blocks row by row and plane after plane, the order of these loops, so a
  // running count is enough. A tiled plane has 3 × 2 tiles, and the second plane starts at 6.
  int index = 0;
  for (int plane = 0; plane < (kind.planar ? kind.samples : 1); ++plane) {
    for (int y = 0; y < size.height; y += block.height) {
      for (int x = 0; x < size.width; x += block.width) {
        std::vector<std::uint8_t> bytes = blockOf(kind, {{x, y}, block}, plane);
        (kind.tiled ? TIFFWriteEncodedTile : TIFFWriteEncodedStrip)(tiff, index++, bytes.data(), std::ssize(bytes));
      }
    }
  }
  // Closing writes the directory and flushes the file, so it has to come before the file is read
  // back.
  TIFFClose(tiff);
  return readFile(folder / "a.tif");
}

// The number of entries in bits is the number of components. With two resolutions the file holds
// the full size and one of half the sides.
struct JPEG2000Kind {
  std::vector<int> bits;  ///< of each component
  OPJ_CODEC_FORMAT format = OPJ_CODEC_JP2;
  bool isSigned = false;
  int resolutions = 2;
  int tileSide = 0;  ///< none if 0
  cv::Size picture = size;
};

// The comment is taken by value because OpenJPEG wants a pointer to characters that are not const,
// and it must live until the encoder is set up.
std::string jpeg2000Of(const JPEG2000Kind& kind, std::string comment = "") {
  std::vector<opj_image_cmptparm_t> components(kind.bits.size());
  for (std::size_t c = 0; c < components.size(); ++c) {
    components[c].dx = components[c].dy = 1;
    components[c].w = kind.picture.width;
    components[c].h = kind.picture.height;
    components[c].prec = kind.bits[c];
    components[c].sgnd = kind.isSigned;
  }
  opj_image_t* image =
      opj_image_create(components.size(), components.data(), components.size() < 3 ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB);
  // opj_image_create does not derive the image's extent from its components, and the encoder takes
  // the picture's size from here.
  image->x1 = kind.picture.width;
  image->y1 = kind.picture.height;
  for (int c = 0; c < std::ssize(components); ++c) {
    for (int i = 0; i < kind.picture.area(); ++i) {
      // Tall pictures run past 1, as at y = 4159, where the scene is above 41, so fmod wraps the
      // value back into the range of codes. Signed components are shifted down by half their
      // range: 12 bits go from 0 to 4095 to -2048 to 2047.
      image->comps[c].data[i] =
          static_cast<int>(
              codeOf(std::fmod(sceneAt(i % kind.picture.width, i / kind.picture.width, c), 1), kind.bits[c])) -
          (kind.isSigned ? 1 << (kind.bits[c] - 1) : 0);
    }
  }
  opj_cparameters_t parameters;
  // The defaults have to come first, as they overwrite the whole structure. They are lossless, so
  // a decoded sample differs from the scene only by rounding.
  opj_set_default_encoder_parameters(&parameters);
  parameters.numresolution = kind.resolutions;
  parameters.tile_size_on = kind.tileSide > 0;
  parameters.cp_tdx = parameters.cp_tdy = kind.tileSide;
  parameters.cp_comment = comment.data();

  const TemporaryFolder folder;
  opj_codec_t* codec = opj_create_compress(kind.format);
  opj_stream_t* stream = opj_stream_create_default_file_stream((folder / "a.jp2").c_str(), OPJ_FALSE);
  // OpenJPEG needs these four steps in this order. The chain stops at the first that fails, and
  // the expectation reports it.
  EXPECT_TRUE(opj_setup_encoder(codec, &parameters, image) && opj_start_compress(codec, image, stream) &&
              opj_encode(codec, stream) && opj_end_compress(codec, stream));
  // Destroying the stream closes the file, without which its last bytes might not be there to
  // read.
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  return readFile(folder / "a.jp2");
}

std::string encodedAs(const char* extension, const cv::Mat& pixels = cv::Mat::zeros(size, CV_8UC3)) {
  std::vector<std::uint8_t> bytes;
  cv::imencode(extension, pixels, bytes);
  return {bytes.begin(), bytes.end()};
}

/// Markers alone, which declare a square picture: a progressive JPEG's first scan, with no data.
std::string emptyProgressiveJPEG(int side) {
  // Pieces with zero bytes inside are built with an explicit length, since a plain literal would
  // end at the first zero. A change to such a piece must change its count too.
  std::string jpeg = "\xFF\xD8\xFF\xDB" + std::string("\0\x43\0", 3) + std::string(64, '\1');
  // The height and the width are two bytes each, high byte first: 2048 becomes 8 and 0. A side
  // must stay below 65,536.
  jpeg += std::string("\xFF\xC2\0\x0B\x08", 5) + char(side >> 8) + char(side & 255) + char(side >> 8) +
          char(side & 255) + std::string("\1\1\x11\0", 4);
  jpeg += std::string("\xFF\xC4\0\x14\0\1", 6) + std::string(16, '\0');
  return jpeg + std::string("\xFF\xDA\0\x08\1\1\0\0\0\0\xFF\xD9", 12);
}

/// A JPEG 2000 codestream of one grey component whose every packet is empty.
std::string emptyCodestream(int side) {
  // Four bytes, highest first, so 2048 becomes 0, 0, 8, 0.
  const auto word = [](std::uint32_t value) {
    return std::string{char(value >> 24), char(value >> 16 & 255), char(value >> 8 & 255), char(value & 255)};
  };
  std::string codestream = std::string("\xFF\x4F\xFF\x51\0\x29\0\0", 8) + word(side) + word(side) + word(0) + word(0) +
                           word(side) + word(side) + word(0) + word(0) + std::string("\0\1\7\1\1", 5);
  codestream += std::string("\xFF\x52\0\x0C\0\0\0\1\0\5\4\4\0\1", 14);
  codestream += std::string("\xFF\x5C\0\x13\x40", 5) + std::string(16, '\x40');
  codestream += std::string("\xFF\x90\0\x0A\0\0", 6) + word(20) + std::string("\0\1\xFF\x93", 4);
  return codestream + std::string(6, '\0') + "\xFF\xD9";
}

/// A fax's code for a page that is white all over takes one bit a row.
std::string blankFaxTIFF(int side) {
  const TemporaryFolder folder;
  TIFF* tiff = TIFFOpen((folder / "a.tif").c_str(), "w");
  // The first entry names its type, from which the bare braces after it are deduced. One strip
  // holds the whole page.
  for (const auto& [tag, value] : {std::pair{TIFFTAG_IMAGEWIDTH, side},
                                   {TIFFTAG_IMAGELENGTH, side},
                                   {TIFFTAG_BITSPERSAMPLE, 1},
                                   {TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4},
                                   {TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE},
                                   {TIFFTAG_ROWSPERSTRIP, side}}) {
    TIFFSetField(tiff, tag, value);
  }
  // Zero bits are white under MINISWHITE. A row takes a bit for each pixel, so the side should be
  // a multiple of 8. At a bit a row, 2048 rows come to about 256 bytes for 4,194,304 pixels.
  std::vector<std::uint8_t> row(side / 8);
  for (int y = 0; y < side; ++y) TIFFWriteScanline(tiff, row.data(), y, 0);
  TIFFClose(tiff);
  return readFile(folder / "a.tif");
}

// The bilevel PNG and the fax page are well-formed files from real encoders and are still refused:
// what counts is the number of pixels for each byte, not whether the file is valid.
TEST(PictureDecoder, RefusesMorePixelsThanTheBytesCouldHold) {
  std::vector<std::uint8_t> bilevel;
  cv::imencode(".png", cv::Mat::zeros(2048, 2048, CV_8U), bilevel,
               {cv::IMWRITE_PNG_BILEVEL, 1, cv::IMWRITE_PNG_COMPRESSION, 9});
  const std::string claims[] = {
      emptyProgressiveJPEG(2048), emptyCodestream(2048), blankFaxTIFF(2048), {bilevel.begin(), bilevel.end()}};
  for (const std::string& claim : claims) {
    // The message must carry the declared size, which shows that the header was understood and
    // that the refusal has this cause and no other.
    EXPECT_THAT([&] { decodePicture(claim); },
                ThrowsMessage<std::runtime_error>(HasSubstr("declares 2048 x 2048 pixels, more than its")));
  }
  // Of one flat value, but with a byte for each thousand pixels, as deflate and JPEG's coder give.
  for (const char* extension : {".png", ".jpg"}) {
    const std::string flat = encodedAs(extension, cv::Mat(2048, 2048, CV_8UC3, cv::Scalar::all(128)));
    EXPECT_EQ(decodePicture(flat).size(), cv::Size(2048, 2048)) << extension;
  }
}

/// A marker segment of JPEG or JPEG 2000 that holds only zeros.
std::string segment(const char* marker, int length) {
  // The length counts its own two bytes but not the marker. For 65000 it is written as 253 and
  // 232, and 64,998 zeros follow. It has to lie between 2 and 65,535.
  return marker + std::string{char(length >> 8), char(length & 255)} + std::string(length - 2, '\0');
}

/// Bytes that a decoder never turns into pixels: comments, text and what follows the end. Padded with them, each file
/// would pass if the whole file were counted.
TEST(PictureDecoder, CountsOnlyTheBytesThatCarryPixels) {
  std::vector<std::uint8_t> bytes;
  cv::imencode(".png", cv::Mat::zeros(2048, 2048, CV_8U), bytes,
               {cv::IMWRITE_PNG_BILEVEL, 1, cv::IMWRITE_PNG_COMPRESSION, 9});
  const std::string bilevel(bytes.begin(), bytes.end());
  const std::string jpeg = emptyProgressiveJPEG(2048), codestream = emptyCodestream(2048);
  // The chunk's length, 0xFFF8, is 65,528 and must match the count of letters. The last four
  // characters fill the place of the checksum.
  const std::string text = std::string("\0\0\xFF\xF8tEXt", 8) + std::string(65528, 'x') + "crc!";
  // Padding goes where each format allows it: after a JPEG's two-byte start marker, after the
  // PNG's signature and header chunk (8 + 25 = 33 bytes), ahead of its 12-byte end chunk, or past
  // the end. The codestream's first segment ends at 45, from 8 bytes, eight words of 4 and 5 more.
  const std::string padded[] = {
      std::string(jpeg).insert(2, segment("\xFF\xFE", 65000)),
      jpeg + std::string(66000, '\0'),
      jpeg.substr(0, 2) + segment("\xFF\xE1", 65000) + jpeg.substr(2) + std::string(66000, '\0'),
      std::string(bilevel).insert(33, text),
      bilevel.substr(0, bilevel.size() - 12) + text + bilevel.substr(bilevel.size() - 12),
      codestream + std::string(66000, '\0'),
      std::string(codestream).insert(45, segment("\xFF\x64", 65000)),
  };
  for (const std::string& file : padded) {
    EXPECT_THAT([&] { decodePicture(file); },
                ThrowsMessage<std::runtime_error>(HasSubstr("declares 2048 x 2048 pixels, more than its")));
  }
}

/// Huffman coding spends a bit at least on each block's DC, and deflate a byte at least on 1,032 bytes of scanlines:
/// firmer floors than the common one, which the files of this many bytes would pass.
TEST(PictureDecoder, HoldsJPEGAndPNGToWhatTheirCodersCanMakeOfAByte) {
  std::string scanOfZeros = emptyProgressiveJPEG(2048);
  // One component of 2048 × 2048 has 65,536 blocks of 8 × 8, and a bit for each makes 8,192 bytes.
  // This puts in 8,191, one too few, ahead of the two-byte end marker.
  scanOfZeros.insert(scanOfZeros.size() - 2, std::string(2048 * 2048 / 512 - 1, '\0'));
  const std::string flat16 = encodedAs(".png", cv::Mat(2048, 2048, CV_16UC3, cv::Scalar::all(30000)));
  // Keeps the real header and end but only 4,096 bytes of data. At 1,032 to one these give
  // 4,227,072 bytes, more than the number of pixels, yet far below the 25 million bytes that six
  // bytes a pixel need.
  const std::string shortData = flat16.substr(0, 33) + std::string("\0\0\x10\0IDAT", 8) + std::string(4096, '\0') +
                                "crc!" + flat16.substr(flat16.size() - 12);
  for (const std::string& file : {scanOfZeros, shortData}) {
    EXPECT_THAT([&] { decodePicture(file); },
                ThrowsMessage<std::runtime_error>(HasSubstr("declares 2048 x 2048 pixels, more than its")));
  }
  EXPECT_EQ(decodePicture(flat16).size(), cv::Size(2048, 2048));
  // One byte more reaches the floor of 8,192 exactly, and the same file is accepted.
  EXPECT_EQ(decodePicture(scanOfZeros.insert(scanOfZeros.size() - 2, 1, '\0')).size(), cv::Size(2048, 2048));
}

// The limit is inclusive: each picture is 40 long, so 40 passes and 39 does not. The TIFF is
// stored on its side and is 24 × 40 once upright, with the same long side.
TEST(PictureDecoder, RefusesAPictureLongerThanAskedBeforeDecodingIt) {
  const std::string pictures[] = {encodedAs(".jpg"), encodedAs(".png"), tiffOf({PHOTOMETRIC_RGB, 3, 8, false, true}, 6),
                                  jpeg2000Of({{8, 8, 8}})};
  for (const std::string& picture : pictures) {
    EXPECT_NO_THROW(decodePicture(picture, {.maxLongSide = 40}));
    EXPECT_THAT([&] { decodePicture(picture, {.maxLongSide = 39}); },
                ThrowsMessage<std::runtime_error>(HasSubstr("longer than 39")));
  }
}

TEST(PictureDecoder, ReadsEveryLayoutOfTIFFInEveryOrientation) {
  const std::pair<int, int> colours[] = {{PHOTOMETRIC_RGB, 3},        {PHOTOMETRIC_RGB, 4},
                                         {PHOTOMETRIC_MINISBLACK, 1}, {PHOTOMETRIC_MINISBLACK, 2},
                                         {PHOTOMETRIC_MINISWHITE, 1}, {PHOTOMETRIC_SEPARATED, 4}};
  for (const auto& [interpretation, samples] : colours) {
    for (const int bits : {8, 12, 16, 32}) {
      for (int variant = 0; variant < 32; ++variant) {
        // The lowest two bits of variant choose planar and tiled, and the rest the orientation.
        // Variant 23 is planar and tiled with orientation 1 + 5 = 6.
        const TIFFKind kind{interpretation, samples, bits, variant % 2 == 1, variant / 2 % 2 == 1};
        const int orientation = 1 + variant / 4;
        SCOPED_TRACE(
            testing::PrintToString(std::tuple(interpretation, samples, bits, kind.planar, kind.tiled, orientation)));
        // Inks are read at 8 bits only. At other depths they have to be refused and not come out
        // as wrong colours.
        if (interpretation == PHOTOMETRIC_SEPARATED && bits != 8) {
          EXPECT_THROW(decodePicture(tiffOf(kind, orientation)), std::runtime_error);
        } else {
          // Rounding to a code costs at most half a step, which this bound leaves room for.
          // Floating-point samples are held to 16 bits. Below three samples the picture is grey,
          // and a second sample must not show.
          EXPECT_LE(errorOf(decodePicture(tiffOf(kind, orientation)), samples < 3, orientation),
                    std::exp2(-std::min(bits, 16)));
        }
      }
    }
  }
}

TEST(PictureDecoder, BringsEveryRangeOfJPEG2000ToFullScale) {
  const JPEG2000Kind kinds[] = {{{8, 8, 8}},
                                {{12, 12, 12}},
                                {{16, 16, 16, 16}},
                                {{5, 6, 10}},
                                {{4}},
                                {{10, 10}},
                                {{14, 14, 14}, OPJ_CODEC_J2K},
                                {{12, 12, 12}, OPJ_CODEC_JP2, true}};
  for (const JPEG2000Kind& kind : kinds) {
    // The first component has the fewest bits in every list, so it sets the bound for all of them:
    // 5 bits in the uneven picture allow 1/32.
    EXPECT_LE(errorOf(decodePicture(jpeg2000Of(kind)), kind.bits.size() < 3), std::exp2(-kind.bits[0]))
        << testing::PrintToString(kind.bits);
  }
}

TEST(PictureDecoder, GoesByTheSignatureAndByNoOtherMark) {
  const TemporaryFolder folder;
  // The raster below names this file as the source of its pixels. A decoder that went by the
  // raster's text would open it.
  replaceFile(folder / "secret", std::string(64, 's'));
  std::string raster = R"(<VRTDataset rasterXSize="64" rasterYSize="1"><!--)";
  // Pads the XML comment so that the next letters start at byte 140, the offset at which the
  // marked files further down carry them too.
  raster.resize(140, ' ');
  raster += R"(DTED--><VRTRasterBand dataType="Byte" band="1" subClass="VRTRawRasterBand"><ColorInterp>Gray)"
            "</ColorInterp><SourceFilename>" +
            folder / "secret" + "</SourceFilename></VRTRasterBand></VRTDataset>";
  for (const std::string& other : {raster, std::string(128, ' ') + "DICM", encodedAs(".bmp"), std::string()}) {
    EXPECT_THAT([&] { decodePicture(other); }, ThrowsMessage<std::runtime_error>(HasSubstr("is not a JPEG, TIFF")));
  }

  // The JPEG comment's length, 0xCA, is these 200 blanks and its own two bytes. Offsets 128 and
  // 140 fall inside the comment in both files, so the marks written there replace blanks and no
  // coded data.
  const std::string blank(200, ' ');
  for (std::string marked : {encodedAs(".jpg").insert(2, std::string("\xFF\xFE\0\xCA", 4) + blank),
                             jpeg2000Of({{8}, OPJ_CODEC_J2K}, blank)}) {
    EXPECT_EQ(decodePicture(marked.replace(128, 4, "DICM").replace(140, 4, "DTED")).size(), size);
  }
}

TEST(PictureDecoder, ReducesAJPEGButNeverBelowWhatIsNeeded) {
  const std::string jpeg = encodedAs(".jpg", cv::Mat::zeros(160, 80, CV_8UC3));
  // The long side, 160, is halved while it stays at least as long as needed, down to an eighth.
  // For 21 it stops at 40, since 20 would be too short, and for 1 it stops at 20. Zero asks for no
  // reduction.
  for (const auto& [needed, rows] : {std::pair{0, 160}, {81, 160}, {80, 80}, {21, 40}, {1, 20}}) {
    cv::Size whole;
    EXPECT_EQ(decodePicture(jpeg, {.sufficientLongSide = needed}, &whole).rows, rows);
    // The size reported is that of the picture before reduction, whatever was returned.
    EXPECT_EQ(whole, cv::Size(80, 160));
  }
}

TEST(PictureDecoder, ShrinksAGreyPNGBeforeItBecomesColour) {
  cv::Mat_<std::uint16_t> grey(160, 80);
  cv::randu(grey, 0, 65536);
  cv::Size whole;
  const cv::Mat shrunk = decodePicture(encodedAs(".png", grey), {.sufficientLongSide = 40}, &whole);
  EXPECT_EQ(whole, cv::Size(80, 160));
  ASSERT_EQ(shrunk.size(), cv::Size(20, 40));
  ASSERT_EQ(shrunk.type(), CV_16UC3);
  cv::Mat expected;
  // Works on floating point that keeps the codes' scale of 0 to 65,535, so the expected means are
  // not rounded.
  cv::resize(cv::Mat_<float>(grey), expected, shrunk.size(), 0, 0, cv::INTER_AREA);
  cv::cvtColor(expected, expected, cv::COLOR_GRAY2BGR);
  // A mean of 16 whole codes can end in exactly one half, so the bound includes 0.5. It leaves
  // room for a single rounding.
  EXPECT_LE(cv::norm(convertDepth(shrunk, CV_32F) * 65535, expected, cv::NORM_INF), 0.5);
}

// The sides are those of the stored picture, before the orientation turns it, and bits counts
// those of a sample, not of a pixel.
struct PNGKind {
  int colourType, bits;
  bool interlaced = false;
  int orientation = 1;
  cv::Size sides = size;
};

/// Scanlines of random bytes, which every kind of PNG takes as they come; a palette has an entry for each index, and
/// some of them are transparent.
std::string pngOf(const PNGKind& kind) {
  std::string file;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // A lambda that captures nothing can serve as libpng's callback, so the string travels as the
  // I/O pointer and is fetched again for each write.
  png_set_write_fn(
      png, &file,
      [](png_structp to, png_bytep bytes, std::size_t count) {
        static_cast<std::string*>(png_get_io_ptr(to))->append(reinterpret_cast<const char*>(bytes), count);
      },
      nullptr);
  png_set_IHDR(png, info, kind.sides.width, kind.sides.height, kind.bits, kind.colourType,
               kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette(1 << kind.bits);
  // Covers the first half of the palette only; entries without an opacity are opaque. A palette of
  // 256 colours gets 128 translucent ones.
  std::vector<png_byte> opacity(palette.size() / 2, 128);
  for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = {png_byte(i * 7), png_byte(255 - i), png_byte(i * 3)};
  if (kind.colourType == PNG_COLOR_TYPE_PALETTE) {
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_set_tRNS(png, info, opacity.data(), static_cast<int>(opacity.size()), nullptr);
  }
  std::array<png_byte, 26> exif{'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1,
                                1,   18,  0, 3,  0, 0, 0, 1, 0, png_byte(kind.orientation)};
  // An upright picture carries no orientation at all, so the default is tested along with the
  // explicit values.
  if (kind.orientation != 1) png_set_eXIf_1(png, info, exif.size(), exif.data());
  // Indexed by libpng's colour type: grey 0, RGB 2, palette 3, grey with alpha 4 and RGB with
  // alpha 6. The zeros at 1 and 5 fill numbers that are no colour type.
  const int channels = std::array{1, 0, 3, 1, 2, 0, 4}[kind.colourType];
  cv::Mat_<std::uint8_t> rows(kind.sides.height, (kind.sides.width * channels * kind.bits + 7) / 8);
  cv::randu(rows, 0, 256);
  std::vector<png_bytep> pointers(rows.rows);
  // libpng keeps these pointers and not the pixels, so rows must live until the picture is
  // written. The rows are complete even for an interlaced file, as libpng picks out each pass
  // itself.
  for (int y = 0; y < rows.rows; ++y) pointers[y] = rows[y];
  png_set_rows(png, info, pointers.data());
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  return file;
}

/// Each pixel the mean of a square of `side` × `side` pixels, fewer at the right and bottom edges.
cv::Mat meansOfSquares(const cv::Mat& whole, int side) {
  const cv::Mat samples = convertDepth(whole, CV_32F);
  // Rounds up, so that 9 rows in squares of 4 give 3 rows of means.
  cv::Mat means((whole.rows + side - 1) / side, (whole.cols + side - 1) / side, samples.type());
  for (int y = 0; y < means.rows; ++y) {
    for (int x = 0; x < means.cols; ++x) {
      // The intersection cuts a square off at the edge, and the mean is over the pixels that are
      // left. In the third row of a picture 9 high that is row 8 alone.
      const cv::Scalar mean = cv::mean(samples(cv::Rect(x * side, y * side, side, side) & cv::Rect({}, whole.size())));
      for (int c = 0; c < means.channels(); ++c) means.ptr<float>(y)[x * means.channels() + c] = float(mean[c]);
    }
  }
  return means;
}

/// By a factor of 4, which an interlaced picture's passes of every 8th, 4th and 2nd pixel cross; one of 4 × 9 has no
/// pixels in the pass that starts at its 5th column.
TEST(PictureDecoder, ShrinksEveryKindOfPNGABandAtATime) {
  const PNGKind kinds[] = {{PNG_COLOR_TYPE_GRAY, 1},
                           {PNG_COLOR_TYPE_GRAY, 4},
                           {PNG_COLOR_TYPE_GRAY, 16},
                           {PNG_COLOR_TYPE_GRAY_ALPHA, 8},
                           {PNG_COLOR_TYPE_GRAY_ALPHA, 16},
                           {PNG_COLOR_TYPE_RGB, 8},
                           {PNG_COLOR_TYPE_RGB, 16},
                           {PNG_COLOR_TYPE_RGB_ALPHA, 8},
                           {PNG_COLOR_TYPE_RGB_ALPHA, 16},
                           {PNG_COLOR_TYPE_PALETTE, 1},
                           {PNG_COLOR_TYPE_PALETTE, 2},
                           {PNG_COLOR_TYPE_PALETTE, 8},
                           {PNG_COLOR_TYPE_RGB, 16, true},
                           {PNG_COLOR_TYPE_PALETTE, 4, true},
                           {PNG_COLOR_TYPE_GRAY, 8, false, 6},
                           {PNG_COLOR_TYPE_RGB, 8, true, 8},
                           {PNG_COLOR_TYPE_GRAY, 1, true},
                           {PNG_COLOR_TYPE_GRAY_ALPHA, 16, true},
                           {PNG_COLOR_TYPE_PALETTE, 1, true},
                           {PNG_COLOR_TYPE_RGB_ALPHA, 8, true},
                           {PNG_COLOR_TYPE_GRAY, 2, true, 1, {4, 9}},
                           {PNG_COLOR_TYPE_RGB, 8, true, 1, {33, 17}}};
  for (const PNGKind& kind : kinds) {
    SCOPED_TRACE(testing::PrintToString(
        std::tuple(kind.colourType, kind.bits, kind.interlaced, kind.orientation, kind.sides.width)));
    const std::string png = pngOf(kind);
    const cv::Mat whole = decodePicture(png);
    cv::Size wholeSize;
    // The long side is taken after decoding, so it also fits pictures that their orientation has
    // turned.
    const cv::Mat shrunk = decodePicture(png, {.sufficientLongSide = std::max(whole.cols, whole.rows) / 4}, &wholeSize);
    EXPECT_EQ(wholeSize, whole.size());
    ASSERT_EQ(shrunk.type(), whole.type());
    const cv::Mat expected = meansOfSquares(whole, 4);
    ASSERT_EQ(shrunk.size(), expected.size());
    // Half a code of the output's depth allows for one rounding, and the small term for
    // floating-point error. Means that were rounded band by band would not stay within it.
    EXPECT_LT(cv::norm(convertDepth(shrunk, CV_32F), expected, cv::NORM_INF), 0.5 / fullScale(whole.depth()) + 1e-6);
  }
  for (const bool interlaced : {false, true}) {
    EXPECT_THAT(
        [&] {
          // The rows hold 2,880 random bytes, which deflate cannot shorten, so 300 bytes end well
          // inside the data.
          decodePicture(pngOf({PNG_COLOR_TYPE_RGB, 8, interlaced}).substr(0, 300), {.sufficientLongSide = 10});
        },
        ThrowsMessage<std::runtime_error>(HasSubstr("cut short")));
  }
}

/// While it lives, notes the largest block of pixels that OpenCV allocates, on any thread.
class LargestPixelBlock : public cv::MatAllocator {
 public:
  // OpenCV keeps only a pointer to this object, so it must not be moved, and two of them must end
  // in the reverse of the order in which they began.
  LargestPixelBlock() { cv::Mat::setDefaultAllocator(this); }
  ~LargestPixelBlock() override { cv::Mat::setDefaultAllocator(previous); }
  LargestPixelBlock(const LargestPixelBlock&) = delete;
  LargestPixelBlock& operator=(const LargestPixelBlock&) = delete;

  cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, std::size_t* step, cv::AccessFlag flags,
                         cv::UMatUsageFlags usage) const override {
    // The standard allocator enters itself in the block as its owner, so a matrix made during the
    // watch can be released after it has ended.
    cv::UMatData* block = standard->allocate(dims, sizes, type, data, step, flags, usage);
    // Raises the maximum without a lock. A failed exchange loads the current value into seen, and
    // the loop ends once that is no smaller than this block or the exchange succeeds. Memory that
    // the caller supplied is not counted.
    for (std::size_t seen = largest;
         !data && block->size > seen && !largest.compare_exchange_weak(seen, block->size);) {
    }
    return block;
  }
  bool allocate(cv::UMatData* data, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override {
    return standard->allocate(data, flags, usage);
  }
  void deallocate(cv::UMatData* data) const override { standard->deallocate(data); }

  std::size_t bytes() const { return largest; }

 private:
  // Initialised before the constructor's body installs this object, so it holds the allocator that
  // was in force until then.
  cv::MatAllocator* previous = cv::Mat::getDefaultAllocator();
  cv::MatAllocator* standard = cv::Mat::getStdAllocator();
  // Mutable because OpenCV's interface makes allocate const, and atomic because several threads
  // may allocate at once.
  mutable std::atomic<std::size_t> largest = 0;
};

/// libpng hands an interlaced picture over a pass at a time, each pass a grid over the whole of it. A thumbnail of one
/// needs no more of it than a picture of its own size, far less than the whole picture even at one bit a pixel.
TEST(PictureDecoder, ShrinksAnInterlacedPNGWithoutHoldingItWhole) {
  const cv::Size sides(1536, 1024);
  for (const PNGKind& kind :
       {PNGKind{PNG_COLOR_TYPE_PALETTE, 1, true, 1, sides}, PNGKind{PNG_COLOR_TYPE_GRAY, 16, true, 1, sides},
        PNGKind{PNG_COLOR_TYPE_RGB_ALPHA, 8, true, 1, sides}}) {
    SCOPED_TRACE(testing::PrintToString(std::tuple(kind.colourType, kind.bits)));
    const std::string png = pngOf(kind);
    // Decoded whole before the watch begins, so that its large blocks are not counted. The factor
    // is 1536 / 96 = 16.
    const cv::Mat expected = meansOfSquares(decodePicture(png), 16);
    cv::Mat shrunk;
    std::size_t largest = 0;
    {
      const LargestPixelBlock watch;
      shrunk = decodePicture(png, {.sufficientLongSide = 96});
      largest = watch.bytes();
    }
    // The bound, 196,608 bytes, is the whole picture at one bit a pixel. A thumbnail of 96 × 64
    // fits even with four floats a pixel, at 98,304 bytes.
    EXPECT_LT(largest, sides.area() / 8);
    ASSERT_EQ(shrunk.size(), expected.size());
    EXPECT_LT(cv::norm(convertDepth(shrunk, CV_32F), expected, cv::NORM_INF), 0.5 / fullScale(shrunk.depth()) + 1e-6);
  }
}

TEST(PictureDecoder, ShrinksEveryLayoutOfTIFFABandAtATime) {
  const TIFFKind kinds[] = {{PHOTOMETRIC_RGB, 3, 8, false, false},         {PHOTOMETRIC_RGB, 4, 16, true, false},
                            {PHOTOMETRIC_RGB, 3, 16, false, true},         {PHOTOMETRIC_RGB, 3, 32, true, true},
                            {PHOTOMETRIC_MINISBLACK, 1, 12, false, false}, {PHOTOMETRIC_MINISWHITE, 1, 8, false, true},
                            {PHOTOMETRIC_SEPARATED, 4, 8, false, false},   {PHOTOMETRIC_SEPARATED, 4, 8, true, true}};
  for (const TIFFKind& kind : kinds) {
    // These two also differ in byte order and compression, as tiffOf chooses both by the
    // orientation.
    for (const int orientation : {1, 6}) {
      SCOPED_TRACE(
          testing::PrintToString(std::tuple(kind.interpretation, kind.bits, kind.planar, kind.tiled, orientation)));
      const std::string tiff = tiffOf(kind, orientation);
      const cv::Mat whole = decodePicture(tiff);
      cv::Size wholeSize;
      const cv::Mat shrunk = decodePicture(tiff, {.sufficientLongSide = 10}, &wholeSize);
      EXPECT_EQ(wholeSize, whole.size());
      ASSERT_EQ(shrunk.size(), orientation == 1 ? cv::Size(10, 6) : cv::Size(6, 10));
      ASSERT_EQ(shrunk.type(), whole.type());
      cv::Mat expected;
      // Both sides divide by 4, so averaging by area gives the plain mean of each 4 × 4 square.
      cv::resize(convertDepth(whole, CV_32F), expected, shrunk.size(), 0, 0, cv::INTER_AREA);
      EXPECT_LT(cv::norm(convertDepth(shrunk, CV_32F), expected, cv::NORM_INF), 0.5 / fullScale(whole.depth()) + 1e-6);
    }
  }
}

TEST(PictureDecoder, KeepsSamplesOfAFewBitsInBytes) {
  for (const int bits : {1, 2, 4, 12}) {
    const cv::Mat decoded = decodePicture(tiffOf({PHOTOMETRIC_MINISBLACK, 1, bits, false, false}, 1));
    EXPECT_EQ(decoded.depth(), bits < 8 ? CV_8U : CV_16U) << bits;
    // The first term is for the file's own coarse codes and the second for the step of an 8-bit
    // result. Two bits have codes a third apart, so rounding is off by up to 1/6, within the 1/4
    // allowed.
    EXPECT_LE(errorOf(decoded, true), std::exp2(-bits) + 1 / 255.0) << bits;
  }
}

TEST(PictureDecoder, ReducesAJPEG2000ToALowerResolution) {
  const std::string jpeg2000 = jpeg2000Of({{8, 8, 8}});
  // The file's lower resolution is 20 × 12, which serves a need of 20 but not of 21. Smaller needs
  // go on shrinking from there, down to a single pixel.
  for (const auto& [needed, expected] :
       {std::pair{0, size}, {21, size}, {20, cv::Size(20, 12)}, {10, cv::Size(10, 6)}, {1, cv::Size(1, 1)}}) {
    cv::Size whole;
    EXPECT_EQ(decodePicture(jpeg2000, {.sufficientLongSide = needed}, &whole).size(), expected) << needed;
    EXPECT_EQ(whole, size);
  }
}

/// Beyond its levels of resolution, a JPEG 2000 shrinks as its areas are decoded one band after another.
TEST(PictureDecoder, ShrinksAJPEG2000ABandAtATimeBeyondItsLevels) {
  const JPEG2000Kind kinds[] = {
      {{8, 8, 8}, OPJ_CODEC_JP2, false, 1},          {{12}, OPJ_CODEC_J2K, false, 1},
      {{8, 8, 8}, OPJ_CODEC_JP2, false, 1, 16},      {{16, 16, 16}, OPJ_CODEC_J2K, false, 1, 8},
      {{8, 8, 8}, OPJ_CODEC_JP2, false, 2, 16},      {{8, 8, 8}, OPJ_CODEC_J2K, false, 1, 0, {40, 1100}},
      {{8}, OPJ_CODEC_J2K, false, 3, 64, {48, 4160}}};
  for (const JPEG2000Kind& kind : kinds) {
    SCOPED_TRACE(testing::PrintToString(std::tuple(kind.bits, kind.resolutions, kind.tileSide)));
    const std::string jpeg2000 = jpeg2000Of(kind);
    const int longSide = std::max(kind.picture.width, kind.picture.height);
    // The reference is the lowest resolution stored, not the full picture, because a wavelet's low
    // band is not a plain mean of pixels. With three resolutions, 4160 >> 2 asks for 1040 rows.
    const cv::Mat whole = decodePicture(jpeg2000, {.sufficientLongSide = longSide >> (kind.resolutions - 1)});
    cv::Size wholeSize;
    // Four times beyond the lowest resolution: with three of them the factor is 16, and 48 × 4160
    // becomes 3 × 260.
    const int factor = 4 << (kind.resolutions - 1);
    const cv::Mat shrunk = decodePicture(jpeg2000, {.sufficientLongSide = longSide / factor}, &wholeSize);
    EXPECT_EQ(wholeSize, kind.picture);
    ASSERT_EQ(shrunk.size(),
              cv::Size((kind.picture.width + factor - 1) / factor, (kind.picture.height + factor - 1) / factor));
    ASSERT_EQ(shrunk.type(), whole.type());
    cv::Mat expected;
    cv::resize(convertDepth(whole, CV_32F), expected, shrunk.size(), 0, 0, cv::INTER_AREA);
    EXPECT_LT(cv::norm(convertDepth(shrunk, CV_32F), expected, cv::NORM_INF), 0.5 / fullScale(whole.depth()) + 1e-6);
  }
}

TEST(PictureDecoder, RefusesAFileThatIsCutShort) {
  // Noise hardly compresses, so the coded pixels take up most of the file and a cut at three
  // quarters falls among them.
  cv::Mat grain(size, CV_8UC3);
  cv::randu(grain, 0, 256);
  // The end of a thumbnail inside a JPEG is not the end of the JPEG.
  const std::string jpeg = encodedAs(".jpg", grain).insert(2, std::string("\xFF\xE1\0\4\xFF\xD9", 6));
  for (const std::string& whole : {jpeg, encodedAs(".png", grain), jpeg2000Of({{8, 8, 8}})}) {
    // Bytes after the picture's end are allowed. Only a picture that is itself incomplete is
    // refused.
    EXPECT_EQ(decodePicture(whole + "a trailer").size(), size);
    EXPECT_THROW(decodePicture(whole.substr(0, whole.size() * 3 / 4)), std::runtime_error);
  }
  std::string tiff = tiffOf({PHOTOMETRIC_RGB, 3, 8, false, false}, 1);
  // As many bytes go in as come out, so the file keeps its length and its offsets. Orientation 1
  // means LZW, so this is damaged code and not a missing end.
  EXPECT_THROW(decodePicture(tiff.replace(100, 400, 400, '\xFF')), std::runtime_error);
}

}  // namespace
}  // namespace tonvella::test
