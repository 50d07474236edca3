#include <algorithm>
#include <array>
#include <memory>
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
void reduceResolution(opj_codec_t* codec, int factor) {
  std::unique_ptr<opj_codestream_info_v2_t, void (*)(opj_codestream_info_v2_t*)> info(
      opj_get_cstr_info(codec), [](opj_codestream_info_v2_t* freed) { opj_destroy_cstr_info(&freed); });
  if (!info || !info->m_default_tile_info.tccp_info) return;
  const std::span components(info->m_default_tile_info.tccp_info, info->nbcomps);
  const OPJ_UINT32 levels = std::ranges::min(components, {}, &opj_tccp_info_t::numresolutions).numresolutions - 1;
  OPJ_UINT32 reduction = 0;
  while (reduction < levels && (2 << reduction) <= factor) ++reduction;
  if (reduction > 0 && !opj_set_decoded_resolution_factor(codec, reduction)) {
    throw std::runtime_error("The JPEG 2000 file is damaged");
  }
}

Picture readComponents(std::istream& file, bool bareCodestream, const DecodeOptions& options, cv::Size& wholeSize) {
  const std::uint64_t codedBytes = bytesOfTileParts(file, bareCodestream);
  const Stream stream = openStream(file);
  const Codec codec(opj_create_decompress(bareCodestream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2), opj_destroy_codec);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);

  opj_image_t* header = nullptr;
  const bool hasHeader =
      codec && opj_setup_decoder(codec.get(), &parameters) && opj_read_header(stream.get(), codec.get(), &header);
  Picture picture(header, opj_image_destroy);
  if (!hasHeader || picture->numcomps == 0) throw std::runtime_error("The JPEG 2000 file is damaged");
  checkedPictureSize({picture->x1 - picture->x0, picture->y1 - picture->y0}, codedBytes, options);
  wholeSize = checkedImageSize("image", {picture->comps[0].w, picture->comps[0].h});
  reduceResolution(codec.get(), reductionFactor(wholeSize, options));
  if (!opj_decode(codec.get(), stream.get(), picture.get())) throw std::runtime_error("The JPEG 2000 file is damaged");
  return picture;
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

}  // namespace

cv::Mat decodeJPEG2000(std::istream& file, bool bareCodestream, const DecodeOptions& options, cv::Size& wholeSize) {
  const Picture picture = readComponents(file, bareCodestream, options, wholeSize);
  const std::span components(picture->comps, picture->numcomps);
  if (components.empty() || picture->color_space == OPJ_CLRSPC_CMYK || picture->color_space == OPJ_CLRSPC_EYCC) {
    throw std::runtime_error("Unsupported JPEG 2000 colour space");
  }
  const bool grey = components.size() < 3 || picture->color_space == OPJ_CLRSPC_GRAY;
  // A bare codestream names no colour space, but only chroma is ever stored at a lower resolution.
  const bool yCbCr = !grey && (picture->color_space == OPJ_CLRSPC_SYCC || components[1].dx > components[0].dx);

  const cv::Size size = checkedImageSize("image", {components[0].w, components[0].h});
  const int depth = std::ranges::max(components, {}, &opj_image_comp_t::prec).prec > 8 ? CV_16U : CV_8U;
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

}  // namespace tonvella
