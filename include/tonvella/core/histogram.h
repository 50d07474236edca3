#pragma once

#include <opencv2/core.hpp>

namespace tonvella {

/// The distribution of one channel of an image. All values are in the image's own units.
class Histogram {
 public:
  cv::Mat counts;  ///< a column of floats: the weight in each bin
  bool is16Bit = false;
  bool isFloat = false;
  double total = 0;
  float binWidth = 1;
  float max = 0;  ///< exclusive
  float min = 0;

  /// The image is 8-bit (256 bins), 16-bit or float (1024 bins, over the range of its finite values); any other depth
  /// throws a plain string. The mask is empty, 8-bit (which pixels count) or float (how much each does).
  /// NaN is never counted.
  Histogram(const cv::Mat& image, const cv::Mat& mask, int channel) { add(image, mask, channel); }

  /// 0 if nothing was counted.
  float mean() const;
  /// The centre of the bin by which that fraction of the weight is reached, counting from the bottom.
  double lowerPercentile(double fraction) const;
  /// The same, counting from the top.
  double upperPercentile(double fraction) const;

 private:
  void add(const cv::Mat& image, const cv::Mat& mask, int channel);
  int chooseBins(const cv::Mat_<float>& values, int depth);
  double centre(int bin) const { return min + (bin + 0.5) * binWidth; }
  double percentile(double fraction, int firstBin, int lastBin) const;
};

/// Float weights that fall from 1 in the centre to 0.01 in the corners; the larger the spread, the narrower the peak.
cv::Mat gaussianWeightMask(cv::Size size, double spread);

}  // namespace tonvella
