#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <numeric>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <openjpeg.h>

#include "decoders.h"
#include "tonvella/core/image_ops.h"

namespace tonvella {
namespace {

using Stream = std::unique_ptr<opj_stream_t, decltype(&opj_stream_destroy)>;
using Codec = std::unique_ptr<opj_codec_t, decltype(&opj_destroy_codec)>;
using Picture = std::unique_ptr<opj_image_t, decltype(&opj_image_destroy)>;

std::istream& streamOf(void* file) { return *static_cast<std::istream*>(file); }

Stream openStream(std::istream& file) {
  Stream stream(opj_stream_default_create(OPJ_TRUE), opj_stream_destroy);
  if (!stream) throw std::bad_alloc();
  opj_stream_set_user_data(stream.get(), &file, nullptr);
  opj_stream_set_user_data_length(stream.get(), lengthOf(file));
  opj_stream_set_read_function(stream.get(), [](void* bytes, OPJ_SIZE_T count, void* from) -> OPJ_SIZE_T {
    const std::streamsize read = readUpTo(streamOf(from), bytes, static_cast<std::streamsize>(count));
    return read > 0 ? read : -1;
  });
  opj_stream_set_skip_function(stream.get(), [](OPJ_OFF_T count, void* from) -> OPJ_OFF_T {
    return streamOf(from).seekg(count, std::ios::cur) ? count : -1;
  });
  opj_stream_set_seek_function(
      stream.get(), [](OPJ_OFF_T position, void* from) -> OPJ_BOOL { return streamOf(from).seekg(position).good(); });
  return stream;
}

/// Big-endian, as every number of JPEG 2000 is; 0 past the end.
std::uint64_t numberAt(std::istream& file, std::uint64_t at, int bytes) {
  std::array<unsigned char, 8> read{};
  file.clear();
  file.seekg(static_cast<std::streamoff>(at));
  if (!file || readUpTo(file, read.data(), bytes) < bytes) return 0;
  std::uint64_t number = 0;
  for (int i = 0; i < bytes; ++i) number = number << 8 | read[i];
  return number;
}

struct Range {
  std::uint64_t start, end;
};

/// The codestream of a JP2 file is the contents of its first box of that type (ISO/IEC 15444-1, I.4).
Range codestreamOf(std::istream& file, bool bareCodestream, std::uint64_t fileBytes) {
  if (bareCodestream) return {0, fileBytes};
  for (std::uint64_t at = 0; at + 8 <= fileBytes;) {
    const std::uint64_t length = numberAt(file, at, 4);
    const std::uint64_t header = length == 1 ? 16 : 8;
    const std::uint64_t boxLength = length == 1 ? numberAt(file, at + 8, 8) : length == 0 ? fileBytes - at : length;
    if (boxLength < header) break;
    const std::uint64_t end = std::min(fileBytes - at, boxLength) + at;
    if (numberAt(file, at + 4, 4) == 0x6A703263) return {at + header, end};  // "jp2c"
    at = end;
  }
  return {0, 0};
}

/// Where the last tile-part, which gives no length, ends: at the end of the codestream, whose marker no coded byte
/// can imitate, for the byte after 0xFF in a packet is never above 0x8F.
std::uint64_t endOfCodestream(std::istream& file, Range within) {
  std::array<char, 1 << 16> block{};
  for (std::uint64_t at = within.start; at + 1 < within.end; at += block.size() - 1) {
    file.clear();
    file.seekg(static_cast<std::streamoff>(at));
    const std::string_view read(block.data(), readUpTo(file, block.data(), std::ssize(block)));
    const std::size_t marker = read.substr(0, within.end - at).find("\xFF\xD9");
    if (marker != std::string_view::npos) return at + marker;
    if (read.size() < block.size()) break;
  }
  return within.end;
}

/// How a tile codes a component (ITU-T T.800, A.6.1): its levels of resolution, and as exponents of two, the sides of
/// its code-blocks and of the precincts of each level, the full resolution's first.
struct CodingStyle {
  static constexpr int mostResolutions = 33, widestPrecinct = 15;
  int resolutions = 0;
  int blockWidth = 10, blockHeight = 10;
  std::array<int, mostResolutions> precinctWidth{}, precinctHeight{};

  CodingStyle() {
    precinctWidth.fill(widestPrecinct);
    precinctHeight.fill(widestPrecinct);
  }
};

/// Takes in the coding style of a COD or COC marker segment at `at`, so that `worst` has as many levels, code-blocks
/// as small and precincts as small at each level as any style of the codestream: what OpenJPEG builds for a tile
/// under it is at least as much as under any of them.
void takeWorstStyle(std::istream& file, std::uint64_t at, int componentBytes, CodingStyle& worst) {
  constexpr std::uint64_t codingDefaults = 0xFF52, codingOfAComponent = 0xFF53;
  const std::uint64_t marker = numberAt(file, at, 2);
  if (marker != codingDefaults && marker != codingOfAComponent) return;
  const std::uint64_t style = marker == codingDefaults ? at + 4 : at + 4 + componentBytes;
  const std::uint64_t parameters = marker == codingDefaults ? style + 5 : style + 1;
  const int levels = std::min<int>(numberAt(file, parameters, 1), CodingStyle::mostResolutions - 1);
  worst.resolutions = std::max(worst.resolutions, levels + 1);
  worst.blockWidth = std::min<int>(worst.blockWidth, (numberAt(file, parameters + 1, 1) & 15) + 2);
  worst.blockHeight = std::min<int>(worst.blockHeight, (numberAt(file, parameters + 2, 1) & 15) + 2);
  if ((numberAt(file, style, 1) & 1) == 0) return;
  for (int level = 0; level <= levels; ++level) {
    const int sides = static_cast<int>(numberAt(file, parameters + 5 + levels - level, 1));
    worst.precinctWidth[level] = std::min(worst.precinctWidth[level], sides & 15);
    worst.precinctHeight[level] = std::min(worst.precinctHeight[level], sides >> 4);
  }
}

/// What the markers of a codestream say beyond the picture that OpenJPEG reads from them.
struct CodestreamLayout {
  /// The bytes of the tile-parts' bodies, which hold the packets and with them every coded sample (ITU-T T.800, A.4):
  /// not the markers of the headers, comments among them, nor anything after the end of the codestream.
  std::uint64_t tilePartBytes = 0;
  /// The worst of the coding styles of the main header and of every tile-part header.
  CodingStyle worst;
};

CodestreamLayout layoutOf(std::istream& file, bool bareCodestream) {
  constexpr std::uint64_t startOfTile = 0xFF90, startOfData = 0xFF93, endOfCode = 0xFFD9, imageAndTileSize = 0xFF51;
  const std::uint64_t fileBytes = lengthOf(file);
  const Range codestream = codestreamOf(file, bareCodestream, fileBytes);
  CodestreamLayout layout;
  std::uint64_t at = codestream.start + 2;
  // Components are numbered in one byte where there are fewer than 257 of them.
  const int componentBytes = numberAt(file, at, 2) == imageAndTileSize && numberAt(file, at + 38, 2) > 256 ? 2 : 1;
  for (; at + 4 <= codestream.end && numberAt(file, at, 2) != startOfTile; at += 2 + numberAt(file, at + 2, 2)) {
    takeWorstStyle(file, at, componentBytes, layout.worst);
  }
  while (at + 12 <= codestream.end && numberAt(file, at, 2) == startOfTile) {
    const std::uint64_t partLength = numberAt(file, at + 6, 4);
    std::uint64_t end = partLength == 0 ? codestream.end : std::min(at + partLength, codestream.end);
    std::uint64_t body = at + 2 + numberAt(file, at + 2, 2);
    for (; body + 2 <= end && numberAt(file, body, 2) != startOfData; body += 2 + numberAt(file, body + 2, 2)) {
      takeWorstStyle(file, body, componentBytes, layout.worst);
    }
    body += 2;
    if (partLength == 0) end = endOfCodestream(file, {body, end});
    layout.tilePartBytes += end > body ? end - body : 0;
    if (partLength == 0 || numberAt(file, end, 2) == endOfCode) break;
    at = end;
  }
  file.clear();
  file.seekg(0);
  return layout;
}

using CodestreamInfo = std::unique_ptr<opj_codestream_info_v2_t, void (*)(opj_codestream_info_v2_t*)>;

CodestreamInfo infoOf(opj_codec_t* codec) {
  return {opj_get_cstr_info(codec), [](opj_codestream_info_v2_t* freed) { opj_destroy_cstr_info(&freed); }};
}

/// Each level of resolution below the full one halves both sides, as far as the component with the fewest allows.
/// Gives the number of levels by which the picture is reduced.
int reduceResolution(opj_codec_t* codec, int factor) {
  const CodestreamInfo info = infoOf(codec);
  if (!info || !info->m_default_tile_info.tccp_info) return 0;
  const std::span components(info->m_default_tile_info.tccp_info, info->nbcomps);
  const OPJ_UINT32 levels = std::ranges::min(components, {}, &opj_tccp_info_t::numresolutions).numresolutions - 1;
  OPJ_UINT32 reduction = 0;
  while (reduction < levels && (2 << reduction) <= factor) ++reduction;
  if (reduction > 0 && !opj_set_decoded_resolution_factor(codec, reduction)) {
    throw std::runtime_error("The JPEG 2000 file is damaged");
  }
  return static_cast<int>(reduction);
}

/// A codec that has read the main header, and the picture that it declares, still without samples.
struct Decoder {
  Stream stream{nullptr, opj_stream_destroy};
  Codec codec{nullptr, opj_destroy_codec};
  Picture picture{nullptr, opj_image_destroy};
};

Decoder openDecoder(std::istream& file, bool bareCodestream) {
  file.clear();
  file.seekg(0);
  Decoder decoder{openStream(file),
                  Codec(opj_create_decompress(bareCodestream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2), opj_destroy_codec)};
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  opj_image_t* header = nullptr;
  const bool hasHeader = decoder.codec && opj_setup_decoder(decoder.codec.get(), &parameters) &&
                         opj_read_header(decoder.stream.get(), decoder.codec.get(), &header);
  decoder.picture.reset(header);
  if (!hasHeader || decoder.picture->numcomps == 0) throw std::runtime_error("The JPEG 2000 file is damaged");
  return decoder;
}

void decode(Decoder& decoder) {
  if (!opj_decode(decoder.codec.get(), decoder.stream.get(), decoder.picture.get())) {
    throw std::runtime_error("The JPEG 2000 file is damaged");
  }
}

int depthOf(const opj_image_t& picture) {
  const std::span components(picture.comps, picture.numcomps);
  return std::ranges::max(components, {}, &opj_image_comp_t::prec).prec > 8 ? CV_16U : CV_8U;
}

/// Each component has its own range and resolution. Chroma has its zero at the middle code, which must stay the middle.
/// The component's samples go as soon as they are converted: a picture of three holds four bytes for each sample.
cv::Mat planeOf(opj_image_comp_t& component, bool isChroma, cv::Size size, int depth) {
  if (!component.data || component.prec < 1 || component.prec > 30) {
    throw std::runtime_error("Unsupported JPEG 2000 component");
  }
  const int codes = 1 << component.prec;
  const double scale = isChroma ? (fullScale(depth) + 1) / codes : fullScale(depth) / (codes - 1);
  cv::Mat plane;
  cv::Mat(checkedImageSize("component", {component.w, component.h}), CV_32S, component.data)
      .convertTo(plane, depth, scale, component.sgnd ? scale * codes / 2 : 0);
  opj_image_data_free(std::exchange(component.data, nullptr));
  if (plane.size() != size) cv::resize(plane, plane, size);
  return plane;
}

/// The decoded samples, or those of the area that was decoded, as BGR.
cv::Mat pixelsOf(opj_image_t& picture) {
  const std::span components(picture.comps, picture.numcomps);
  if (components.empty() || picture.color_space == OPJ_CLRSPC_CMYK || picture.color_space == OPJ_CLRSPC_EYCC) {
    throw std::runtime_error("Unsupported JPEG 2000 colour space");
  }
  const bool grey = components.size() < 3 || picture.color_space == OPJ_CLRSPC_GRAY;
  // A bare codestream names no colour space, but only chroma is ever stored at a lower resolution.
  const bool yCbCr = !grey && (picture.color_space == OPJ_CLRSPC_SYCC || components[1].dx > components[0].dx);

  const cv::Size size = checkedImageSize("image", {components[0].w, components[0].h});
  const int depth = depthOf(picture);
  const auto plane = [&](int index) { return planeOf(components[index], yCbCr && index > 0, size, depth); };
  cv::Mat pixels;
  if (grey) {
    cv::cvtColor(plane(0), pixels, cv::COLOR_GRAY2BGR);
  } else if (yCbCr) {
    cv::merge(std::array{plane(0), plane(2), plane(1)}, pixels);
    cv::cvtColor(pixels, pixels, cv::COLOR_YCrCb2BGR);
  } else {
    cv::merge(std::array{plane(2), plane(1), plane(0)}, pixels);
  }
  return pixels;
}

/// The samples of a component, at a reduction, that the reference grid from `from` to `to` covers along a side on
/// which it takes one in `every` (ITU-T T.800, B.2).
std::uint32_t samplesOf(std::uint32_t every, int reduction, std::uint32_t from, std::uint32_t to) {
  const std::uint64_t step = std::uint64_t{every} << reduction;
  return static_cast<std::uint32_t>((to + step - 1) / step - (from + step - 1) / step);
}

/// Rows of the reference grid, from the first to the one after the last.
struct Rows {
  std::uint32_t top, bottom;
};

/// Where a picture must shrink further than its levels of resolution go, it is decoded an area of rows at a time,
/// each by a codec of its own, and shrinks as they come: only a band's samples and the result are ever in memory.
/// Bands begin on rows that every component samples, so that none of them is empty in any.
std::vector<Rows> bandsOf(const opj_image_t& whole, int reduction) {
  const std::span components(whole.comps, whole.numcomps);
  std::uint64_t every = 1;
  for (const opj_image_comp_t& component : components)
    every = std::lcm(every, std::max<std::uint64_t>(component.dy, 1));
  // Each band's codec reads the whole of every tile that it touches, so that fewer bands cost less time.
  constexpr int rowsOfABand = 512;
  const std::uint64_t band = (every << reduction) * rowsOfABand;
  const auto covered = [&](std::uint32_t top, std::uint32_t bottom) {
    return std::ranges::all_of(components,
                               [&](const opj_image_comp_t& c) { return samplesOf(c.dy, reduction, top, bottom) > 0; });
  };
  std::vector<Rows> bands;
  for (std::uint32_t top = whole.y0, bottom = top; top < whole.y1; top = bottom) {
    do {
      bottom = static_cast<std::uint32_t>(std::min<std::uint64_t>(whole.y1, (bottom / band + 1) * band));
    } while (bottom < whole.y1 && !covered(top, bottom));
    bands.push_back({top, bottom});
  }
  return bands;
}

cv::Mat decodeInBands(std::istream& file, bool bareCodestream, const opj_image_t& whole, int reduction, int factor,
                      std::span<const Rows> bands) {
  const opj_image_comp_t& first = whole.comps[0];
  const cv::Size reduced = checkedImageSize("image", {samplesOf(first.dx, reduction, whole.x0, whole.x1),
                                                      samplesOf(first.dy, reduction, whole.y0, whole.y1)});
  ShrinkingPicture shrinking(reduced, CV_MAKETYPE(depthOf(whole), 3), factor);
  for (const auto [top, bottom] : bands) {
    Decoder decoder = openDecoder(file, bareCodestream);
    const bool ready = (reduction == 0 || opj_set_decoded_resolution_factor(decoder.codec.get(), reduction)) &&
                       opj_set_decode_area(decoder.codec.get(), decoder.picture.get(), static_cast<OPJ_INT32>(whole.x0),
                                           static_cast<OPJ_INT32>(top), static_cast<OPJ_INT32>(whole.x1),
                                           static_cast<OPJ_INT32>(bottom));
    if (!ready) throw std::runtime_error("The JPEG 2000 file is damaged");
    decode(decoder);
    shrinking.add(pixelsOf(*decoder.picture));
  }
  return shrinking.result();
}

/// A ceiling of `value` / 2^`exponent`, as the reference grid takes them (ITU-T T.800, B.2).
std::int64_t ceilingOf(std::int64_t value, int exponent) { return -(-value >> exponent); }

/// How many cells of a grid of side 2^`exponent` from 0 meet the samples from `from` to `to`.
std::int64_t cellsMeeting(std::int64_t from, std::int64_t to, int exponent) {
  return to > from ? ceilingOf(to, exponent) - (from >> exponent) : 0;
}

struct Area {
  std::int64_t x0, y0, x1, y1;
};

/// What OpenJPEG builds for the samples `area` of one component of a tile, before it decodes any of them: a record for
/// each level of resolution, and for each of its precincts and of its bands' code-blocks (ITU-T T.800, B.5 to B.7).
std::int64_t structuresOf(const Area& area, const CodingStyle& style) {
  std::int64_t count = 0;
  for (int level = 0; level < style.resolutions; ++level) {
    const int precinctX = style.precinctWidth[level], precinctY = style.precinctHeight[level];
    count += 1 + cellsMeeting(ceilingOf(area.x0, level), ceilingOf(area.x1, level), precinctX) *
                     cellsMeeting(ceilingOf(area.y0, level), ceilingOf(area.y1, level), precinctY);
    // The lowest resolution is one band; each above it adds three at half its size, whose precincts halve too, and a
    // code-block never crosses a precinct.
    const bool lowest = level == style.resolutions - 1;
    const int bandLevel = lowest ? level : level + 1;
    const int blockX = std::min(style.blockWidth, std::max(precinctX - (lowest ? 0 : 1), 0));
    const int blockY = std::min(style.blockHeight, std::max(precinctY - (lowest ? 0 : 1), 0));
    for (int band = 0; band < (lowest ? 1 : 3); ++band) {
      const std::int64_t shiftX = lowest || band == 1 ? 0 : std::int64_t{1} << level;
      const std::int64_t shiftY = lowest || band == 0 ? 0 : std::int64_t{1} << level;
      count += cellsMeeting(ceilingOf(area.x0 - shiftX, bandLevel), ceilingOf(area.x1 - shiftX, bandLevel), blockX) *
               cellsMeeting(ceilingOf(area.y0 - shiftY, bandLevel), ceilingOf(area.y1 - shiftY, bandLevel), blockY);
    }
  }
  return count;
}

std::int64_t samplesUpTo(std::int64_t position, std::uint32_t every) { return (position + every - 1) / every; }

/// What OpenJPEG builds for every tile that meets `rows`, counted until it passes `enough`.
std::int64_t structuresFor(const opj_image_t& picture, const opj_codestream_info_v2_t& tiles, const CodingStyle& style,
                           Rows rows, std::int64_t enough) {
  const std::int64_t tileX = tiles.tdx, tileY = tiles.tdy;
  std::int64_t count = 0;
  for (std::int64_t down = 0; down < tiles.th; ++down) {
    const std::int64_t y0 = std::max<std::int64_t>(tiles.ty0 + down * tileY, picture.y0);
    const std::int64_t y1 = std::min<std::int64_t>(tiles.ty0 + (down + 1) * tileY, picture.y1);
    if (y1 <= rows.top || y0 >= rows.bottom) continue;
    for (std::int64_t across = 0; across < tiles.tw; ++across) {
      const std::int64_t x0 = std::max<std::int64_t>(tiles.tx0 + across * tileX, picture.x0);
      const std::int64_t x1 = std::min<std::int64_t>(tiles.tx0 + (across + 1) * tileX, picture.x1);
      for (const opj_image_comp_t& c : std::span(picture.comps, picture.numcomps)) {
        const Area area{samplesUpTo(x0, c.dx), samplesUpTo(y0, c.dy), samplesUpTo(x1, c.dx), samplesUpTo(y1, c.dy)};
        count += 1 + structuresOf(area, style);
        if (count > enough) return count;
      }
    }
  }
  return count;
}

/// OpenJPEG builds every precinct and code-block of a tile, a few hundred bytes each, before it decodes any of it,
/// whatever resolution is asked, and again for every band of rows that meets the tile. A code-block that holds any
/// sample is first included by a packet header, which spends at least a bit on it: the decodes may build eight for
/// each byte of the tile-parts. But an empty code-block costs next to nothing, so that each decode may build as many
/// as a photograph has (see `photographSamples`) in code-blocks of 8 x 8 (a flat frame in them decodes in about
/// 1.5 GiB at 8000 x 6000), and any file 65,536 (about 25 MiB), which small pictures of small code-blocks need. The
/// 4 x 4 that the standard also allows would cost a photograph some 5 GiB, and no camera or scanner writes them: beyond
/// that, the file asks for far more memory, or far more work, than its bytes justify.
constexpr std::int64_t structuresPerTilePartByte = 8, structuresOfAnyFile = 1 << 16;
constexpr double structuresPerPhotographSample = 1.0 / (8 * 8);

void checkStructures(const Decoder& decoder, const CodestreamLayout& layout, std::span<const Rows> decodes) {
  const CodestreamInfo tiles = infoOf(decoder.codec.get());
  if (!tiles || tiles->tdx == 0 || tiles->tdy == 0) throw std::runtime_error("The JPEG 2000 file is damaged");
  const double ofPhotographs =
      structuresPerPhotographSample * static_cast<double>(photographSamples) * static_cast<double>(decodes.size());
  const std::int64_t justified =
      std::max({structuresOfAnyFile, static_cast<std::int64_t>(ofPhotographs),
                structuresPerTilePartByte * static_cast<std::int64_t>(layout.tilePartBytes)});
  std::int64_t count = 0;
  for (const Rows rows : decodes) {
    count += structuresFor(*decoder.picture, *tiles, layout.worst, rows, justified - count);
    if (count > justified) {
      throw std::runtime_error("The JPEG 2000 file has more code-blocks to decode than its " +
                               std::to_string(layout.tilePartBytes) + " bytes of tiles could code");
    }
  }
}

/// Every sample that a decode produces is transformed, shifted and converted, however few bytes coded it. A picture
/// compressed as hard as photographs ever are, a few hundredths of a bit a pixel, codes at most about 500 samples with
/// each byte of its tiles; twice that is allowed beyond a photograph's samples (see `photographSamples`), which a flat
/// frame may give with next to no bytes. A crafted picture at the floor of pixels for its bytes would give 4,096
/// samples for each, in each component.
constexpr std::int64_t samplesPerTilePartByte = 1024;

void checkSamples(const opj_image_t& picture, const CodestreamLayout& layout, int reduction,
                  std::span<const Rows> decodes) {
  std::int64_t count = 0;
  for (const auto [top, bottom] : decodes) {
    for (const opj_image_comp_t& c : std::span(picture.comps, picture.numcomps)) {
      count +=
          std::int64_t{samplesOf(c.dx, reduction, picture.x0, picture.x1)} * samplesOf(c.dy, reduction, top, bottom);
    }
  }
  const double justified = static_cast<double>(samplesPerTilePartByte) * static_cast<double>(layout.tilePartBytes);
  if (!isJustifiedWork(static_cast<double>(count), 1, justified)) {
    throw std::runtime_error("The JPEG 2000 file has more samples to decode than its " +
                             std::to_string(layout.tilePartBytes) + " bytes of tiles could code");
  }
}

}  // namespace

cv::Mat decodeJPEG2000(std::istream& file, bool bareCodestream, const DecodeOptions& options, cv::Size& wholeSize) {
  const CodestreamLayout layout = layoutOf(file, bareCodestream);
  Decoder decoder = openDecoder(file, bareCodestream);
  const opj_image_t& header = *decoder.picture;
  checkedPictureSize({header.x1 - header.x0, header.y1 - header.y0}, layout.tilePartBytes, options);
  wholeSize = checkedImageSize("image", {header.comps[0].w, header.comps[0].h});
  const int factor = reductionFactor(wholeSize, options);
  const int reduction = reduceResolution(decoder.codec.get(), factor);
  const bool inBands = factor >> reduction >= 2;
  const std::vector<Rows> decodes = inBands ? bandsOf(header, reduction) : std::vector{Rows{header.y0, header.y1}};
  checkStructures(decoder, layout, decodes);
  checkSamples(header, layout, reduction, decodes);
  if (inBands) return decodeInBands(file, bareCodestream, header, reduction, factor >> reduction, decodes);
  decode(decoder);
  return pixelsOf(*decoder.picture);
}

}  // namespace tonvella
