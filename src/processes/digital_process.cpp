/*
 * Draws digital pictures by filling in a `LegacyProgram`. One matrix applies exposure and white
 * balance and leads to the working space; a table then tones each channel and leads on to XYZ. Raw
 * pictures get a density curve as their tone, others stay linear. The tables depend on no field,
 * so each is built once and shared, while the matrix is worked out anew for every set-up.
 */
#include "tonvella/processes/digital_process.h"

#include <cmath>

#include "color_math.h"
#include "common_fields.h"
#include "data/working_space.h"
#include "legacy_program.h"

namespace tonvella {
namespace {

bool isRaw(const ImageFormat& format) { return format.colorSpace == ColorSpace::RAW; }

/// The working space to XYZ, through a tone curve. The axes are sRGB-encoded, which gives the shadows enough nodes.
template <class Tone>
LUT3D toneTable(const Tone& tone) {
  return tabulate(24, {0, 0, 0}, {1, 1, 1}, [&](const Vector3& encoded) {
    // An axis value of 0.5 stands for about 0.214 in linear light, so the lower half of the axis
    // covers only the darkest fifth.
    const Vector3 toned = perChannel([&](int c) { return tone(srgbToLinear(encoded[c])); });
    return multiplyMatrix3Vector(data::workingSpaceToXYZ, toned);
  });
}

const LUT3D& digitalLUT() {
  static const LUT3D lut = toneTable([](double light) { return light; });
  return lut;
}

const LUT3D& digitalRawLUT() {
  // With these arguments the slope is 1. Light of 0.1 has density 1 and comes out as 0.1 again,
  // but light of 0.00316 (log10 -2.5) gets density 2.91 and comes out darker, at 0.00123.
  static const LUT3D lut = toneTable([curve = makeDensityCurve(3, 3, 0)](double light) {
    return densityToTransmittance(curve.evaluate(std::log10(light)));
  });
  return lut;
}

}  // namespace

SplineCurve makeDensityCurve(double maxDensity, double exposureRange, double flare) {
  // Flare is a percentage of full light. It shortens the range that reaches the film and so
  // steepens the curve: for a density and range of 3, a flare of 1 gives 3 / -log10(0.001 + 0.01),
  // about 1.53 instead of 1.
  const double slope = maxDensity / -std::log10(densityToTransmittance(exposureRange) + flare / 100);
  printLine("Slope is ", std::to_string(slope));
  // The points run from least to most light, with density falling to 0 at full light. The slope
  // doubles as the density at -1, because the line ends in the origin.
  SplineCurve curve({{-exposureRange - 0.5, maxDensity + 0.1},
                     {-exposureRange, maxDensity},
                     {-exposureRange + 0.5, maxDensity * 0.97},
                     {-1, slope},
                     {0, 0}});
  curve.ensureSolver();
  return curve;
}

DigitalProcess::DigitalProcess()
    : Process({
          common_fields::exposure(),
          {"temp", FieldId::tempOrYellow, 2000, 50000, 5500, 10, 100},
          {"tint", FieldId::tintOrMagenta, -150, 150, 0, 5, 50},
          common_fields::contrast(),
          common_fields::brightness(),
          common_fields::denoising(),
          common_fields::sharpening(1),
      }) {}

FieldValues DigitalProcess::getInitialFieldValues(const ImageFormat& format) const {
  const Chromaticity light = format.interpolatedColorSpaceRecord(d50WhiteXY).illuminant;
  FieldValues values{
      {"temp", temperatureFromXY(light)}, {"tint", tintFromXY(light)}, {"contrast", 0}, {"brightness", 0}};
  // A raw picture gets no exposure here, because `getAutoAdjustFields` names it as one to be found
  // automatically.
  if (!isRaw(format)) values["exposure"] = 0;
  return values;
}

std::vector<std::string> DigitalProcess::getAutoAdjustFields(const ImageFormat& format) const {
  if (isRaw(format)) return {"exposure"};
  return {};
}

Chromaticity DigitalProcess::getWhitePointXY() const {
  return xyFromTemperature(getFieldValue("temp"), getFieldValue("tint"));
}

Matrix3 DigitalProcess::cameraToWorkingSpace(const ImageFormat& format) {
  const Chromaticity white = getWhitePointXY();
  const auto cones = isRaw(format) ? std::nullopt : std::optional(bradfordConeMatrix);
  const Matrix3 cameraToXYZ = colorRecord(format, white).whiteBalancedCameraToXYZMatrix(white, cones);
  // That has balanced for the white already. Stored temperatures and tints rely on its being adapted from once more.
  const Matrix3 toD65 = bradfordAdaptationMatrixXYZ(xyToXYZ(white), d65WhiteXYZ);
  // The product works from right to left: the gain acts on camera values first, and an exposure of
  // 1 doubles them.
  return multiplyMatrix3(data::xyzToWorkingSpace, toD65, cameraToXYZ, gainMatrix(std::exp2(getFieldValue("exposure"))));
}

void DigitalProcess::setUpRenderer(const ImageFormat& format, GLRenderer& renderer) {
  // The input table and the colour balance keep their defaults, an empty table and the identity,
  // so neither stage alters the picture.
  const LegacyProgram program{.toWorkingSpace = cameraToWorkingSpace(format),
                              .toXYZ = {isRaw(format) ? digitalRawLUT() : digitalLUT(), ColorSpace::sRGB},
                              .brightness = getFieldValue("brightness"),
                              .contrast = outputContrast()};
  prepareRenderer(format, renderer, LegacyProgram::name);
  setPrePasses(renderer);
  program.sendTo(renderer);
}

}  // namespace tonvella
