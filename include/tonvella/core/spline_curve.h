#pragma once

#include <memory>
#include <utility>
#include <vector>

namespace tonvella {

/// The natural cubic spline through some points, level beyond the first and the last.
///
/// The spline is solved on first use; any number of threads may evaluate a curve at once, also before that.
class SplineCurve {
 public:
  using Point = std::pair<double, double>;

  SplineCurve() : SplineCurve(std::vector<Point>{}) {}
  /// To be evaluated, a curve needs at least two points, with rising x.
  explicit SplineCurve(std::vector<Point> points);

  const std::vector<Point>& points() const;
  double firstY() const { return points().at(0).second; }
  double lastY() const { return points().at(points().size() - 1).second; }

  void ensureSolver() const;
  double evaluate(double x) const;

  /// For a rising curve: the first x at which it reaches y, searched in hundredths of the distance between two points.
  double inverseEvaluate(double y) const;

  /// The mean change of y over a hundredth of the curve's width.
  double meanStep() const;
  /// Where the curve first gets steeper than `meanStep`, coming from the left; (0, 0) if it never does.
  Point firstSteepPoint() const;
  /// The same, coming from the right.
  Point lastSteepPoint() const;

 private:
  struct Solver;

  double firstX() const { return points().at(0).first; }
  double lastX() const { return points().at(points().size() - 1).first; }
  double scanStep() const { return (lastX() - firstX()) / 100; }
  double change(double x, double step) const;

  std::shared_ptr<Solver> solver;  ///< the points never change, so copies share it
};

}  // namespace tonvella
