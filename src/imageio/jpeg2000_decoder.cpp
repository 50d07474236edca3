#include <algorithm>
#include <array>
#include <memory>
#include <numeric>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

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

/// The bytes of the tile-parts' bodies, which hold the packets and with them every coded sample (ITU-T T.800, A.4):
/// not the markers of the headers, comments among them, nor anything after the end of the codestream.
std::uint64_t bytesOfTileParts(std::istream& file, bool bareCodestream) {
  constexpr std::uint64_t startOfTile = 0xFF90, startOfData = 0xFF93, endOfCode = 0xFFD9;
  const std::uint64_t fileBytes = lengthOf(file);
  const Range codestream = codestreamOf(file, bareCodestream, fileBytes);
  std::uint64_t at = codestream.start + 2, bodies = 0;
  while (at + 4 <= codestream.end && numberAt(file, at, 2) != startOfTile) at += 2 + numberAt(file, at + 2, 2);
  while (at + 12 <= codestream.end && numberAt(file, at, 2) == startOfTile) {
    const std::uint64_t partLength = numberAt(file, at + 6, 4);
    std::uint64_t end = partLength == 0 ? codestream.end : std::min(at + partLength, codestream.end);
    std::uint64_t body = at + 2 + numberAt(file, at + 2, 2);
    while (body + 2 <= end && numberAt(file, body, 2) != startOfData) body += 2 + numberAt(file, body + 2, 2);
    body += 2;
    if (partLength == 0) end = endOfCodestream(file, {body, end});
    bodies += end > body ? end - body : 0;
    if (partLength == 0 || numberAt(file, end, 2) == endOfCode) break;
    at = end;
  }
  file.clear();
  file.seekg(0);
  return bodies;
}

/// Each level of resolution below the full one halves both sides, as far as the component with the fewest allows.
/// Gives the number of levels by which the picture is reduced.
int reduceResolution(opj_codec_t* codec, int factor) {
  std::unique_ptr<opj_codestream_info_v2_t, void (*)(opj_codestream_info_v2_t*)> info(
      opj_get_cstr_info(codec), [](opj_codestream_info_v2_t* freed) { opj_destroy_cstr_info(&freed); });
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

/// Where a picture must shrink further than its levels of resolution go, it is decoded an area of rows at a time,
/// each by a codec of its own, and shrinks as they come: only a band's samples and the result are ever in memory.
/// Bands begin on rows that every component samples, so that none of them is empty in any.
cv::Mat decodeInBands(std::istream& file, bool bareCodestream, const opj_image_t& whole, int reduction, int factor) {
  const std::span components(whole.comps, whole.numcomps);
  const opj_image_comp_t& first = components[0];
  const cv::Size reduced = checkedImageSize("image", {samplesOf(first.dx, reduction, whole.x0, whole.x1),
                                                      samplesOf(first.dy, reduction, whole.y0, whole.y1)});
  std::uint64_t every = 1;
  for (const opj_image_comp_t& component : components) every = std::lcm(every, std::uint64_t{component.dy});
  // Each band's codec reads the whole of every tile that it touches, so that fewer bands cost less time.
  constexpr int rowsOfABand = 512;
  const std::uint64_t band = (every << reduction) * rowsOfABand;
  const auto covered = [&](std::uint32_t top, std::uint32_t bottom) {
    return std::ranges::all_of(components,
                               [&](const opj_image_comp_t& c) { return samplesOf(c.dy, reduction, top, bottom) > 0; });
  };

  ShrinkingPicture shrinking(reduced, CV_MAKETYPE(depthOf(whole), 3), factor);
  for (std::uint32_t top = whole.y0, bottom = top; top < whole.y1; top = bottom) {
    do {
      bottom = static_cast<std::uint32_t>(std::min<std::uint64_t>(whole.y1, (bottom / band + 1) * band));
    } while (bottom < whole.y1 && !covered(top, bottom));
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

}  // namespace

cv::Mat decodeJPEG2000(std::istream& file, bool bareCodestream, const DecodeOptions& options, cv::Size& wholeSize) {
  const std::uint64_t codedBytes = bytesOfTileParts(file, bareCodestream);
  Decoder decoder = openDecoder(file, bareCodestream);
  const opj_image_t& header = *decoder.picture;
  checkedPictureSize({header.x1 - header.x0, header.y1 - header.y0}, codedBytes, options);
  wholeSize = checkedImageSize("image", {header.comps[0].w, header.comps[0].h});
  const int factor = reductionFactor(wholeSize, options);
  const int reduction = reduceResolution(decoder.codec.get(), factor);
  if (factor >> reduction >= 2) return decodeInBands(file, bareCodestream, header, reduction, factor >> reduction);
  decode(decoder);
  return pixelsOf(*decoder.picture);
}

}  // namespace tonvella
