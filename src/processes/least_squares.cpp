/*
 * Solves by singular value decomposition, which still gives an answer when input columns depend on
 * one another.
 */
#include "least_squares.h"

#include <Eigen/SVD>

#include "tonvella/core/diagnostics.h"

namespace tonvella {

Eigen::MatrixXd leastSquares(const Eigen::MatrixXd& inputs, const Eigen::MatrixXd& outputs) {
  TONVELLA_EXPECT(inputs.allFinite() && outputs.allFinite());
  return inputs.jacobiSvd(Eigen::ComputeThinU | Eigen::ComputeThinV).solve(outputs);
}

}  // namespace tonvella
