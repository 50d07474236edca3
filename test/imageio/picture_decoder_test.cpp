#include "tonvella/imageio/picture_decoder.h"

#include <opencv2/imgcodecs.hpp>
#include <openjpeg.h>
#include <tiffio.h>

#include "support/testing.h"
#include "tonvella/core/files.h"
#include "tonvella/core/image_ops.h"

namespace tonvella::test {
namespace {

const cv::Size size(40, 24);
constexpr int tileSide = 16;

/// Red, green, blue, then an infrared that is to be ignored. No two corners are alike in any of them.
double sceneAt(int x, int y, int sample) { return (x + 2 * y + 30 * sample) / 200.0; }

std::uint32_t codeOf(double value, int bits) { return std::lround(value * ((1 << bits) - 1)); }

/// The largest error of a decoded picture, in which EXIF's table says where each stored pixel belongs.
double errorOf(const cv::Mat& decoded, bool grey, int orientation = 1) {
  const cv::Mat_<cv::Vec3f> bgr = convertDepth(decoded, CV_32F);
  if (bgr.size() != (orientation < 5 ? size : cv::Size(size.height, size.width))) return HUGE_VAL;
  double largest = 0;
  for (int i = 0; i < size.area(); ++i) {
    const int x = i % size.width, y = i / size.width, farX = size.width - 1 - x, farY = size.height - 1 - y;
    const cv::Point places[] = {{x, y}, {farX, y}, {farX, farY}, {x, farY}, {y, x}, {farY, x}, {farY, farX}, {y, farX}};
    for (int c = 0; c < 3; ++c) {
      largest = std::max(largest, std::abs(bgr(places[orientation - 1])[2 - c] - sceneAt(x, y, grey ? 0 : c)));
    }
  }
  return largest;
}

struct TIFFKind {
  int interpretation, samples, bits;
  bool planar, tiled;
};

/// One tile or strip. Whole bytes are in this machine's order, and other samples packed from the highest bit.
std::vector<std::uint8_t> blockOf(const TIFFKind& kind, const cv::Rect& block, int plane) {
  const int channels = kind.planar ? 1 : kind.samples;
  std::vector<std::uint8_t> bytes(block.area() * channels * kind.bits / 8);
  for (int i = 0; i < block.area() * channels; ++i) {
    const int sample = plane + i % channels;
    double value = sceneAt(block.x + i / channels % block.width, block.y + i / channels / block.width, sample);
    if (kind.interpretation == PHOTOMETRIC_MINISWHITE) value = 1 - value;
    if (kind.interpretation == PHOTOMETRIC_SEPARATED) value = sample < 3 ? 1 - value : 0;
    const auto code =
        kind.bits == 32 ? std::bit_cast<std::uint32_t>(static_cast<float>(value)) : codeOf(value, kind.bits);
    if (kind.bits % 8 == 0) std::memcpy(&bytes[i * kind.bits / 8], &code, kind.bits / 8);
    for (int bit = 0; bit < kind.bits && kind.bits % 8 != 0; ++bit) {
      const int at = i * kind.bits + bit;
      bytes[at / 8] |= (code >> (kind.bits - 1 - bit) & 1) << (7 - at % 8);
    }
  }
  return bytes;
}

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
  for (const auto& [tag, value] : tags) TIFFSetField(tiff, tag, value);
  if (kind.tiled) TIFFSetField(tiff, TIFFTAG_TILEWIDTH, tileSide);

  const cv::Size block = kind.tiled ? cv::Size(tileSide, tileSide) : cv::Size(size.width, 8);
  int index = 0;
  for (int plane = 0; plane < (kind.planar ? kind.samples : 1); ++plane) {
    for (int y = 0; y < size.height; y += block.height) {
      for (int x = 0; x < size.width; x += block.width) {
        std::vector<std::uint8_t> bytes = blockOf(kind, {{x, y}, block}, plane);
        (kind.tiled ? TIFFWriteEncodedTile : TIFFWriteEncodedStrip)(tiff, index++, bytes.data(), std::ssize(bytes));
      }
    }
  }
  TIFFClose(tiff);
  return readFile(folder / "a.tif");
}

struct JPEG2000Kind {
  std::vector<int> bits;  ///< of each component
  OPJ_CODEC_FORMAT format = OPJ_CODEC_JP2;
  bool isSigned = false;
};

std::string jpeg2000Of(const JPEG2000Kind& kind, std::string comment = "") {
  std::vector<opj_image_cmptparm_t> components(kind.bits.size());
  for (std::size_t c = 0; c < components.size(); ++c) {
    components[c].dx = components[c].dy = 1;
    components[c].w = size.width;
    components[c].h = size.height;
    components[c].prec = kind.bits[c];
    components[c].sgnd = kind.isSigned;
  }
  opj_image_t* image =
      opj_image_create(components.size(), components.data(), components.size() < 3 ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB);
  image->x1 = size.width;
  image->y1 = size.height;
  for (int c = 0; c < std::ssize(components); ++c) {
    for (int i = 0; i < size.area(); ++i) {
      image->comps[c].data[i] = static_cast<int>(codeOf(sceneAt(i % size.width, i / size.width, c), kind.bits[c])) -
                                (kind.isSigned ? 1 << (kind.bits[c] - 1) : 0);
    }
  }
  opj_cparameters_t parameters;
  opj_set_default_encoder_parameters(&parameters);
  parameters.numresolution = 2;
  parameters.cp_comment = comment.data();

  const TemporaryFolder folder;
  opj_codec_t* codec = opj_create_compress(kind.format);
  opj_stream_t* stream = opj_stream_create_default_file_stream((folder / "a.jp2").c_str(), OPJ_FALSE);
  EXPECT_TRUE(opj_setup_encoder(codec, &parameters, image) && opj_start_compress(codec, image, stream) &&
              opj_encode(codec, stream) && opj_end_compress(codec, stream));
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

TEST(PictureDecoder, ReadsEveryLayoutOfTIFFInEveryOrientation) {
  const std::pair<int, int> colours[] = {{PHOTOMETRIC_RGB, 3},        {PHOTOMETRIC_RGB, 4},
                                         {PHOTOMETRIC_MINISBLACK, 1}, {PHOTOMETRIC_MINISBLACK, 2},
                                         {PHOTOMETRIC_MINISWHITE, 1}, {PHOTOMETRIC_SEPARATED, 4}};
  for (const auto& [interpretation, samples] : colours) {
    for (const int bits : {8, 12, 16, 32}) {
      for (int variant = 0; variant < 32; ++variant) {
        const TIFFKind kind{interpretation, samples, bits, variant % 2 == 1, variant / 2 % 2 == 1};
        const int orientation = 1 + variant / 4;
        SCOPED_TRACE(
            testing::PrintToString(std::tuple(interpretation, samples, bits, kind.planar, kind.tiled, orientation)));
        if (interpretation == PHOTOMETRIC_SEPARATED && bits != 8) {
          EXPECT_THROW(decodePicture(tiffOf(kind, orientation)), std::runtime_error);
        } else {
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
    EXPECT_LE(errorOf(decodePicture(jpeg2000Of(kind)), kind.bits.size() < 3), std::exp2(-kind.bits[0]))
        << testing::PrintToString(kind.bits);
  }
}

TEST(PictureDecoder, GoesByTheSignatureAndByNoOtherMark) {
  const TemporaryFolder folder;
  replaceFile(folder / "secret", std::string(64, 's'));
  std::string raster = R"(<VRTDataset rasterXSize="64" rasterYSize="1"><!--)";
  raster.resize(140, ' ');
  raster += R"(DTED--><VRTRasterBand dataType="Byte" band="1" subClass="VRTRawRasterBand"><ColorInterp>Gray)"
            "</ColorInterp><SourceFilename>" +
            folder / "secret" + "</SourceFilename></VRTRasterBand></VRTDataset>";
  for (const std::string& other : {raster, std::string(128, ' ') + "DICM", encodedAs(".bmp"), std::string()}) {
    EXPECT_THAT([&] { decodePicture(other); }, ThrowsMessage<std::runtime_error>(HasSubstr("is not a JPEG, TIFF")));
  }

  const std::string blank(200, ' ');
  for (std::string marked : {encodedAs(".jpg").insert(2, std::string("\xFF\xFE\0\xCA", 4) + blank),
                             jpeg2000Of({{8}, OPJ_CODEC_J2K}, blank)}) {
    EXPECT_EQ(decodePicture(marked.replace(128, 4, "DICM").replace(140, 4, "DTED")).size(), size);
  }
}

TEST(PictureDecoder, ReducesAJPEGButNeverBelowWhatIsNeeded) {
  const std::string jpeg = encodedAs(".jpg", cv::Mat::zeros(160, 80, CV_8UC3));
  for (const auto& [needed, rows] : {std::pair{0, 160}, {81, 160}, {80, 80}, {21, 40}, {1, 20}}) {
    EXPECT_EQ(decodePicture(jpeg, {.sufficientLongSide = needed}).rows, rows);
  }
}

TEST(PictureDecoder, RefusesAFileThatIsCutShort) {
  cv::Mat grain(size, CV_8UC3);
  cv::randu(grain, 0, 256);
  // The end of a thumbnail inside a JPEG is not the end of the JPEG.
  const std::string jpeg = encodedAs(".jpg", grain).insert(2, std::string("\xFF\xE1\0\4\xFF\xD9", 6));
  for (const std::string& whole : {jpeg, encodedAs(".png", grain), jpeg2000Of({{8, 8, 8}})}) {
    EXPECT_EQ(decodePicture(whole + "a trailer").size(), size);
    EXPECT_THROW(decodePicture(whole.substr(0, whole.size() * 3 / 4)), std::runtime_error);
  }
  std::string tiff = tiffOf({PHOTOMETRIC_RGB, 3, 8, false, false}, 1);
  EXPECT_THROW(decodePicture(tiff.replace(100, 400, 400, '\xFF')), std::runtime_error);
}

}  // namespace
}  // namespace tonvella::test
