/*
 * Scores a printed cell for the grid search, where lower is better: exposure by the distance of
 * its density from a target, colour by its distance from neutral. Approximate mode uses averages
 * over the whole cell. Fine mode cuts the cell into segments and weighs their means. The first
 * cell that needs segments supplies the labels, and the optimizer reuses them for the others, so
 * the same areas are compared in each cell.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/segmentation.hpp>

#include "tonvella/core/histogram.h"
#include "tonvella/core/image_ops.h"
#include "tonvella/pipeline/auto_adjuster.h"

namespace tonvella {
namespace {

// Dividing a 16-bit level by this gives a reflectance from 0 to 1.
constexpr double white = fullScale(CV_16U);
/// A reflectance of 21 %, a little lighter than a grey card.
constexpr double targetDensity = 0.68;

// Bare paper says nothing about the scene: it is usually the film holder, or light that went round the frame.
constexpr double barePaperReflectance = 0.95;
// Small but not 0, so that a cell of nothing but bare paper still has a mean instead of 0 / 0.
constexpr double barePaperWeight = 0.01;

double square(double x) { return x * x; }

// White has density 0 and a tenth of it density 1. Black gives infinity, and an infinite score
// never wins the search.
double densityOf(double level) { return -std::log10(level / white); }

cv::Mat converted(const cv::Mat& cell, cv::ColorConversionCodes code) {
  cv::Mat result;
  cv::cvtColor(cell, result, code);
  return result;
}

/// 1 for a neutral print.
double channelImbalance(const cv::Mat& cell) {
  // Channel means of 0.5, 0.4 and 0.6 give 0.6 / 0.4 = 1.5.
  const auto mean = [&](int channel) { return Histogram(cell, {}, channel).mean() / white; };
  const auto [weakest, strongest] = std::minmax({mean(0), mean(1), mean(2)});
  return strongest / (weakest + std::numeric_limits<double>::min());
}

}  // namespace

cv::Mat segmentImage(const cv::Mat& cell) {
  cv::Mat labels;
  // No smoothing, a low threshold for merging and at least 3 pixels to a segment, so the areas
  // stay small.
  cv::ximgproc::segmentation::createGraphSegmentation(0.0, 1.0F, 3)->processImage(cell, labels);
  return labels;
}

std::vector<SegmentStatistic> segmentStatistics(const cv::Mat& image, const cv::Mat& labels) {
  TONVELLA_EXPECT(image.depth() == CV_16U && labels.type() == CV_32S && labels.size() == image.size());
  const cv::Mat_<float> weights = gaussianWeightMask(image.size(), 1.0);
  const int channels = std::min(image.channels(), 3);

  // The norm is the largest label, and labels count from 0, hence one more entry.
  std::vector<SegmentStatistic> segments(static_cast<std::size_t>(cv::norm(labels, cv::NORM_INF)) + 1);
  for (int row = 0; row < image.rows; ++row) {
    for (int column = 0; column < image.cols; ++column) {
      SegmentStatistic& segment = segments.at(labels.at<int>(row, column));
      ++segment.count;
      segment.weight += weights(row, column);
      for (int c = 0; c < channels; ++c) segment.mean[c] += image.ptr<std::uint16_t>(row, column)[c];
    }
  }
  // Labels without pixels have to go before the divisions by count below.
  std::erase_if(segments, [](const SegmentStatistic& segment) { return segment.count == 0; });
  for (SegmentStatistic& segment : segments) {
    // Up to here mean and weight are sums over the pixels. The weight becomes the average of the
    // Gaussian mask, so it tells how central a segment is, not how large.
    segment.mean /= static_cast<double>(segment.count);
    segment.weight /= static_cast<double>(segment.count);
  }
  return segments;
}

std::vector<SegmentStatistic> BaseOptimizer::segmentsOf(const cv::Mat& cell, const cv::Mat& converted) {
  // A copy, because the segmentation's smoothing would reach into the cells beside a view.
  if (labels.empty()) labels = segmentImage(cell.clone());
  return segmentStatistics(converted, labels);
}

ExposureOptimizer::ExposureOptimizer(const TestPrinter& printer, SearchMode mode)
    : BaseOptimizer(printer, mode, {printer.process->getFieldDescription("exposure")}, "AutoExposure") {}

/// Areas count by the root of their size, so that a wide sky doesn't decide the exposure of a face.
double ExposureOptimizer::meanOfSegments(const cv::Mat& cell, const cv::Mat& grey) {
  double sum = 0;
  double weights = 0;
  for (const SegmentStatistic& segment : segmentsOf(cell, grey)) {
    const bool barePaper = segment.mean[0] / white > barePaperReflectance;
    // At equal mask weight, an area of 10000 pixels counts 100 and one of 100 pixels counts 10: a
    // hundred times the size has ten times the say.
    const double weight = barePaper ? barePaperWeight : std::sqrt(segment.count) * segment.weight;
    sum += weight * segment.mean[0];
    weights += weight;
  }
  return sum / weights;
}

double ExposureOptimizer::score(const cv::Mat& cell) {
  // The highest value there is, so an empty cell can't beat another.
  if (cell.empty()) return std::numeric_limits<double>::max();
  const cv::Mat grey = converted(cell, cv::COLOR_RGB2GRAY);
  const double density =
      densityOf(mode == SearchMode::approximate ? Histogram(grey, weightMask, 0).mean() : meanOfSegments(cell, grey));
  // A mean of a tenth of white has density 1 and scores 0.32 squared, about 0.10. Too dark and too
  // light count alike.
  const double result = square(density - targetDensity);
  if (logger) {
    logger->addParagraph("Unweighted average density is " + std::to_string(densityOf(cv::mean(grey)[0])));
    logger->addParagraph("Average density is " + std::to_string(density));
    logPrint(cell, "Score " + std::to_string(result));
  }
  return result;
}

ColorBalanceOptimizer::ColorBalanceOptimizer(const TestPrinter& printer, SearchMode mode)
    : BaseOptimizer(printer, mode,
                    {printer.process->getFieldDescriptionById(FieldId::tintOrMagenta),
                     printer.process->getFieldDescriptionById(FieldId::tempOrYellow)},
                    "AutoColor") {}

/// 2 for a neutral print. Vivid areas count for less: they are more likely the subject's colour than a cast.
double ColorBalanceOptimizer::chromaScore(const cv::Mat& cell) {
  // In 16-bit YCrCb, a grey has both chroma channels at half of full scale.
  const cv::Vec2d neutral(0.5, 0.5);
  cv::Vec2d sum;
  double weights = 0;
  for (const SegmentStatistic& segment : segmentsOf(cell, converted(cell, cv::COLOR_RGB2YCrCb))) {
    const cv::Vec2d chroma(segment.mean[1] / white, segment.mean[2] / white);
    // 1 for a neutral segment and 0 where both chroma channels are at an end of their range. A
    // chroma of (0.7, 0.5) gives 1 - 2 * 0.04 = 0.92.
    const double plainness = 1 - 2 * (chroma - neutral).dot(chroma - neutral);
    const bool barePaper = segment.mean[0] / white > barePaperReflectance;
    const double weight = (barePaper ? barePaperWeight : 1) * plainness * std::sqrt(segment.count);
    sum += weight * chroma;
    weights += weight;
  }
  // Happens when each segment has plainness 0; the average would be 0 / 0.
  if (weights == 0) return std::numeric_limits<float>::max();

  const cv::Vec2d average = sum / weights;
  // The absolute values keep a cast in one channel from cancelling one in the other. An average of
  // (0.6, 0.5) scores 1.21 + 1 = 2.21.
  const double result = square(1 + std::abs(average[0] - 0.5)) + square(1 + std::abs(average[1] - 0.5));
  if (logger) {
    logPrint(cell, "CrCb averages: " + std::to_string(average[0]) + ", " + std::to_string(average[1]) +
                       " channel score: " + std::to_string(channelImbalance(cell)) + " Score " +
                       std::to_string(result));
  }
  return result;
}

// The two modes score on different scales, 1 or 2 for neutral, so scores can be compared within
// one grid but not between modes.
double ColorBalanceOptimizer::score(const cv::Mat& cell) {
  if (mode == SearchMode::fineTune) return chromaScore(cell);
  const double result = channelImbalance(cell);
  if (logger) logPrint(cell, "Score " + std::to_string(result));
  return result;
}

}  // namespace tonvella
