/*
 * Reads the gain coefficients of a radial vignette from the bytes of an opcode list and applies
 * them to 16-bit pixels. The search moves a view along the list, opcode by opcode, and checks
 * lengths against the bytes left before it reads. The correction takes the seven numbers and
 * computes a gain per pixel from the distance to the optical centre.
 */
#include "vignette.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace tonvella {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint32_t fixVignetteRadial = 3;

/// Takes a number off the front. Opcode lists are big-endian, whatever the byte order of their file.
template <class Unsigned>
Unsigned take(Bytes& bytes) {
  // The caller makes sure that enough bytes are left, since first and subspan don't check.
  Unsigned value = 0;
  for (const std::uint8_t byte : bytes.first(sizeof value)) value = value << 8 | byte;
  bytes = bytes.subspan(sizeof value);
  return value;
}

std::optional<VignetteParams> readParams(Bytes bytes) {
  VignetteParams params;
  if (bytes.size() != params.size() * sizeof(double)) return {};
  for (double& param : params) {
    param = std::bit_cast<double>(take<std::uint64_t>(bytes));
    if (!std::isfinite(param)) return {};
  }
  return params;
}

std::uint16_t amplify(std::uint16_t sample, double gain) {
  return static_cast<std::uint16_t>(std::min(std::max(0.0, sample * gain), 65535.0));  // in this order NaN becomes 0
}

}  // namespace

std::optional<VignetteParams> findVignetteOpcode(Bytes list) {
  constexpr std::size_t countSize = 4;
  constexpr std::size_t headerSize = 16;
  if (list.size() < countSize) return {};

  std::optional<VignetteParams> found;
  // The count is no more than an upper limit: even a count of four billion ends once fewer than 16
  // bytes are left.
  for (auto remaining = take<std::uint32_t>(list); remaining > 0 && list.size() >= headerSize; --remaining) {
    const auto id = take<std::uint32_t>(list);
    take<std::uint64_t>(list);  // the DNG version and the flags
    const auto length = take<std::uint32_t>(list);
    if (length > list.size()) break;
    if (id == fixVignetteRadial) {
      if (const auto params = readParams(list.first(length))) found = params;
    }
    list = list.subspan(length);
  }
  return found;
}

void correctVignette(cv::Mat& pixels, const VignetteParams& params) {
  const std::span k = std::span(params).first<5>();
  const cv::Point2d centre(pixels.cols * params[5], pixels.rows * params[6]);
  const cv::Point2d toFarthestCorner(std::max(centre.x, pixels.cols - centre.x),
                                     std::max(centre.y, pixels.rows - centre.y));
  // With 400 by 300 pixels and the centre in the middle, the corner is (200, 150) away, so this is
  // 62500 and r2 stays between 0 and 1.
  const double reachSquared = toFarthestCorner.dot(toFarthestCorner);

  pixels.forEach<cv::Vec3w>([&](cv::Vec3w& pixel, const int* position) {
    // position holds the row first, so x comes from its second entry.
    const cv::Point2d offset = cv::Point2d(position[1], position[0]) - centre;
    const double r2 = offset.dot(offset) / reachSquared;
    const double gain = 1 + r2 * (k[0] + r2 * (k[1] + r2 * (k[2] + r2 * (k[3] + r2 * k[4]))));
    for (std::uint16_t& sample : pixel.val) sample = amplify(sample, gain);
  });
}

}  // namespace tonvella
