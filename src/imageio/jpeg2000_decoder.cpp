#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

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

Picture readComponents(std::istream& file, bool bareCodestream) {
  const Stream stream = openStream(file);
  const Codec codec(opj_create_decompress(bareCodestream ? OPJ_CODEC_J2K : OPJ_CODEC_JP2), opj_destroy_codec);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);

  opj_image_t* header = nullptr;
  const bool hasHeader =
      codec && opj_setup_decoder(codec.get(), &parameters) && opj_read_header(stream.get(), codec.get(), &header);
  Picture picture(header, opj_image_destroy);
  if (hasHeader) checkedImageSize("image", {picture->x1 - picture->x0, picture->y1 - picture->y0});
  if (!hasHeader || !opj_decode(codec.get(), stream.get(), picture.get())) {
    throw std::runtime_error("The JPEG 2000 file is damaged");
  }
  return picture;
}

/// Each component has its own range and resolution. Chroma has its zero at the middle code, which must stay the middle.
cv::Mat planeOf(const opj_image_comp_t& component, bool isChroma, cv::Size size, int depth) {
  if (!component.data || component.prec < 1 || component.prec > 30) {
    throw std::runtime_error("Unsupported JPEG 2000 component");
  }
  const int codes = 1 << component.prec;
  const double scale = isChroma ? (fullScale(depth) + 1) / codes : fullScale(depth) / (codes - 1);
  cv::Mat plane;
  cv::Mat(checkedImageSize("component", {component.w, component.h}), CV_32S, component.data)
      .convertTo(plane, depth, scale, component.sgnd ? scale * codes / 2 : 0);
  if (plane.size() != size) cv::resize(plane, plane, size);
  return plane;
}

}  // namespace

cv::Mat decodeJPEG2000(std::istream& file, bool bareCodestream) {
  const Picture picture = readComponents(file, bareCodestream);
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
