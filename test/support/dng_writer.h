#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tonvella/core/color.h"

namespace tonvella::test {

/// A 16-bit DNG file, uncompressed or in JPEG.
struct Dng {
  enum class Sensor { bayer, xTrans, linear };

  /// The sensor's data in lossless JPEG (ITU-T T.81, annex H), or of a linear sensor's three channels in lossy 8-bit
  /// JPEG: in one stream, or in tiles of `tile` pixels, which cover the picture and pad it at its right and bottom. A
  /// mosaic codes two samples a JPEG pixel, as most writers do.
  struct JPEG {
    bool lossy = false;
    cv::Size tile{};
    /// What damaged or crafted files do: each stream declares this in place of its own size; every tile is the
    /// first one's bytes; a scan keeps only so many of its bytes and ends there.
    cv::Size declaredSize{};
    bool tilesShareOneStream = false;
    std::optional<std::size_t> scanBytesKept{};
  };

  struct Calibration {
    int illuminant = 21;  ///< EXIF light source: 17 is standard light A, 21 is D65
    Matrix3 colorMatrix = xyzToLinearSRGBMatrix;
    std::optional<Matrix3> forwardMatrix{};
  };

  /// CV_16UC3 in RGB order, of which a mosaic sensor keeps one channel at each pixel; or CV_16UC1 for a linear sensor,
  /// which makes it monochrome. LibRaw wants at least 22 × 22.
  cv::Mat pixels;
  Sensor sensor = Sensor::bayer;
  bool bigEndian = false;
  int orientation = 1;
  int blackLevel = 0;
  int whiteLevel = 65535;
  std::string make = "Tonvella";
  std::string model = "Test camera";
  std::vector<Calibration> calibrations{Calibration{}};  ///< up to two
  std::optional<Vector3> analogBalance{};
  std::string opcodeList{};
  cv::Size declaredSize{};  ///< claimed in place of the pixels' own, as by a damaged file; empty for theirs
  std::optional<JPEG> jpeg{};
  cv::Mat preview{};           ///< CV_8UC3 in BGR order, to be embedded as a JPEG
  int previewOrientation = 0;  ///< for a tag inside that JPEG; 0 leaves it out
};

std::string encodeDng(const Dng& dng);
/// A lossless JPEG of 16-bit samples, `components` of them interleaved in each of its pixels.
std::string encodeLosslessJPEG(const cv::Mat1w& samples, int components);
void writeDng(const std::string& path, const Dng& dng);

/// A JPEG file with an EXIF orientation put into it.
std::string withOrientationTag(std::string jpeg, int orientation);

/// One opcode of a list. FixVignetteRadial has the id 3 and the parameters k0 to k4, cx and cy.
std::string dngOpcode(std::uint32_t id, const std::vector<double>& parameters);
std::string dngOpcodeList(const std::vector<std::string>& opcodes);

}  // namespace tonvella::test
