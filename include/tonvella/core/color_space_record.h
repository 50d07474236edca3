#pragma once

#include <array>
#include <optional>

#include "tonvella/core/color.h"
#include "tonvella/core/jsonutil.h"

namespace tonvella {

/// A camera's colour calibration under one illuminant, after the DNG colour tags. There is room for four camera
/// channels; the matrices derived from it use the first three.
struct ColorSpaceRecord {
  template <std::size_t Rows, std::size_t Columns>
  using Matrix = std::array<std::array<double, Columns>, Rows>;
  static constexpr Matrix<4, 4> identity{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

  Chromaticity adaptedWhitePointXY = d50WhiteXY;  ///< the white to which the record's XYZ is adapted
  Chromaticity illuminant = d65WhiteXY;           ///< the light for which the matrices hold
  Chromaticity asShotIlluminant = d65WhiteXY;     ///< the scene's light, as recorded at capture
  Matrix<4, 3> cm{};                              ///< colour matrix: XYZ to camera
  Matrix<4, 4> cc = identity;                     ///< camera calibration; all zeros means that there is none
  Matrix<4, 4> ab = identity;                     ///< analog balance
  Matrix<3, 4> fm{};                              ///< forward matrix: camera to XYZ

  bool operator==(const ColorSpaceRecord&) const = default;

  /// AB × CC × CM.
  Matrix3 xyzToCameraMatrix() const;
  Matrix3 cameraToXYZMatrix() const;

  /// Camera to XYZ such that the camera's response to the target white comes out as `illuminant`: by adaptation
  /// through the cone matrix or, without one, by scaling the camera's channels. Without a target, no balancing.
  Matrix3 whiteBalancedCameraToXYZMatrix(const std::optional<Chromaticity>& targetWhite = {},
                                         const std::optional<Matrix3>& coneMatrix = {}) const;
};

/// The record of an RGB colour space whose XYZ is adapted to the given white.
ColorSpaceRecord makeColorSpaceRecord(const Matrix3& xyzToCamera, const Chromaticity& white);

/// The matrices of weight × a + (1 − weight) × b, for the given illuminant. The weight is clamped to 0..1.
ColorSpaceRecord interpolateColorSpaceRecords(const ColorSpaceRecord& a, const ColorSpaceRecord& b, double weight,
                                              const Chromaticity& illuminant);

void to_json(Json& json, const ColorSpaceRecord& record);
/// An absent key keeps its default; one that is present must have its whole shape.
void from_json(const Json& json, ColorSpaceRecord& record);

}  // namespace tonvella
