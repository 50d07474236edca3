#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <openjpeg.h>

#include "support/testing.h"
#include "tonvella/core/files.h"
#include "tonvella/imageio/picture_decoder.h"

namespace tonvella::test {
namespace {

/// A codestream whose every packet is empty: a picture of one grey, which costs the decoder nothing to code but all
/// the precincts and code-blocks that its coding style lays out.
struct EmptyCodestream {
  int side = 2048;
  int levels = 0;
  int blockExponent = 6;
  int precinctExponent = 15;  ///< at every level; 15 is the default, which no marker states
  int components = 1;
  int bits = 8;
  int tileSide = 0;  ///< the whole picture if 0
  /// Code-blocks that a tile-part header, or a coding style of the last component, asks for in place of the default.
  int tilePartBlockExponent = 0, lastComponentBlockExponent = 0;
  bool chromaHalved = false;
  bool boxed = false;  ///< in a JP2 file
};

void appendNumber(std::string& bytes, std::uint64_t number, int count) {
  for (int i = count - 1; i >= 0; --i) bytes.push_back(static_cast<char>(number >> (8 * i)));
}

std::string segment(int marker, const std::string& body) {
  std::string bytes;
  appendNumber(bytes, marker, 2);
  appendNumber(bytes, body.size() + 2, 2);
  return bytes + body;
}

/// The levels, code-blocks, filter and precincts of a COD or COC segment.
std::string styleParameters(const EmptyCodestream& kind, int blockExponent) {
  std::string bytes;
  for (const int number : {kind.levels, blockExponent - 2, blockExponent - 2, 0, 1}) appendNumber(bytes, number, 1);
  if (kind.precinctExponent == 15) return bytes;
  return bytes + std::string(kind.levels + 1, static_cast<char>(kind.precinctExponent * 17));
}

std::string codingStyle(const EmptyCodestream& kind, int blockExponent) {
  std::string bytes(1, kind.precinctExponent == 15 ? 0 : 1);
  for (const auto& [number, count] : {std::pair{0, 1}, {1, 2}, {0, 1}}) appendNumber(bytes, number, count);
  return segment(0xFF52, bytes + styleParameters(kind, blockExponent));
}

std::string codestreamOf(const EmptyCodestream& kind) {
  const int tileSide = kind.tileSide > 0 ? kind.tileSide : kind.side;
  std::string size;
  appendNumber(size, 0, 2);
  for (const int number : {kind.side, kind.side, 0, 0, tileSide, tileSide, 0, 0}) appendNumber(size, number, 4);
  appendNumber(size, kind.components, 2);
  for (int c = 0; c < kind.components; ++c) {
    const int every = kind.chromaHalved && c > 0 ? 2 : 1;
    for (const int number : {kind.bits - 1, every, every}) appendNumber(size, number, 1);
  }
  std::string quantization(1, 0x40);  // reversible, two guard bits
  quantization.append(1 + 3 * kind.levels, static_cast<char>((kind.bits + 2) << 3));
  std::string bytes =
      "\xFF\x4F" + segment(0xFF51, size) + codingStyle(kind, kind.blockExponent) + segment(0xFF5C, quantization);
  if (kind.lastComponentBlockExponent > 0) {
    const std::string component(1, static_cast<char>(kind.components - 1));
    const std::string style(1, kind.precinctExponent == 15 ? 0 : 1);
    bytes += segment(0xFF53, component + style + styleParameters(kind, kind.lastComponentBlockExponent));
  }
  // As many bytes of packets as the picture's floor asks for, and some: all but the first of each tile's are
  // padding, for the one packet of each precinct says that it is empty.
  const int tiles = ((kind.side + tileSide - 1) / tileSide) * ((kind.side + tileSide - 1) / tileSide);
  const std::string body(std::int64_t{kind.side} * kind.side / 4096 / tiles + 64, '\0');
  const std::string header = kind.tilePartBlockExponent > 0 ? codingStyle(kind, kind.tilePartBlockExponent) : "";
  for (int tile = 0; tile < tiles; ++tile) {
    std::string part;
    appendNumber(part, tile, 2);
    appendNumber(part, 12 + header.size() + 2 + body.size(), 4);
    appendNumber(part, 0, 1);
    appendNumber(part, 1, 1);
    bytes += segment(0xFF90, part);
    bytes += header;
    bytes += "\xFF\x93";
    bytes += body;
  }
  bytes += "\xFF\xD9";
  if (!kind.boxed) return bytes;
  const auto box = [](const char* type, const std::string& contents) {
    std::string boxed;
    appendNumber(boxed, contents.size() + 8, 4);
    return boxed + type + contents;
  };
  std::string imageHeader, colour;
  appendNumber(imageHeader, kind.side, 4);
  appendNumber(imageHeader, kind.side, 4);
  appendNumber(imageHeader, kind.components, 2);
  for (const int number : {kind.bits - 1, 7, 0, 0}) appendNumber(imageHeader, number, 1);
  for (const int number : {1, 0, 0}) appendNumber(colour, number, 1);
  appendNumber(colour, kind.components < 3 ? 17 : 16, 4);
  return box("jP  ", "\r\n\x87\n") + box("ftyp", std::string("jp2 \0\0\0\0jp2 ", 12)) +
         box("jp2h", box("ihdr", imageHeader) + box("colr", colour)) + box("jp2c", bytes);
}

TEST(JPEG2000Decoder, RefusesMoreCodeBlocksThanItsBytesCouldCode) {
  // Pictures of 16384², beyond a photograph's samples, for which OpenJPEG would build 6.5 GiB or more.
  constexpr int side = 16384;
  const EmptyCodestream kinds[] = {
      {.side = side, .blockExponent = 2},
      {.side = side, .blockExponent = 2, .boxed = true},
      {.side = side, .levels = 5, .blockExponent = 2},
      {.side = side, .levels = 2, .blockExponent = 2, .bits = 16},
      {.side = side, .levels = 5, .precinctExponent = 3},
      {.side = side, .levels = 3, .blockExponent = 2, .components = 3, .chromaHalved = true},
      {.side = side, .tileSide = 512, .tilePartBlockExponent = 2},
      {.side = side, .levels = 1, .components = 3, .lastComponentBlockExponent = 2},
      // Within a photograph's samples, but in code-blocks smaller than any writer offers.
      {.side = side / 2, .blockExponent = 2}};
  for (const EmptyCodestream& kind : kinds) {
    const std::string jpeg2000 = codestreamOf(kind);
    // Shrunk, a picture in tiles may first be refused for the samples of the bands that each reads again.
    for (const int longSide : {0, 64}) {
      EXPECT_THAT([&] { decodePicture(jpeg2000, {.sufficientLongSide = longSide}); },
                  ThrowsMessage<std::runtime_error>(HasSubstr(longSide ? "to decode than its" : "more code-blocks")))
          << testing::PrintToString(std::tuple(kind.levels, kind.blockExponent, kind.precinctExponent, kind.boxed))
          << " at " << longSide;
    }
  }
}

TEST(JPEG2000Decoder, RefusesToReadATileAgainForEveryBandWhereItsBytesDontJustifyIt) {
  // Shrunk by 128 without levels, it is read in 64 bands, each of which builds the tile's 262,144 code-blocks and
  // decodes its billion samples again.
  const std::string jpeg2000 = codestreamOf({.side = 32768});
  EXPECT_THAT([&] { decodePicture(jpeg2000, {.sufficientLongSide = 256}); },
              ThrowsMessage<std::runtime_error>(HasSubstr("to decode than its")));
}

TEST(JPEG2000Decoder, RefusesMoreSamplesThanItsBytesCouldCodeAtTheResolutionDecoded) {
  // Its code-blocks are few enough, but each of its 268 M samples, more than a photograph's, would be transformed
  // and shrunk, 1.6 s a side of 16384 and 15 s one of 32768, for bytes that code nothing.
  constexpr int side = 16384;
  for (const EmptyCodestream& kind :
       {EmptyCodestream{.side = side, .tileSide = 512}, EmptyCodestream{.side = side, .components = 3, .tileSide = 512},
        EmptyCodestream{.side = side, .tileSide = 512, .boxed = true}}) {
    const std::string jpeg2000 = codestreamOf(kind);
    for (const int longSide : {0, 256}) {
      EXPECT_THAT([&] { decodePicture(jpeg2000, {.sufficientLongSide = longSide}); },
                  ThrowsMessage<std::runtime_error>(HasSubstr("more samples to decode than its")))
          << kind.components << " components, boxed " << kind.boxed << " at " << longSide;
    }
  }
  // With levels, a thumbnail decodes only the few samples of the lowest.
  const std::string withLevels = codestreamOf({.side = side, .levels = 5, .tileSide = 512});
  EXPECT_EQ(decodePicture(withLevels, {.sufficientLongSide = 256}).size(), cv::Size(256, 256));
  EXPECT_THAT([&] { decodePicture(withLevels); },
              ThrowsMessage<std::runtime_error>(HasSubstr("more samples to decode than its")));
}

/// JPEG 2000 has no floor worth the name: a flat frame (overexposed, clear film base) codes in next to nothing. Up to a
/// photograph's samples it decodes, at every resolution, whatever the bytes' ratio.
TEST(JPEG2000Decoder, DecodesFlatPicturesUpToAPhotographsSamples) {
  struct Case {
    EmptyCodestream kind;
    int longSide;
  };
  const Case cases[] = {{{.side = 8192, .tileSide = 512}, 256},
                        {{.side = 8000, .components = 3, .tileSide = 512, .boxed = true}, 256},
                        {{.side = 8192}, 256},
                        {{.side = 4096, .components = 3, .chromaHalved = true}, 0},
                        {{.side = 4096, .blockExponent = 3}, 0}};
  for (const auto& [kind, longSide] : cases) {
    const cv::Mat flat = decodePicture(codestreamOf(kind), {.sufficientLongSide = longSide});
    const int factor = longSide ? kind.side / longSide : 1;
    EXPECT_EQ(flat.cols, (kind.side + factor - 1) / factor) << kind.side;
    // Every coefficient is zero, which the level shift of unsigned samples makes the middle code.
    EXPECT_EQ(cv::norm(flat, cv::Mat(flat.size(), flat.type(), cv::Scalar::all(128)), cv::NORM_INF), 0) << kind.side;
  }
}

/// A gradient with a little grain, coded hard in the smallest code-blocks there are, as a picture that really holds
/// something may be.
std::string gradientOf(cv::Size size, double compression) {
  opj_image_cmptparm_t component{};
  component.dx = component.dy = 1;
  component.w = size.width;
  component.h = size.height;
  component.prec = 8;
  opj_image_t* image = opj_image_create(1, &component, OPJ_CLRSPC_GRAY);
  image->x1 = size.width;
  image->y1 = size.height;
  std::mt19937 random(1);
  for (int i = 0; i < size.area(); ++i) {
    image->comps[0].data[i] = static_cast<int>((i % size.width + i / size.width) / 16 + random() % 4);
  }
  opj_cparameters_t parameters;
  opj_set_default_encoder_parameters(&parameters);
  parameters.numresolution = 1;
  parameters.cblockw_init = parameters.cblockh_init = 4;
  parameters.tcp_numlayers = 1;
  parameters.tcp_rates[0] = static_cast<float>(compression);
  parameters.cp_disto_alloc = 1;
  parameters.irreversible = 1;

  const TemporaryFolder folder;
  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
  opj_stream_t* stream = opj_stream_create_default_file_stream((folder / "a.j2k").c_str(), OPJ_FALSE);
  EXPECT_TRUE(opj_setup_encoder(codec, &parameters, image) && opj_start_compress(codec, image, stream) &&
              opj_encode(codec, stream) && opj_end_compress(codec, stream));
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  return readFile(folder / "a.j2k");
}

TEST(JPEG2000Decoder, StillDecodesAPictureOfTheSmallestCodeBlocksCodedAsHardAsUsual) {
  // Half a bit a pixel: 65,536 code-blocks in 64 KB, whole and shrunk in two bands, each of which builds them all.
  const cv::Size size(1024, 1024);
  const std::string jpeg2000 = gradientOf(size, 16);
  EXPECT_EQ(decodePicture(jpeg2000).size(), size);
  cv::Size whole;
  EXPECT_EQ(decodePicture(jpeg2000, {.sufficientLongSide = 128}, &whole).size(), cv::Size(128, 128));
  EXPECT_EQ(whole, size);
}

}  // namespace
}  // namespace tonvella::test
