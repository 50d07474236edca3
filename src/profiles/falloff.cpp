/*
 * Measures how a picture of a plain bright field darkens away from its centre, as a small map of
 * relative brightness. The picture is reduced, turned into luminance, smoothed and split at half
 * brightness. Pixels in the bright part keep their values; the others get values extrapolated from
 * a quadratic fitted along the ray from the centre. A picture that can't be used leads to an empty
 * map, which in turn disables the falloff. Loading a stored profile skips the analysis and takes
 * the map and the flag as they are.
 */
#include "tonvella/profiles/falloff.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <utility>

#include <Eigen/QR>
#include <opencv2/imgproc.hpp>

#include "tonvella/core/histogram.h"
#include "tonvella/core/transform_mat.h"

namespace tonvella::profiles {
namespace {

constexpr double mapShortSide = 32;
constexpr double maxMapLongSide = 512;  // the extrapolation costs the square of the pixel count
constexpr double minCentreBrightness = 0.8;
constexpr double brightThreshold = 0.5;
constexpr int profileOrder = 2;

cv::Point2d middleOf(const cv::Mat& image) { return {image.cols * 0.5, image.rows * 0.5}; }

double halfDiagonalOf(const cv::Mat& image) { return cv::norm(middleOf(image)); }

// As a fraction of half the diagonal: in a map of 48 x 32 the middle is (24, 16), and the pixel
// (0, 0) is at distance 1 from it.
double radialDistance(const cv::Mat& image, const cv::Point2d& pixel, const cv::Point2d& centre) {
  return cv::norm(pixel - centre) / halfDiagonalOf(image);
}

std::vector<cv::Point> pixelsUnder(const cv::Mat& mask) {
  std::vector<cv::Point> pixels;
  cv::findNonZero(mask, pixels);
  return pixels;
}

/// Pixels that OpenCV can average: 8 bits would round the averages, and one NaN would spoil all around it.
cv::Mat averageable(const cv::Mat& pixels) {
  if (pixels.depth() == CV_8U || pixels.depth() == CV_16U) return convertDepth(pixels, CV_16U);
  cv::Mat floats;
  pixels.convertTo(floats, CV_32F);
  // With a single channel, each sample becomes an element of its own. The wrapper shares the
  // memory of `floats`, so the zeros are written there.
  for (float& sample : cv::Mat_<float>(floats.reshape(1))) {
    if (!std::isfinite(sample)) sample = 0;
  }
  return floats;
}

/// Floats at the size of the map.
cv::Mat reduceToMapSize(const cv::Mat& pixels) {
  const auto [shortSide, longSide] = std::minmax(pixels.rows, pixels.cols);
  // 3000 x 2000 pixels give min(0.016, 0.17), hence 48 x 32. A strip of 10000 x 100 is held back
  // by its long side: min(0.32, 0.0512) makes it about 512 x 5.
  const double scale = std::min(mapShortSide / shortSide, maxMapLongSide / longSide);
  // A very narrow strip would otherwise shrink to no pixels at all on its short side.
  const auto keepingOnePixel = [scale](int side) { return std::max(scale, 1.0 / side); };
  cv::Mat reduced;
  cv::resize(averageable(pixels), reduced, {}, keepingOnePixel(pixels.cols), keepingOnePixel(pixels.rows),
             cv::INTER_AREA);
  return convertDepth(reduced, CV_32F);
}

/// CIE Y: finite and at least 0, whatever the pixels and the camera's matrix are.
cv::Mat luminanceOf(const cv::Mat& floats, const ImageFormat& format) {
  const Matrix3 toXYZ = format.interpolatedColorSpaceRecord(d50WhiteXY).whiteBalancedCameraToXYZMatrix();
  const auto toLuminance = [&](int, int, const std::vector<double>& in, std::vector<double>& out) {
    // A picture with fewer than three channels counts as grey, so its first channel stands for all
    // three.
    Vector3 rgb = in.size() < 3 ? Vector3{in[0], in[0], in[0]} : Vector3{in[0], in[1], in[2]};
    if (format.pixelOrder == PixelOrder::bgr) std::swap(rgb[0], rgb[2]);
    const double y = multiplyMatrix3Vector(toXYZ, rgb)[1];
    // NaN fails the first comparison and becomes 0 too.
    out[0] = y > 0 && y <= std::numeric_limits<float>::max() ? y : 0;
    return true;
  };
  cv::Mat luminance(floats.size(), CV_32F);
  transformMat<float, float>(floats, luminance, toLuminance);
  return luminance;
}

/// The luminance as a fraction of its brightest level; empty if the centre is not nearly that bright.
cv::Mat relativeBrightness(const cv::Mat& luminance) {
  cv::Mat centreMask = cv::Mat::zeros(luminance.size(), CV_8U);
  cv::circle(centreMask, {luminance.cols / 2, luminance.rows / 2}, luminance.cols / 20, 255, cv::FILLED);

  const double brightest = Histogram(luminance, {}, 0).upperPercentile(0.001);
  printLine("Sanity check: ", luminance.depth() == CV_8U);
  const double centre = Histogram(luminance, centreMask, 0).mean();
  printLine("Max brightness: ", brightest, ", center brightness: ", centre);

  // Needed besides the test of the centre: with a brightest level of 0, a centre of 0 is not below
  // the limit, and the division would follow.
  const bool isBlack = brightest < std::numeric_limits<float>::min();
  // With a brightest level of 0.5, the centre must reach 0.4.
  if (isBlack || centre < brightest * minCentreBrightness) return {};
  return luminance / brightest;
}

/// Without dust and noise.
cv::Mat smoothed(const cv::Mat& brightness) {
  cv::Mat result;
  // The median comes first, because it discards isolated specks that the Gaussian would spread
  // over their neighbours. For floats OpenCV offers no median wider than 5.
  cv::medianBlur(brightness, result, 5);
  cv::GaussianBlur(result, result, {5, 5}, 0);
  return result;
}

/// Closed over small holes, and drawn back from its rim, where the holder's shadow has bled in.
cv::Mat brightRegion(const cv::Mat& brightness) {
  printLine("threshould", 0.875 / halfDiagonalOf(brightness));
  cv::Mat bright = brightness > brightThreshold;
  // One dilation and one erosion close the holes; the second erosion takes a pixel off the rim. An
  // empty kernel means 3 x 3. The edge of the image is no rim, since by default OpenCV disregards
  // what lies outside it.
  cv::dilate(bright, bright, {});
  cv::erode(bright, bright, {});
  cv::erode(bright, bright, {});
  return bright;
}

// There must be at least one bright pixel, which the analysis makes sure of before it
// extrapolates.
float nearestBrightValue(const cv::Mat& brightness, const cv::Mat& bright, const cv::Point& pixel) {
  const auto squaredDistance = [&](const cv::Point& other) { return (other - pixel).dot(other - pixel); };
  return brightness.at<float>(std::ranges::min(pixelsUnder(bright), {}, squaredDistance));
}

/// Carries the falloff along the bright part of the ray from the centre on to the pixel.
float extrapolate(const cv::Mat& brightness, const cv::Mat& bright, const cv::Point& pixel) {
  const cv::Point2d centre = middleOf(brightness);
  cv::Mat ray = cv::Mat::zeros(brightness.size(), CV_8U);
  cv::line(ray, centre, pixel, 255);

  const std::vector<double> c = radialProfile(brightness, ray & bright, centre);
  // Happens when the ray crosses too few bright pixels to determine a quadratic.
  if (c.empty()) return nearestBrightValue(brightness, bright, pixel);
  const double d = radialDistance(brightness, pixel, centre);
  // Coefficients of 1, 0 and -0.6 give 0.4 at a corner, where the distance is 1.
  return static_cast<float>(c[0] + c[1] * d + c[2] * d * d);
}

/// Empty if the picture has no bright centre.
cv::Mat analyse(const Image& flatField) {
  if (flatField.mat.empty() || !isPictureDepth(flatField.mat.depth())) return {};
  const cv::Mat relative = relativeBrightness(luminanceOf(reduceToMapSize(flatField.mat), flatField.format));
  if (relative.empty()) return {};
  const cv::Mat brightness = smoothed(relative);
  const cv::Mat bright = brightRegion(brightness);
  if (cv::countNonZero(bright) == 0) return {};

  cv::Mat map = brightness.clone();
  // OpenCV may run this in parallel. Each call writes its own element and reads only `brightness`,
  // never the map, so the order has no influence.
  map.forEach<float>([&](float& value, const int* position) {
    // The position is row, then column, while a point is x, then y.
    const cv::Point pixel(position[1], position[0]);
    if (bright.at<uchar>(pixel) == 0) value = extrapolate(brightness, bright, pixel);
  });
  // Softens the seam between measured and extrapolated values.
  cv::GaussianBlur(map, map, {7, 7}, 0);
  return map;
}

}  // namespace

// Least squares; the constant term comes first. For x = 0, 1, 2 and y = 1, 2, 5, order 2 gives 1,
// 0, 1. The values of x must include more than `order` distinct ones, which the caller has to
// ensure: this decomposition does not pivot and reports no lack of rank.
std::vector<double> polyfit(const std::vector<double>& x, const std::vector<double>& y, int order) {
  TONVELLA_EXPECT(x.size() == y.size());
  TONVELLA_EXPECT(order >= 0 && std::ssize(x) > order);
  using Column = Eigen::Map<const Eigen::VectorXd>;
  const Eigen::Index count = std::ssize(x);

  Eigen::MatrixXd powers = Eigen::MatrixXd::Ones(count, order + 1);
  for (int j = 1; j <= order; ++j) powers.col(j) = powers.col(j - 1).cwiseProduct(Column(x.data(), count));
  const Eigen::VectorXd coefficients = powers.householderQr().solve(Column(y.data(), count));
  return {coefficients.begin(), coefficients.end()};
}

std::vector<double> radialProfile(const cv::Mat& image, const cv::Mat& mask, cv::Point2d centre) {
  TONVELLA_EXPECT(image.type() == CV_32F && mask.size() == image.size());
  // Two negative coordinates stand for the middle of the image.
  if (centre.x < 0 && centre.y < 0) centre = middleOf(image);

  std::vector<double> distances;
  std::vector<double> values;
  for (const cv::Point& pixel : pixelsUnder(mask)) {
    distances.push_back(radialDistance(image, pixel, centre));
    values.push_back(image.at<float>(pixel));
  }
  // A centre between two pixels is equally far from both, and those two fix only one point of the curve.
  if (std::set(distances.begin(), distances.end()).size() <= profileOrder) return {};
  return polyfit(distances, values, profileOrder);
}

// The flag is computed from the map, so the class must declare the map first; the order written
// here doesn't decide.
Falloff::Falloff(const Image& flatField) : brightnessMap(analyse(flatField)), enabled(!brightnessMap.empty()) {
  if (!enabled) printLine("WARNING: Rejecting falloff image for not having bright center.");
}

Json Falloff::propertiesToJson() const { return {{"enabled", enabled}, {"brightnessMap", brightnessMap}}; }

bool Falloff::applyProperties(const Json& properties) {
  printLine("Applying falloff properties in profile", toText(properties));
  // If the map can't be loaded, the flag isn't read and keeps its value.
  return tryLoadField(properties, "brightnessMap", brightnessMap) && tryLoadField(properties, "enabled", enabled);
}

}  // namespace tonvella::profiles
