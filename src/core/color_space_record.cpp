/*
 * Derives camera and XYZ conversions from a colour space record, and builds, interpolates and
 * serializes such records. The matrix from XYZ to camera is the base: its inverse leads back, and
 * white balance is applied on top of that inverse.
 */
#include "tonvella/core/color_space_record.h"

#include <cmath>

namespace tonvella {
namespace {

template <class Matrix>
Matrix3 upperLeft(const Matrix& m) {
  return {m[0][0], m[0][1], m[0][2], m[1][0], m[1][1], m[1][2], m[2][0], m[2][1], m[2][2]};
}

template <class Matrix>
void setUpperLeft(Matrix& m, const Matrix3& values) {
  // Index 5 goes to row 1, column 2. Cells outside the 3 by 3 corner keep their values.
  for (int i = 0; i < 9; ++i) m[i / 3][i % 3] = values[i];
}

template <class Matrix>
Matrix blend(const Matrix& a, const Matrix& b, double weightOfA) {
  Matrix result;
  for (std::size_t row = 0; row < a.size(); ++row) {
    for (std::size_t column = 0; column < a[row].size(); ++column) {
      result[row][column] = weightOfA * a[row][column] + (1 - weightOfA) * b[row][column];
    }
  }
  return result;
}

}  // namespace

Matrix3 ColorSpaceRecord::xyzToCameraMatrix() const {
  const Matrix3 calibration = upperLeft(cc);
  // A calibration of nothing but zeros counts as absent, since multiplying by it would wipe out
  // the result. XYZ meets cm first, then the calibration, then ab.
  return multiplyMatrix3(upperLeft(ab), calibration == Matrix3{} ? identityMatrix3 : calibration, upperLeft(cm));
}

Matrix3 ColorSpaceRecord::cameraToXYZMatrix() const { return invertMatrix3(xyzToCameraMatrix()); }

Matrix3 ColorSpaceRecord::whiteBalancedCameraToXYZMatrix(const std::optional<Chromaticity>& targetWhite,
                                                         const std::optional<Matrix3>& coneMatrix) const {
  if (!targetWhite) return cameraToXYZMatrix();
  // Scaling the camera's channels is the same adaptation, with the camera for the cones.
  const Matrix3 adaptation =
      chromaticAdaptationMatrix(xyToXYZ(*targetWhite), xyToXYZ(illuminant), coneMatrix.value_or(xyzToCameraMatrix()));
  // With M for XYZ to camera and no cone matrix given, the adaptation is M⁻¹ · gains · M.
  // Multiplied by M⁻¹ it leaves M⁻¹ · gains, so the channels are scaled before they are converted.
  return multiplyMatrix3(adaptation, cameraToXYZMatrix());
}

ColorSpaceRecord makeColorSpaceRecord(const Matrix3& xyzToCamera, const Chromaticity& white) {
  ColorSpaceRecord record;
  setUpperLeft(record.cm, xyzToCamera);
  // Kept as the exact inverse of cm; fields not set here stay at their defaults.
  setUpperLeft(record.fm, invertMatrix3(xyzToCamera));
  record.adaptedWhitePointXY = white;
  return record;
}

ColorSpaceRecord interpolateColorSpaceRecords(const ColorSpaceRecord& a, const ColorSpaceRecord& b, double weight,
                                              const Chromaticity& illuminant) {
  // A weight of 0.25 takes a quarter of a and the rest of b, while 1.3 counts as 1. NaN also ends
  // as 1, since fmin returns its other argument.
  const double w = std::fmax(0, std::fmin(1, weight));
  return {.illuminant = illuminant,
          .cm = blend(a.cm, b.cm, w),
          .cc = blend(a.cc, b.cc, w),
          .ab = blend(a.ab, b.ab, w),
          .fm = blend(a.fm, b.fm, w)};
}

void to_json(Json& json, const ColorSpaceRecord& record) {
  json = {{"adaptedWhitePointXY", record.adaptedWhitePointXY},
          {"illuminant", record.illuminant},
          {"asShotIlluminant", record.asShotIlluminant},
          {"cm", record.cm},
          {"cc", record.cc},
          {"ab", record.ab},
          {"fm", record.fm}};
}

void from_json(const Json& json, ColorSpaceRecord& record) {
  const ColorSpaceRecord defaults;
  // The values are matched by position, so their order must follow the struct's; two matrices
  // swapped here would still compile. A missing key resets its field to the default, whatever the
  // record held before.
  record = {json.value("adaptedWhitePointXY", defaults.adaptedWhitePointXY),
            json.value("illuminant", defaults.illuminant),
            json.value("asShotIlluminant", defaults.asShotIlluminant),
            json.value("cm", defaults.cm),
            json.value("cc", defaults.cc),
            json.value("ab", defaults.ab),
            json.value("fm", defaults.fm)};
}

}  // namespace tonvella
