#pragma once

#include <Eigen/Core>

#include "tonvella/profiles/spectrum.h"

namespace tonvella {

using SpectraMatrix = Eigen::Matrix<double, 3, Spectrum::sampleCount>;

/// A row for each spectrum, so that the matrix times a light gives three responses.
inline SpectraMatrix spectraToMatrix(const Spectrum& first, const Spectrum& second, const Spectrum& third) {
  SpectraMatrix matrix;
  for (int k = 0; k < Spectrum::sampleCount; ++k) matrix.col(k) << first[k], second[k], third[k];
  return matrix;
}

}  // namespace tonvella
