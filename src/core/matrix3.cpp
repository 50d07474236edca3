/*
 * Arithmetic on 3x3 matrices stored row by row, with entry (row, column) at index 3 * row +
 * column.
 */
#include "tonvella/core/matrix3.h"

namespace tonvella {

Matrix3 invertMatrix3(const Matrix3& m) {
  const auto [a, b, c, d, e, f, g, h, i] = m;
  Matrix3 adjugate{e * i - f * h, c * h - b * i, b * f - c * e,  //
                   f * g - d * i, a * i - c * g, c * d - a * f,  //
                   d * h - e * g, b * g - a * h, a * e - b * d};
  // Entries 0, 3 and 6 of the adjugate are the cofactors of m's first row, so expanding along that
  // row reuses them. The matrix must be invertible: a determinant of 0 makes the entries infinite
  // or NaN.
  const double determinant = a * adjugate[0] + b * adjugate[3] + c * adjugate[6];
  for (double& entry : adjugate) entry /= determinant;
  return adjugate;
}

Matrix3 transposeMatrix3(const Matrix3& m) { return {m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]}; }

Vector3 multiplyMatrix3Vector(const Matrix3& m, const Vector3& v) {
  return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2],  //
          m[3] * v[0] + m[4] * v[1] + m[5] * v[2],  //
          m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

Matrix3 multiplyMatrix3(const Matrix3& a, const Matrix3& b) {
  Matrix3 product{};
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      for (int k = 0; k < 3; ++k) product[3 * row + column] += a[3 * row + k] * b[3 * k + column];
    }
  }
  return product;
}

}  // namespace tonvella
