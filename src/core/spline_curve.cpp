/*
 * Draws a natural cubic spline through a list of points and scans it in small steps to invert it
 * or to find where it is steep. Points and curvatures live together in a shared Solver, which is
 * solved once, on the first evaluation, even if several threads ask at the same time. The x values
 * must rise strictly from point to point, because segment widths are divisors.
 */
#include "tonvella/core/spline_curve.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "tonvella/core/diagnostics.h"

namespace tonvella {

struct SplineCurve::Solver {
  std::vector<Point> points;
  std::once_flag solved;
  std::vector<double> curvatures;  ///< the second derivative at each point; 0 at both ends makes the spline natural

  double width(std::size_t segment) const { return points[segment + 1].first - points[segment].first; }

  double slope(std::size_t segment) const {
    return (points[segment + 1].second - points[segment].second) / width(segment);
  }

  /// Asking for equal slopes where segments meet gives a tridiagonal system: eliminate forwards, substitute backwards.
  void solve() {
    // The end points are never written, so their curvature stays 0; with two points neither loop
    // runs and the curve is a straight line. For (0, 0), (1, 1), (2, 0) the only pivot is 2 * (1 +
    // 1) = 4, and the middle curvature is 6 * (-1 - 1) / 4 = -3.
    const std::size_t last = points.size() - 1;
    std::vector<double> upper(points.size(), 0.0);
    curvatures.assign(points.size(), 0.0);
    for (std::size_t i = 1; i < last; ++i) {
      const double pivot = 2 * (width(i - 1) + width(i)) - width(i - 1) * upper[i - 1];
      upper[i] = width(i) / pivot;
      curvatures[i] = (6 * (slope(i) - slope(i - 1)) - width(i - 1) * curvatures[i - 1]) / pivot;
    }
    for (std::size_t i = last - 1; i > 0; --i) curvatures[i] -= upper[i] * curvatures[i + 1];
  }

  double evaluate(double x) const {
    // Leaving the first and last points out of the search keeps i on an existing segment, whatever
    // x is.
    const auto next = std::upper_bound(points.begin() + 1, points.end() - 1, x,
                                       [](double value, const Point& point) { return value < point.first; });
    const std::size_t i = next - points.begin() - 1;
    const double h = width(i);
    const double b = (x - points[i].first) / h;
    const double a = 1 - b;
    // This is 0 where b is 0 or 1, so the curve meets its points. Halfway along the first segment
    // of the example in solve it is -0.375 * -3 = 1.125, and the result is 0.5 + 1.125 / 6 =
    // 0.6875.
    const double bend = (a * a * a - a) * curvatures[i] + (b * b * b - b) * curvatures[i + 1];
    return points[i].second + b * (points[i + 1].second - points[i].second) + bend * h * h / 6;
  }
};

SplineCurve::SplineCurve(std::vector<Point> points) : solver(std::make_shared<Solver>()) {
  solver->points = std::move(points);
}

const std::vector<SplineCurve::Point>& SplineCurve::points() const { return solver->points; }

void SplineCurve::ensureSolver() const {
  // Checked before solving, because solve subtracts 1 from the unsigned size, which would wrap
  // round on an empty list.
  TONVELLA_EXPECT(points().size() >= 2);
  std::call_once(solver->solved, [this] { solver->solve(); });
}

double SplineCurve::evaluate(double x) const {
  ensureSolver();
  if (x <= firstX()) return firstY();
  if (x >= lastX()) return lastY();
  return solver->evaluate(x);
}

// These scans add their steps up. Where the rounding makes them stop sets the exposure of stored prints.
// NOLINTBEGIN(clang-analyzer-security.FloatLoopCounter)

double SplineCurve::inverseEvaluate(double y) const {
  if (y <= firstY()) return firstX();
  for (std::size_t i = 0; i + 1 < points().size(); ++i) {
    const auto [x0, y0] = points()[i];
    const auto [x1, y1] = points()[i + 1];
    // Only a segment that rises across y is scanned; if none does, the result is lastX.
    if (y < y0 || y >= y1) continue;
    for (double x = x0; x < x1; x += (x1 - x0) / 100) {
      if (evaluate(x) >= y) return x;
    }
  }
  return lastX();
}

double SplineCurve::change(double x, double step) const { return std::abs(evaluate(x + step) - evaluate(x)); }

double SplineCurve::meanStep() const {
  const double step = scanStep();
  double sum = 0;
  int count = 0;
  for (double x = firstX(); x < lastX() - step; x += step, ++count) sum += change(x, step);
  return sum / count;
}

SplineCurve::Point SplineCurve::firstSteepPoint() const {
  const double mean = meanStep();
  const double step = scanStep();
  for (double x = firstX(); x < lastX() - step; x += step) {
    if (change(x, step) > mean) return {x, evaluate(x)};
  }
  // Reached when no step changes more than the mean; the origin needn't lie on the curve.
  return {0, 0};
}

SplineCurve::Point SplineCurve::lastSteepPoint() const {
  const double mean = meanStep();
  const double step = scanStep();
  // Runs from the right and measures each step towards lower x, so it finds the right-hand end of
  // the last steep stretch.
  for (double x = lastX(); x > firstX() - step; x -= step) {
    if (change(x, -step) > mean) return {x, evaluate(x)};
  }
  return {0, 0};
}

// NOLINTEND(clang-analyzer-security.FloatLoopCounter)

}  // namespace tonvella
