#pragma once

#include <functional>
#include <vector>

#include <opencv2/core.hpp>

#include "tonvella/core/diagnostics.h"
#include "tonvella/core/image_ops.h"

namespace tonvella {

/// Turns one pixel's samples into another's, both with full scale 1. False leaves the destination pixel as it is.
using PixelTransform = std::function<bool(int row, int column, std::vector<double>& in, std::vector<double>& out)>;

/// Fills `dest` from `source` pixel by pixel, on several threads at once.
template <class SourceSample, class DestSample>
void transformMat(const cv::Mat& source, cv::Mat& dest, const PixelTransform& transform) {
  TONVELLA_EXPECT(dest.rows == source.rows);
  TONVELLA_EXPECT(dest.cols == source.cols);
  TONVELLA_EXPECT(source.depth() == cv::DataType<SourceSample>::depth);
  TONVELLA_EXPECT(dest.depth() == cv::DataType<DestSample>::depth);
  const double inputScale = 1 / fullScale(source.depth());
  const double outputScale = fullScale(dest.depth());

  cv::parallel_for_(cv::Range(0, source.rows), [&](const cv::Range& rows) {
    std::vector<double> in(source.channels());
    std::vector<double> out(dest.channels());
    for (int row = rows.start; row < rows.end; ++row) {
      for (int column = 0; column < source.cols; ++column) {
        const auto* from = source.ptr<SourceSample>(row, column);
        for (double& sample : in) sample = *from++ * inputScale;
        if (!transform(row, column, in, out)) continue;
        auto* to = dest.ptr<DestSample>(row, column);
        for (const double sample : out) *to++ = cv::saturate_cast<DestSample>(sample * outputScale);
      }
    }
  });
}

}  // namespace tonvella
