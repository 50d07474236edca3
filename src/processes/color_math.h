#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>

#include "tonvella/core/lut3d.h"
#include "tonvella/profiles/spectrum.h"

namespace tonvella {

/// A density or a log10 exposure, as a power of two.
constexpr double toStops(double log10Value) { return log10Value * std::numbers::ln10 / std::numbers::ln2; }

inline double densityToTransmittance(double density) { return std::pow(10.0, -density); }

/// The stops of exposure that give a typical negative's middle tone back what taking the flare away costs it.
inline double flareCompensation(double flare) {
  constexpr double middleTone = 0.24;
  return std::log2((middleTone + flare) / middleTone);
}

/// The function's values for channels 0, 1 and 2.
template <class Function>
auto perChannel(const Function& function) {
  return std::array{function(0), function(1), function(2)};
}

inline Vector3 scaled(const Vector3& v, double factor) { return {v[0] * factor, v[1] * factor, v[2] * factor}; }

constexpr Matrix3 gainMatrix(double gain) { return diagonalMatrix3({gain, gain, gain}); }

/// The density of so much cyan, magenta and yellow.
inline Spectrum mixDyes(const SpectrumTriple& dyes, const Vector3& amounts) {
  return dyes[0] * amounts[0] + dyes[1] * amounts[1] + dyes[2] * amounts[2];
}

/// A function from colour to colour as a table. The function runs on several threads at once.
template <class Function>
LUT3D tabulate(int gridSize, const Vector3& from, const Vector3& to, const Function& function) {
  LUT3D lut(gridSize, 3);
  lut.populate([&](const Vector3& input, std::span<float> node) { std::ranges::copy(function(input), node.begin()); },
               from, to);
  return lut;
}

}  // namespace tonvella
