#pragma once

#include "support/gpu.h"
#include "tonvella/processes/process.h"

namespace tonvella::test {

inline const ImageFormat srgbFormat{PixelOrder::rgb};

/// A raw file's: linear, with one calibration for tungsten light and one for daylight.
ImageFormat rawFormat(const std::string& make = "");

/// The whole picture, sRGB-encoded.
cv::Mat develop(Process& process, const cv::Mat& source, const ImageFormat& format = srgbFormat);

/// What becomes of the middle of a flat area of each colour.
std::vector<Vector3> developPatches(Process& process, const std::vector<Vector3>& colors,
                                    const ImageFormat& format = srgbFormat);

/// What a set-up prints.
std::string setUp(Process& process, const ImageFormat& format = srgbFormat);

/// As the program that was last set up holds it; a matrix column by column.
std::vector<double> uniformValues(const char* name, int count);

}  // namespace tonvella::test
