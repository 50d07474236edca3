/*
 * Guards image dimensions before anything is allocated for them, and keeps the colour description
 * that goes with pixels. The size checks either return a size that fits int or throw. An
 * ImageFormat holds colour space records, blends the first two for a requested white point, and
 * goes to and from JSON under four field names that toJson and fromJson must share.
 */
#include "tonvella/core/image.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tonvella {

cv::Size checkedImageSize(const std::string& what, cv::Size2l size) {
  constexpr std::int64_t maxSide = 1 << 20;  // as in OpenCV. A decoder's row buffers grow with one side alone
  // The sides are tested before the area, so the 64-bit product stays at or below 2^40 and can't
  // overflow. Zero and negative sides count as empty and are refused too.
  if (!size.empty() && size.width <= maxSide && size.height <= maxSide && size.area() <= maxImagePixels) {
    return {static_cast<int>(size.width), static_cast<int>(size.height)};
  }
  throw std::runtime_error("Unsupported " + what + " size " + std::to_string(size.width) + " x " +
                           std::to_string(size.height));
}

cv::Size checkedImageSize(const std::string& what, cv::Size2l size, std::uint64_t pixelBytes, double pixelsPerByte) {
  const cv::Size checked = checkedImageSize(what, size);
  // Computed in double, so a huge byte count can't wrap around. At 2 pixels per byte, if the cap
  // allows that, 1000 bytes admit 50 x 40 but not 50 x 41.
  const double mostPixels = std::min(pixelsPerByte, double{maxPixelsPerFileByte}) * static_cast<double>(pixelBytes);
  if (static_cast<double>(size.area()) <= mostPixels) return checked;
  throw std::runtime_error("The " + what + " declares " + std::to_string(size.width) + " x " +
                           std::to_string(size.height) + " pixels, more than its " + std::to_string(pixelBytes) +
                           " bytes of pixels could hold");
}

ImageFormat::ImageFormat(PixelOrder pixelOrder)
    : pixelOrder(pixelOrder), colorSpaceRecords{makeColorSpaceRecord(xyzToLinearSRGBMatrix, d65WhiteXY)} {}

ColorSpaceRecord ImageFormat::interpolatedColorSpaceRecord(const Chromaticity& targetWhite) const {
  if (colorSpaceRecords.empty()) return {};
  if (colorSpaceRecords.size() == 1) return colorSpaceRecords[0];

  const double first = temperatureFromXY(colorSpaceRecords[0].illuminant);
  const double second = temperatureFromXY(colorSpaceRecords[1].illuminant);
  const double target = temperatureFromXY(targetWhite);
  // The weight of the second record, linear in reciprocal temperature. For records at 2500 K and
  // 5000 K, a target of 4000 K gives (0.00025 - 0.0004) / (0.0002 - 0.0004) = 0.75. Targets
  // outside the two are held at the nearer one, and equal temperatures would divide by zero.
  const double w =
      first == second ? 1 : std::fmax(0, std::fmin(1, (1 / target - 1 / first) / (1 / second - 1 / first)));
  const double temperature = 1 / ((1 - w) / first + w / second);
  const Chromaticity white = xyFromTemperature(temperature, 0);

  printLine("Interpolated temp: ", temperature);
  printLine("White points: ", first, "K, ", second, "K");
  printLine("Target white point: ", target);
  printLine("Color balance weights: ", 1 - w, ", ", w);
  printLine("Interpolated color balance: ", temperatureFromXY(white), "K, ", tintFromXY(white));
  return interpolateColorSpaceRecords(colorSpaceRecords[0], colorSpaceRecords[1], 1 - w, white);
}

Json ImageFormat::toJson() const {
  return {{"orientation", orientation},
          {"colorSpace", colorSpace},
          {"pixelOrder", pixelOrder},
          {"colorSpaceRecords", colorSpaceRecords}};
}

bool ImageFormat::fromJson(const Json& properties) {
  tryLoadField(properties, "orientation", orientation);
  tryLoadField(properties, "colorSpace", colorSpace);
  tryLoadField(properties, "pixelOrder", pixelOrder);
  tryLoadField(properties, "colorSpaceRecords", colorSpaceRecords);
  return true;
}

}  // namespace tonvella
