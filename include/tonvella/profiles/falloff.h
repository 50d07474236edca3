#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tonvella/core/image.h"
#include "tonvella/profiles/base_profile.h"

namespace tonvella::profiles {

/// How the brightness of a light and a lens falls off towards the edges of the frame. It is measured and stored, but no
/// picture is corrected with it.
class Falloff final : public BaseProfile {
 public:
  /// Floats over the whole frame, about 1 where it is brightest. The short side has 32 pixels, or fewer where the long
  /// one would get more than 512. Copies share the pixels.
  cv::Mat brightnessMap;
  bool enabled = false;

  Falloff() = default;
  /// Analyses a photograph of the bare light. Its bright region is measured; the rest, which the film holder may hide,
  /// is extrapolated outwards. Without a bright centre, a warning is printed and the profile stays empty.
  explicit Falloff(const Image& flatField);

  std::string className() const override { return "profiles.Falloff"; }
  bool isEmpty() const override { return brightnessMap.empty(); }
  Json propertiesToJson() const override;
  bool applyProperties(const Json& properties) override;
};

/// The least-squares polynomial, lowest power first. It needs more points than its order.
std::vector<double> polyfit(const std::vector<double>& x, const std::vector<double>& y, int order);

/// The quadratic, lowest power first, that fits a float image's values under an 8-bit mask to their distance from the
/// centre, in half diagonals. Empty unless the mask covers three different distances. A centre with both coordinates
/// negative stands for the middle of the image.
std::vector<double> radialProfile(const cv::Mat& image, const cv::Mat& mask, cv::Point2d centre);

}  // namespace tonvella::profiles
