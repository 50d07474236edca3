#include "tonvella/processes/color_negative_process_2023.h"

#include "color_math.h"
#include "color_negative_print_model.h"
#include "common_fields.h"
#include "scan_sensor.h"
#include "tonvella/profiles/spectral_functions.h"
#include "tonvella/profiles/system_profile_registry.h"
#include "uniforms.h"

namespace tonvella {
namespace {

constexpr double highlightRecoveryStart = toStops(-0.4);
constexpr double shadowRecoveryStart = toStops(-1.1);

/// The scanned density that counts as 0. Moving it is how the print is exposed and filtered: the cubic then always
/// gets densities like those that it was fitted to, however bright the scan.
Vector3 dMin(const ColorNegativeFit& fit, const Vector3& printingExposure) {
  constexpr double pivot = 0.2;  // this many stops in every layer count as just as many in every channel of the scan
  const Vector3 beyondPivot = perChannel([&](int c) { return printingExposure[c] - pivot; });
  const Vector3 scanned = multiplyMatrix3Vector(transposeMatrix3(fit.pd2xdLinear), beyondPivot);
  return perChannel([&](int c) { return fit.calibrationDMin[c] + pivot + scanned[c]; });
}

/// The program takes the cubic's terms three at a time, as columns.
void sendPolynomial(GLRenderer& renderer, const std::array<Vector3, 19>& xd2pd) {
  const auto block = [&](int index) {
    Matrix3 matrix{};
    for (int i = 0; i < 9; ++i) matrix[i] = xd2pd[3 * index + i % 3][i / 3];
    return matrix;
  };
  setUniforms(renderer, {{"xd2pd9A", block(0)},
                         {"xd2pd9B", block(1)},
                         {"xd2pd9C", block(2)},
                         {"xd2pd9D", block(3)},
                         {"xd2pd9E", block(4)},
                         {"xd2pd9F", block(5)},
                         {"xd2pd9G", xd2pd.back()}});
}

}  // namespace

ColorNegativeProcess2023::ColorNegativeProcess2023()
    : Process({
          {"exposure", FieldId::exposure, -2, 4, 0, 0.01, 0.1},
          {"yellowFilter", FieldId::tempOrYellow, -3, 6, 0.5, 0.01, 0.1},
          {"magentaFilter", FieldId::tintOrMagenta, -3, 6, 0.5, 0.01, 0.1},
          common_fields::denoising(),
          common_fields::sharpening(0.2),
          common_fields::scanningFlareCorrection(0.01),
          common_fields::highlightRecovery(),
          common_fields::shadowRecovery(),
          common_fields::contrast(),
          common_fields::brightness(),
      }) {
  completeLightAndFilm();
}

void ColorNegativeProcess2023::completeLightAndFilm() {
  const auto registry = profiles::SystemProfileRegistry::instance();
  if (illuminant.id.empty()) illuminant = registry->getIlluminant(profiles::ids::negativeSupplyCRI95);
  if (filmProfile.id.empty()) filmProfile = registry->getColorNegativeFilm(profiles::ids::kodakPortra400);
}

FieldValues ColorNegativeProcess2023::getInitialFieldValues(const ImageFormat& /*format*/) const {
  FieldValues values;
  for (const char* name :
       {"contrast", "brightness", "highlightRecovery", "shadowRecovery", "scanningFlareCorrection"}) {
    values[name] = getDefaultFieldValue(name);
  }
  return values;
}

std::vector<std::string> ColorNegativeProcess2023::getAutoAdjustFields(const ImageFormat& /*format*/) const {
  return {"exposure", "yellowFilter", "magentaFilter"};
}

Json ColorNegativeProcess2023::toJson() const {
  Json json = Process::toJson();
  json["filmProfile"] = filmProfile.serialize();
  return json;
}

bool ColorNegativeProcess2023::fromJson(const Json& properties) {
  // The film goes first, because the base ends by announcing the change.
  if (properties.contains("filmProfile")) filmProfile.deserialize(properties["filmProfile"]);
  return Process::fromJson(properties);
}

const ColorNegativeFit& ColorNegativeProcess2023::currentFit(const ImageFormat& format) {
  const Spectrum& light = illuminant.spectralDistribution;
  const ColorSpaceRecord& record = colorRecord(format, xyzToXY(spectrumToXYZ(light)));
  return lastFit.get(filmProfile.id, filmProfile.dyeDensities, filmProfile.baseDensity, illuminant.id, light, sensor.id,
                     sensor.spectralSensitivities, record,
                     [&] { return fitColorTransforms(filmProfile, illuminant, usableSensor(sensor), record); });
}

/// In stops, for the red, green and blue layers. What a filter takes from one is shared out among all three.
Vector3 ColorNegativeProcess2023::printingExposure() const {
  const double magenta = getFieldValue("magentaFilter");
  const double yellow = getFieldValue("yellowFilter");
  const double lamp =
      getFieldValue("exposure") + (magenta + yellow) / 3 + flareCompensation(getFieldValue("scanningFlareCorrection"));
  return {lamp, lamp - magenta, lamp - yellow};
}

void ColorNegativeProcess2023::setUpRenderer(const ImageFormat& format, GLRenderer& renderer) {
  if (sensor.id.empty()) {
    sensor = sensorForMake(format.metadata.make);
    (*onChange)();
  }
  completeLightAndFilm();
  const ColorNegativeFit& fit = currentFit(format);

  prepareRenderer(format, renderer, "renderer.color_neg.2023");
  setPrePasses(renderer);
  sendPolynomial(renderer, fit.xd2pd);
  ColorNegativePrintModel::instance().sendTo(renderer);
  setUniforms(renderer, {{"inputColorSpaceTransform", fit.inputColorSpaceTransform},
                         {"inputWhitePoint", fit.inputWhitePoint},
                         {"dMin", dMin(fit, printingExposure())},
                         {"scanningFlareCorrection", getFieldValue("scanningFlareCorrection")},
                         {"highlightRecoveryStart", highlightRecoveryStart},
                         {"highlightRecovery", getFieldValue("highlightRecovery")},
                         {"shadowRecoveryStart", shadowRecoveryStart},
                         // Negated, it deepens the shadows; stored prints rely on that.
                         {"shadowRecovery", -getFieldValue("shadowRecovery")},
                         {"outputBrightness", getFieldValue("brightness")},
                         {"outputContrast", outputContrast()}});
}

}  // namespace tonvella
