/*
 * Sorts the samples of one image channel into weighted bins and reads a mean and percentiles off
 * them. Histogram::add chooses the bin layout from the depth, then replaces counts and total,
 * which the mean and percentiles read; their results are therefore built from bin centres, not
 * exact samples. gaussianWeightMask stands apart and makes float weights of the kind add takes as
 * a mask.
 */
#include "tonvella/core/histogram.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "tonvella/core/diagnostics.h"

namespace tonvella {
namespace {

using FloatLimits = std::numeric_limits<float>;

/// (0, 0) if no value is finite.
std::pair<float, float> finiteRange(const cv::Mat_<float>& values) {
  float lowest = FloatLimits::max();
  float highest = FloatLimits::lowest();
  for (const float value : values) {
    if (!std::isfinite(value)) continue;
    lowest = std::min(lowest, value);
    highest = std::max(highest, value);
  }
  return lowest <= highest ? std::pair(lowest, highest) : std::pair(0.0F, 0.0F);
}

// A float mask supplies the weight itself, with negative and NaN weights as 0, and lets infinite
// samples count in an end bin. With a byte mask or none, infinite samples weigh 0.
double weightAt(const cv::Mat& mask, int row, int column, float value) {
  if (std::isnan(value)) return 0;
  if (!mask.empty() && mask.depth() == CV_32F) return std::fmax(0, mask.at<float>(row, column));
  return std::isfinite(value) && (mask.empty() || mask.at<uchar>(row, column) != 0) ? 1 : 0;
}

}  // namespace

int Histogram::chooseBins(const cv::Mat_<float>& values, int depth) {
  is16Bit = depth == CV_16U;
  isFloat = depth == CV_32F;
  max = is16Bit ? 65536 : 256;
  if (isFloat) {
    const auto [lowest, highest] = finiteRange(values);
    min = lowest;
    max = std::nextafter(highest, FloatLimits::max());
  }
  const int bins = depth == CV_8U ? 256 : 1024;
  // With min at 0, a 16-bit bin spans 65536 / 1024 = 64 values. A constant float image leaves a
  // range so narrow that the width could round to zero, and add divides by it.
  binWidth = std::max(static_cast<float>((double{max} - min) / bins), FloatLimits::min());
  return bins;
}

void Histogram::add(const cv::Mat& image, const cv::Mat& mask, int channel) {
  if (image.depth() != CV_8U && image.depth() != CV_16U && image.depth() != CV_32F) {
    printLine("Histogram Error: invalid image type!!!");
    throw "Invalid image type!";
  }
  TONVELLA_EXPECT(mask.empty() || (mask.size() == image.size() && (mask.type() == CV_8U || mask.type() == CV_32F)));
  cv::Mat plane;
  cv::extractChannel(image, plane, channel);
  const cv::Mat_<float> values = plane;
  const int bins = chooseBins(values, image.depth());

  cv::Mat_<double> sums(bins, 1, 0.0);  // a float would stop counting at 16 megapixels
  for (int row = 0; row < values.rows; ++row) {
    for (int column = 0; column < values.cols; ++column) {
      const double weight = weightAt(mask, row, column, values(row, column));
      if (weight == 0) continue;
      const double position = (double{values(row, column)} - min) / binWidth;
      sums(static_cast<int>(std::clamp(position, 0.0, bins - 1.0))) += weight;
    }
  }
  sums.convertTo(counts, CV_32F);
  total = cv::sum(counts)[0];
}

float Histogram::mean() const {
  if (total == 0) return 0;
  double sum = 0;
  for (int bin = 0; bin < counts.rows; ++bin) sum += counts.at<float>(bin) * centre(bin);
  return static_cast<float>(sum / total);
}

// Walks towards lastBin until the share of the total reaches fraction. For counts 2, 1, 1 and 0.5,
// the walk up stops at bin 0, the walk down at bin 1. If total is 0, the quotient is NaN and
// lastBin answers.
double Histogram::percentile(double fraction, int firstBin, int lastBin) const {
  const int direction = firstBin < lastBin ? 1 : -1;
  double cumulative = 0;
  for (int bin = firstBin; bin != lastBin; bin += direction) {
    cumulative += counts.at<float>(bin);
    if (cumulative / total >= fraction) return centre(bin);
  }
  return centre(lastBin);
}

double Histogram::lowerPercentile(double fraction) const { return percentile(fraction, 0, counts.rows - 1); }

double Histogram::upperPercentile(double fraction) const { return percentile(fraction, counts.rows - 1, 0); }

cv::Mat gaussianWeightMask(cv::Size size, double spread) {
  // A larger spread narrows the bell: 100 taps get sigma 100 at spread 0, but 25 at spread 1.
  const auto kernel = [&](int taps) { return cv::getGaussianKernel(taps, taps / std::pow(spread + 1, 2), CV_32F); };
  cv::Mat weights = kernel(size.height) * kernel(size.width).t();
  cv::normalize(weights, weights, 0.01, 1, cv::NORM_MINMAX);
  return weights;
}

}  // namespace tonvella
