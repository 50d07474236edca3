#pragma once

#include <Eigen/Core>

#include "tonvella/core/matrix3.h"

namespace tonvella {

using RowMajorMatrix3 = Eigen::Matrix<double, 3, 3, Eigen::RowMajor>;

inline Eigen::RowVector3d asRow(const Vector3& v) { return {v[0], v[1], v[2]}; }
inline Vector3 toVector3(const Eigen::RowVector3d& row) { return {row[0], row[1], row[2]}; }
inline Matrix3 toMatrix3(const RowMajorMatrix3& m) {
  return {m(0, 0), m(0, 1), m(0, 2), m(1, 0), m(1, 1), m(1, 2), m(2, 0), m(2, 1), m(2, 2)};
}

/// The smallest X that brings inputs × X as close as can be to the outputs; a row is one sample. All must be finite.
Eigen::MatrixXd leastSquares(const Eigen::MatrixXd& inputs, const Eigen::MatrixXd& outputs);

}  // namespace tonvella
