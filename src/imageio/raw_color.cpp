/*
 * Turns the colour data that LibRaw has read from a raw file into records of the camera's colour
 * space. The sources are tried in a fixed order: DNG matrices, LibRaw's XYZ matrix, its sRGB
 * matrix, then the EXIF colour space. The first that yields a record ends the search, so sources
 * are never mixed. A matrix of zeros counts as not given.
 */
#include "raw_color.h"

#include <algorithm>
#include <optional>

#include "tonvella/core/diagnostics.h"

namespace tonvella {
namespace {

/// From the primaries and the D65 white of Adobe RGB (1998).
constexpr Matrix3 xyzToAdobeRGBMatrix{2.041369,  -0.5649464, -0.3446944,  //
                                      -0.969266, 1.8760108,  0.041556,    //
                                      0.0134474, -0.1183897, 1.0154096};

template <std::size_t Rows, std::size_t Columns>
ColorSpaceRecord::Matrix<Rows, Columns> toMatrix(const float (&values)[Rows][Columns]) {
  ColorSpaceRecord::Matrix<Rows, Columns> matrix;
  for (std::size_t row = 0; row < Rows; ++row) std::copy_n(values[row], Columns, matrix[row].begin());
  return matrix;
}

template <class Matrix>
bool isZero(const Matrix& matrix) {
  // An exact comparison, with no tolerance: one element other than zero makes the matrix count as
  // given.
  return matrix == Matrix{};
}

std::optional<Vector3> whiteOfLightSource(int exifCode) {
  switch (exifCode) {
    case 17: return Vector3{1.0985, 1.0, 0.3558};  // standard light A
    case 19: return Vector3{0.9807, 1.0, 1.1822};  // standard light C
    case 20: return Vector3{0.9568, 1.0, 0.9214};  // D55
    case 21: return d65WhiteXYZ;
    case 22: return Vector3{0.9497, 1.0, 1.2261};  // D75
    case 23: return d50WhiteXYZ;
    default: return {};
  }
}

// Code 17 gives X + Y + Z = 2.4543, so about (0.448, 0.407). A code outside the table, such as 18,
// falls back to D65 with a warning, and the record is still used.
Chromaticity dngIlluminant(int exifCode) {
  if (const auto white = whiteOfLightSource(exifCode)) {
    printLine("Using DNG known illuminant ", exifCode);
    return xyzToXY(*white);
  }
  printLine("WARNING: DNG uses unknown white point: ", exifCode);
  return d65WhiteXY;
}

std::vector<ColorSpaceRecord> recordsFromDNG(const libraw_colordata_t& color) {
  std::vector<ColorSpaceRecord> records;
  for (const libraw_dng_color_t& entry : color.dng_color) {
    ColorSpaceRecord record{
        .cm = toMatrix(entry.colormatrix), .cc = toMatrix(entry.calibration), .fm = toMatrix(entry.forwardmatrix)};
    // Either matrix is enough to keep the entry, so a kept record may have a `cm` of zeros. A
    // calibration alone isn't enough.
    if (isZero(record.cm) && isZero(record.fm)) continue;

    printLine("Using XYZ matrix");
    printLine("Using DNG color space");
    record.illuminant = dngIlluminant(entry.illuminant);
    for (int channel = 0; channel < 4; ++channel) {
      const float balance = color.dng_levels.analogbalance[channel];
      // A balance of zero or less becomes 1, which leaves the channel as it is; a zero on the
      // diagonal would wipe it out.
      record.ab[channel][channel] = balance > 0 ? balance : 1;
    }
    records.push_back(record);
  }
  return records;
}

std::optional<ColorSpaceRecord> recordFromXYZMatrix(const libraw_colordata_t& color) {
  const ColorSpaceRecord record{.cm = toMatrix(color.cam_xyz)};
  if (isZero(record.cm)) return {};
  printLine("Using LibRaw XYZ color space");
  return record;
}

std::optional<ColorSpaceRecord> recordFromSRGBMatrix(const libraw_colordata_t& color) {
  Matrix3 cameraToSRGB;
  // Row by row, so i = 5 reads row 1, column 2. The fourth column of `rgb_cam` is left out.
  for (int i = 0; i < 9; ++i) cameraToSRGB[i] = color.rgb_cam[i / 3][i % 3];
  // Has to come before the inversion below, since a matrix of zeros has no inverse.
  if (isZero(cameraToSRGB)) return {};
  printLine("Using LibRaw sRGB color space");

  ColorSpaceRecord record =
      makeColorSpaceRecord(multiplyMatrix3(invertMatrix3(cameraToSRGB), xyzToLinearSRGBMatrix), d65WhiteXY);
  record.fm = {};  // the camera has given no forward matrix
  return record;
}

ColorSpaceRecord recordFromEXIF(const libraw_colordata_t& color) {
  if (color.ExifColorSpace == LIBRAW_COLORSPACE_AdobeRGB) {
    printLine("Using Adobe RGB exif color space");
    return makeColorSpaceRecord(xyzToAdobeRGBMatrix, d65WhiteXY);
  }
  printLine(color.ExifColorSpace == LIBRAW_COLORSPACE_sRGB
                ? "Using sRGB exif color space"
                : "WARNING! No valid color space data found. Falling back to SRGB.");
  return makeColorSpaceRecord(xyzToLinearSRGBMatrix, d65WhiteXY);
}

}  // namespace

std::vector<ColorSpaceRecord> makeCameraRecords(const libraw_colordata_t& color) {
  if (auto records = recordsFromDNG(color); !records.empty()) return records;
  if (const auto record = recordFromXYZMatrix(color)) return {*record};
  if (const auto record = recordFromSRGBMatrix(color)) return {*record};
  // Yields a record whatever the EXIF value is, so the list is never empty.
  return {recordFromEXIF(color)};
}

}  // namespace tonvella
