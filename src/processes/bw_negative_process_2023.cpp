/*
 * Prints a black-and-white negative on simulated paper of variable grade. The measured densities
 * of each grade are freed of flare, turned into a fine curve by a spline, and shifted until the
 * grades reach the middle density at one exposure; side by side they form one texture.
 * `setUpRenderer` hands over that shared table together with uniforms taken from the fields. The
 * table and its exposure range are in stops, not log10 units.
 */
#include "tonvella/processes/bw_negative_process_2023.h"

#include <algorithm>
#include <cmath>

#include "cardinal_spline.h"
#include "color_math.h"
#include "common_fields.h"
#include "data/paper_grades.h"
#include "uniforms.h"

namespace tonvella {
namespace {

constexpr int softestGrade = -1;
constexpr double paperBaseDensity = 0.01;
constexpr double midDensity = 0.7;
constexpr double midLog10Exposure = -1;
constexpr double exposureMid = toStops(midLog10Exposure);

constexpr int samplesPerCurve = 4096;
constexpr double log10ExposurePerSample = data::paperGradeExposureRange / (samplesPerCurve - 1);

/// The density without the half percent of white light that strayed into its measurement.
double withoutFlare(double density) {
  // A density of 2 is a reflectance of 0.01; 0.00495 comes off, and the remaining 0.00505 gives
  // about 2.30. Density 0 stays 0. The input has to stay below about 2.3, where the logarithm's
  // argument reaches 0.
  const double reflectance = densityToTransmittance(density);
  return -std::log10(reflectance - (1 - reflectance) * 0.005);
}

struct GradeCurve {
  cv::Mat densities;
  int midRow;  ///< the first that is darker than `midDensity`
};

GradeCurve sampleGrade(std::array<double, 17> wedge) {
  std::ranges::transform(wedge, wedge.begin(), withoutFlare);
  const cv::Mat_<float> densities =
      CardinalSpline(wedge, 0, data::paperGradeExposureRange).resampleColumn(samplesPerCurve);
  // If no sample is dark enough, this is the end, and `midRow` becomes `samplesPerCurve`.
  const auto mid = std::find_if(densities.begin(), densities.end(), [](float density) { return density > midDensity; });
  return {densities, static_cast<int>(mid - densities.begin())};
}

/// All in stops.
struct CurveTable {
  cv::Mat logExposureToDensityCurves;  ///< a column for each grade
  double logExposureToDensityMin;
  double logExposureToDensityMax;
};

/// Slides the curves until they cross in the middle tones, so that a change of grade needs no change of exposure.
CurveTable buildCurveTable() {
  std::array<GradeCurve, data::paperGrades.size()> grades{};
  std::ranges::transform(data::paperGrades, grades.begin(), sampleGrade);
  const int midRow = std::ranges::max(grades, {}, &GradeCurve::midRow).midRow;
  printLine("Exposure mid is ", midRow, "th element with value ", midLog10Exposure);

  std::vector<cv::Mat> columns;
  // Each column grows by `midRow` rows in total, so `hconcat` finds equal heights. With middles at
  // rows 1000 and 1400, the first gets 400 rows above and 1000 below, the second 0 and 1400; both
  // then cross at row 1400. The added rows repeat the end densities.
  for (const GradeCurve& grade : grades) {
    cv::copyMakeBorder(grade.densities, columns.emplace_back(), midRow - grade.midRow, grade.midRow, 0, 0,
                       cv::BORDER_REPLICATE);
  }
  cv::Mat densities;
  cv::hconcat(columns, densities);
  // Row `midRow` has to land on `exposureMid`, so the range is counted from there in both
  // directions.
  return {densities * toStops(1), exposureMid - toStops(midRow * log10ExposurePerSample),
          exposureMid + toStops(samplesPerCurve * log10ExposurePerSample)};
}

}  // namespace

BWNegativeProcess2023::BWNegativeProcess2023()
    : Process({
          {"exposure", FieldId::exposure, -4, 4, 0, 0.01, 0.1},
          {"contrast", FieldId::contrast, softestGrade, 5, 2, 0.1, 0.5},
          common_fields::denoising(),
          common_fields::sharpening(0.2),
          common_fields::scanningFlareCorrection(0),
          common_fields::highlightRecovery(),
          common_fields::shadowRecovery(),
      }) {}

FieldValues BWNegativeProcess2023::getInitialFieldValues(const ImageFormat& /*format*/) const {
  return {{"contrast", 2}, {"brightness", 0}};  // there is no such field as the second, but stored files list it
}

void BWNegativeProcess2023::setUpRenderer(const ImageFormat& format, GLRenderer& renderer) {
  // Built on the first call, once even if several threads arrive together.
  static const CurveTable table = buildCurveTable();
  constexpr double highlightStart = exposureMid + 1;
  constexpr double shadowStart = exposureMid - 1;
  const double flare = getFieldValue("scanningFlareCorrection");

  prepareRenderer(format, renderer, "renderer.bw_neg.2023");
  setPrePasses(renderer);
  renderer.setTexture("logExposureToDensityCurves", table.logExposureToDensityCurves);
  // The compensation goes into the exposure: a flare of 0.02 adds log2(0.26 / 0.24), about 0.12
  // stops, and no flare adds 0. Contrast is counted from the softest grade, so 2 is sent as 3.
  setUniforms(renderer, {{"scanningFlareCorrection", flare},
                         {"logExposure", getFieldValue("exposure") + flareCompensation(flare)},
                         {"highlightStart", highlightStart},
                         {"highlightRecovery", getFieldValue("highlightRecovery")},
                         {"shadowStart", shadowStart},
                         {"shadowRecovery", getFieldValue("shadowRecovery")},
                         {"logExposureToDensityMin", table.logExposureToDensityMin},
                         {"logExposureToDensityMax", table.logExposureToDensityMax},
                         {"contrast", getFieldValue("contrast") - softestGrade},
                         {"B", densityToTransmittance(paperBaseDensity)}});
  printLine("Highlight start set to ", highlightStart);
}

}  // namespace tonvella
