#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tonvella/pipeline/visual_logger.h"
#include "tonvella/processes/process.h"

namespace tonvella {

enum class SearchMode {
  approximate = 0,  ///< 32 steps over each field's whole range, judged on 8 × 8 pixels
  fineTune = 1,     ///< 8 steps round the present value, judged on 192 × 192 pixels
};

/// A picture to make test prints of. The renderer has it as its source already.
struct TestPrinter {
  std::shared_ptr<Process> process;  ///< takes the trial values
  GLRenderer& renderer;
  Image image;
  Transform transform;  ///< source pixels to output pixels
  cv::Size outputSize;
};

/// One area of similar colour.
struct SegmentStatistic {
  std::uint64_t count = 0;
  cv::Vec3d mean;     ///< of each channel, in the image's units
  double weight = 0;  ///< the mean of the centre-weighted mask
};

/// A label from 0 upwards for each pixel.
cv::Mat segmentImage(const cv::Mat& cell);
std::vector<SegmentStatistic> segmentStatistics(const cv::Mat& image, const cv::Mat& labels);

/// Searches one or two fields as a printer does with a test strip: prints many values side by side, keeps the best.
class BaseOptimizer {
 public:
  virtual ~BaseOptimizer() = default;

  /// Of a test print in linear 16-bit RGBA. Lower is better.
  virtual double score(const cv::Mat& cell) = 0;

  /// The values of the best test print; of the earlier one if two are as good.
  FieldValues optimize();

 protected:
  BaseOptimizer(const TestPrinter& printer, SearchMode mode, std::vector<FieldDescription> fields,
                const std::string& logName);

  /// The statistics of a conversion of the cell. All cells show the same scene, so only the first is segmented.
  std::vector<SegmentStatistic> segmentsOf(const cv::Mat& cell, const cv::Mat& converted);
  void logPrint(const cv::Mat& print, const std::string& caption) const;

  const SearchMode mode;
  const int cellSize;
  const cv::Mat weightMask;
  std::shared_ptr<VisualLogger> logger;

 private:
  struct Trial {
    FieldValues values;
    cv::Rect cell;
  };

  std::vector<double> candidates(const FieldDescription& field) const;
  std::vector<Trial> planTrials() const;
  cv::Mat printGrid(const std::vector<Trial>& trials) const;
  void logGrid(const cv::Mat& grid) const;

  const TestPrinter printer;
  const std::vector<FieldDescription> fields;
  cv::Mat labels;
};

/// Aims at an average print density.
class ExposureOptimizer final : public BaseOptimizer {
 public:
  ExposureOptimizer(const TestPrinter& printer, SearchMode mode);
  double score(const cv::Mat& cell) override;

 private:
  double meanOfSegments(const cv::Mat& cell, const cv::Mat& grey);
};

/// Aims at a print that is neutral on average.
class ColorBalanceOptimizer final : public BaseOptimizer {
 public:
  ColorBalanceOptimizer(const TestPrinter& printer, SearchMode mode);
  double score(const cv::Mat& cell) override;

 private:
  double chromaScore(const cv::Mat& cell);
};

/// Runs search after search on a copy of a process, each starting from the results of those before.
class ProcessAutoAdjuster {
 public:
  ProcessAutoAdjuster(const Process& process, GLRenderer& renderer, const Image& image, const Transform& transform,
                      cv::Size outputSize);

  void resetToDefault(FieldId id);
  double autoExposure(SearchMode mode);
  FieldValues autoColor(SearchMode mode);

 private:
  const TestPrinter printer;
};

/// Sets each of the values, and leaves the others.
void assignValues(FieldValues& to, const FieldValues& values);

}  // namespace tonvella
