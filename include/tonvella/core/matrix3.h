#pragma once

#include <array>

namespace tonvella {

using Vector3 = std::array<double, 3>;
/// Row by row. It acts on column vectors.
using Matrix3 = std::array<double, 9>;

constexpr Matrix3 diagonalMatrix3(const Vector3& d) { return {d[0], 0, 0, 0, d[1], 0, 0, 0, d[2]}; }

inline constexpr Matrix3 identityMatrix3 = diagonalMatrix3({1, 1, 1});

/// A singular matrix gives infinities or NaN.
Matrix3 invertMatrix3(const Matrix3& m);
Matrix3 transposeMatrix3(const Matrix3& m);
Vector3 multiplyMatrix3Vector(const Matrix3& m, const Vector3& v);
Matrix3 multiplyMatrix3(const Matrix3& a, const Matrix3& b);

/// a × b × c × ...: applied to a colour, the last acts first.
template <class... Rest>
Matrix3 multiplyMatrix3(const Matrix3& a, const Matrix3& b, const Matrix3& c, const Rest&... rest) {
  return multiplyMatrix3(multiplyMatrix3(a, b), c, rest...);
}

}  // namespace tonvella
