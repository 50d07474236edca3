/*
 * Turns printing densities into the XYZ of a print, with splines over tabulated paper data. One
 * shared, constant instance does the calculation here and also gives the renderer the same curves,
 * sampled into tables.
 */
#include "color_negative_print_model.h"

#include <algorithm>
#include <cmath>

#include "color_math.h"
#include "data/print_material.h"
#include "uniforms.h"

namespace tonvella {
namespace {

constexpr double sensiMin = toStops(data::sensiLog10Min);
constexpr double sensiMax = toStops(data::sensiLog10Max);
constexpr double B = 1.23;  // lifts the paper's white to a little over 1
constexpr int tableSize = 4096;

/// The paper's densities, stretched ever more towards black: a screen has a longer scale than a print.
auto dyeDensityTable() {
  auto table = data::reflectionDensities;
  const double base = table.front();
  for (double& density : table) {
    const double dye = density - base;
    // Only the part above the base is stretched: 1 becomes 1.1 and 2 about 2.47, while 0 stays. No
    // entry may lie below the first, as `pow` of a negative number with a fractional exponent is
    // NaN.
    density = base + 1.1 * std::pow(dye, 1 + dye / 12);
  }
  return table;
}

}  // namespace

// The class declares the splines before the tables, so they exist when they are sampled here.
ColorNegativePrintModel::ColorNegativePrintModel()
    : curveSplines(perChannel([](int c) { return CardinalSpline(data::characteristicCurves[c], sensiMin, sensiMax); })),
      dyeDensitySpline(dyeDensityTable(), 0, data::maxPrintDyeAmount),
      sensiC(curveSplines[0].resampleColumn(tableSize)),
      sensiM(curveSplines[1].resampleColumn(tableSize)),
      sensiY(curveSplines[2].resampleColumn(tableSize)),
      dyeToLogY(dyeDensitySpline.resampleColumn(tableSize)) {}

const ColorNegativePrintModel& ColorNegativePrintModel::instance() {
  static const ColorNegativePrintModel model;
  return model;
}

Vector3 ColorNegativePrintModel::printingDensityToXYZ(const Vector3& pd) const {
  // More density in the negative lets less light through, hence the minus sign. Without the clamp
  // the spline would carry on beyond its data.
  const Vector3 formed = perChannel([&](int c) { return curveSplines[c](std::clamp(-pd[c], sensiMin, sensiMax)); });
  const Vector3 absorbing = multiplyMatrix3Vector(data::ccm, formed);
  const Vector3 reflectance = perChannel([&](int c) { return densityToTransmittance(dyeDensitySpline(absorbing[c])); });
  return scaled(multiplyMatrix3Vector(data::pmat, reflectance), B);
}

void ColorNegativePrintModel::sendTo(GLRenderer& renderer) const {
  renderer.setTexture("sensiC", sensiC);
  renderer.setTexture("sensiM", sensiM);
  renderer.setTexture("sensiY", sensiY);
  renderer.setTexture("dyeToLogY", dyeToLogY);
  // The end points go along, as a table alone doesn't say which exposures its rows cover.
  setUniforms(renderer,
              {{"sensiMin", sensiMin}, {"sensiMax", sensiMax}, {"ccm", data::ccm}, {"pmat", data::pmat}, {"B", B}});
}

}  // namespace tonvella
