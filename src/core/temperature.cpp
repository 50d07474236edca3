#include <algorithm>
#include <cmath>

#include <opencv2/core/types.hpp>

#include "data/robertson_isotherms.h"
#include "tonvella/core/color.h"

namespace tonvella {
namespace {

using data::robertsonIsotherms;
using UV = cv::Point2d;

constexpr int lastRow = robertsonIsotherms.size() - 1;
constexpr double tintPerUV = -3000;

UV normalised(const UV& direction) { return direction / std::hypot(direction.x, direction.y); }

struct IsothermLine {
  double mired;
  UV locus;
  UV direction;  ///< of unit length

  /// Positive on the side of the lower temperatures.
  double distanceTo(const UV& point) const { return direction.cross(point - locus); }
};

IsothermLine isotherm(int row) {
  const data::Isotherm& entry = robertsonIsotherms[row];
  return {entry.mired, {entry.u, entry.v}, normalised({1, entry.slope})};
}

/// The isotherm that lies the fraction f of the way back from a row to the one before it.
IsothermLine isothermBefore(int row, double f) {
  const IsothermLine a = isotherm(row - 1);
  const IsothermLine b = isotherm(row);
  return {f * a.mired + (1 - f) * b.mired, f * a.locus + (1 - f) * b.locus,
          normalised(f * a.direction + (1 - f) * b.direction)};
}

IsothermLine isothermThrough(const UV& point) {
  int row = 1;
  while (row < lastRow && isotherm(row).distanceTo(point) > 0) ++row;
  const double overshoot = std::max(-isotherm(row).distanceTo(point), 0.0);
  // The first row is at infinite temperature, so everything bluer than the second counts as the second.
  return isothermBefore(row, row == 1 ? 0 : overshoot / (isotherm(row - 1).distanceTo(point) + overshoot));
}

UV xyToUV(const Chromaticity& xy) { return UV(2 * xy[0], 3 * xy[1]) / (1.5 - xy[0] + 6 * xy[1]); }

Chromaticity uvToXY(const UV& uv) {
  const double divisor = uv.x - 4 * uv.y + 2;
  return {1.5 * uv.x / divisor, uv.y / divisor};
}

}  // namespace

double temperatureFromXY(const Chromaticity& xy) { return 1e6 / isothermThrough(xyToUV(xy)).mired; }

double tintFromXY(const Chromaticity& xy) {
  const UV point = xyToUV(xy);
  const IsothermLine line = isothermThrough(point);
  return tintPerUV * (point - line.locus).dot(line.direction);
}

Chromaticity xyFromTemperature(double temperature, double tint) {
  const double mired = 1e6 / temperature;
  int row = 1;
  while (row < lastRow && mired >= robertsonIsotherms[row].mired) ++row;
  const double above = robertsonIsotherms[row].mired;
  const IsothermLine line = isothermBefore(row, (above - mired) / (above - robertsonIsotherms[row - 1].mired));
  return uvToXY(line.locus + line.direction * (tint / tintPerUV));
}

}  // namespace tonvella
