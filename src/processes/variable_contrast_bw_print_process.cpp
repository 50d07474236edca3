#include "tonvella/processes/variable_contrast_bw_print_process.h"

#include <algorithm>
#include <cmath>

#include "color_math.h"
#include "common_fields.h"
#include "data/paper_curves.h"
#include "legacy_program.h"

namespace tonvella {
namespace {

constexpr double middleGrey = 0.18;
const double middleGreyExposure = std::pow(10.0, -1.55);

/// Green light exposes the paper. The stops by which blue exceeds it choose the hardness: 0 is the soft emulsion
/// alone, 1 the hard one.
class Paper {
 public:
  double blueExcess(double hardness) const { return range() * (2 * hardness - 1); }

  /// From log2 of the light to XYZ. The blue axis is no longer than the green, so the extreme grades run into its ends;
  /// stored prints rely on that.
  LUT3D populatePaperLUT() const {
    printLine("BW: populating.");
    const auto onAllAxes = [](double stops) { return Vector3{stops, stops, stops}; };
    return tabulate(64, onAllAxes(minimumPrintExposure), onAllAxes(maximumPrintExposure), [this](const Vector3& light) {
      return scaled(d65WhiteXYZ, luminance(density(light[1], hardness(light[2] - light[1]))));
    });
  }

 private:
  double range() const { return maximumPrintExposure - minimumPrintExposure; }
  double hardness(double blueExcess) const { return (blueExcess / range() + 1) / 2; }

  double density(double stops, double hardness) const {
    const double logExposure = stops / toStops(1);
    return std::lerp(soft.evaluate(logExposure), hard.evaluate(logExposure), hardness);
  }

  /// Stretched, evenly in lightness, so that the paper's own white and black become 1 and 0.
  double luminance(double density) const {
    const auto lightness = [](double d) { return densityToTransmittance(d / 3); };
    const double white = lightness(hard.firstY());
    const double black = lightness(hard.lastY());
    return std::clamp(std::pow((lightness(density) - black) / (white - black), 3), 0.0, 1.0);
  }

  SplineCurve soft = data::softEmulsionCurve();
  SplineCurve hard = data::hardEmulsionCurve();
  // The exposures, in stops, between which the soft emulsion responds.
  double minimumPrintExposure = toStops(soft.inverseEvaluate(1.01 * soft.firstY()));
  double maximumPrintExposure = toStops(soft.inverseEvaluate(0.99 * soft.lastY()));
};

}  // namespace

VariableContrastBWPrintProcess::VariableContrastBWPrintProcess()
    : Process({
          common_fields::exposure(),
          {"contrast", FieldId::contrast, 1, 5, 3, 0.1, 1},
          common_fields::brightness(),
      }) {}

FieldValues VariableContrastBWPrintProcess::getInitialFieldValues(const ImageFormat& /*format*/) const {
  return {{"contrast", 3}, {"brightness", 0}};
}

void VariableContrastBWPrintProcess::setUpRenderer(const ImageFormat& format, GLRenderer& renderer) {
  static const Paper paper;
  static const LUT3D paperLUT = paper.populatePaperLUT();

  const double green = middleGreyExposure / middleGrey * std::exp2(getFieldValue("exposure"));
  const double blue = green * std::exp2(paper.blueExcess((getFieldValue("contrast") - 1) / 4));
  const LegacyProgram program{.toWorkingSpace = diagonalMatrix3({green, green, blue}),
                              .toXYZ = {paperLUT, ColorSpace::GenericLogRGB},
                              .brightness = getFieldValue("brightness")};
  prepareRenderer(format, renderer, LegacyProgram::name);
  setPrePasses(renderer);
  program.sendTo(renderer);
}

}  // namespace tonvella
