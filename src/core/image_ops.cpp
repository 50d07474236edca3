/*
 * Allocates, converts, shrinks, turns, sharpens and colour-encodes pictures held as OpenCV
 * matrices. Work on separate rows runs in parallel through forEachRow, and large buffers come from
 * allocatePicture. ShrinkingPicture instead takes its rows in order, a strip at a time, and its
 * result may be asked for only once all of them were added. linearImageToSRGB joins several of
 * these steps into one path from camera samples to 8-bit sRGB. Some functions change their
 * argument in place, and others may return a matrix that shares its pixels with the input.
 */
#include "tonvella/core/image_ops.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include <opencv2/imgproc.hpp>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace tonvella {
namespace {

// Calls run at the same time on several threads and in no fixed order, so the function may write
// only to its own row or to data of its own.
template <class Function>
void forEachRow(const cv::Mat& mat, const Function& function) {
  cv::parallel_for_(cv::Range(0, mat.rows), [&](const cv::Range& rows) {
    for (int row = rows.start; row < rows.end; ++row) function(row);
  });
}

template <class Sample, class Function>
void mapSamples(cv::Mat& mat, const Function& function) {
  forEachRow(mat, [&](int row) {
    for (Sample& sample : std::span(mat.ptr<Sample>(row), mat.cols * mat.channels())) sample = function(sample);
  });
}

template <class Sample>
void encodeThroughTable(cv::Mat& mat) {
  // Built once for each sample type, on first use, with an entry for every possible sample, so the
  // lookup needs no range check. The cast drops the fraction instead of rounding.
  static const std::vector<Sample> table = [] {
    constexpr double top = std::numeric_limits<Sample>::max();
    std::vector<Sample> entries;
    for (int i = 0; i <= top; ++i) entries.push_back(static_cast<Sample>(linearToSRGB(i / top) * top));
    return entries;
  }();
  mapSamples<Sample>(mat, [](Sample sample) { return table[sample]; });
}

/// A row of half floats or floats as floats within 0..1.
cv::Mat clampedToUnit(const cv::Mat& row) {
  cv::Mat floats;
  row.convertTo(floats, CV_32F);
  for (float& sample : std::span(floats.ptr<float>(), floats.cols * floats.channels())) {
    sample = std::min(std::max(0.0F, sample), 1.0F);  // in this order NaN becomes 0
  }
  return floats;
}

void sharpenPlane(cv::Mat& plane, double radius, double amount) {
  const double sigma = 0.3 * ((2 * radius - 1) * 0.5 - 1) + 0.8;  // OpenCV's rule for a kernel of twice the radius
  cv::Mat blurred;
  cv::GaussianBlur(plane, blurred, {0, 0}, sigma, sigma);
  // Adds amount times the difference from the blur: a sample of 100 over a blurred 90 becomes 150
  // - 45 = 105 at amount 0.5. Flat areas keep their values, and integer planes saturate at their
  // limits.
  cv::addWeighted(plane, amount + 1, blurred, -amount, 0, plane);
}

}  // namespace

void preferLargePages([[maybe_unused]] std::span<std::uint8_t> fresh) {
#ifdef __linux__
  // A block this large is a mapping of its own, so the advice touches nothing of the host's heap and ends with it.
  constexpr std::size_t ownMapping = 32 << 20;
  constexpr int largePage = 2 << 20;
  if (fresh.size() <= ownMapping) return;
  // The start is rounded up and the length down to whole large pages, so no memory outside the
  // block is advised. A 33 MiB block that starts 1 MiB past a boundary gets 16 pages. A refusal
  // can be ignored, since the advice doesn't change what the memory holds.
  std::uint8_t* start = cv::alignPtr(fresh.data(), largePage);
  madvise(start, (fresh.data() + fresh.size() - start) / largePage * largePage, MADV_HUGEPAGE);
#endif
}

// The pixels are uninitialized. The advice comes before the first write, because that is when the
// system picks the pages.
cv::Mat allocatePicture(cv::Size size, int type) {
  cv::Mat pixels(size, type);
  preferLargePages({pixels.data, pixels.total() * pixels.elemSize()});
  return pixels;
}

cv::Mat blackPicture(cv::Size size, int type) {
  cv::Mat pixels = allocatePicture(size, type);
  forEachRow(pixels, [&](int row) { pixels.row(row).setTo(0); });
  return pixels;
}

// Goes row by row from the top left and trims tiles at the right and bottom: a width of 10 with
// tiles of 4 gives 4, 4 and 2. Both tile sides must be positive for the loops to advance.
std::vector<cv::Rect> cutIntoTiles(cv::Size picture, cv::Size tile) {
  std::vector<cv::Rect> tiles;
  for (int y = 0; y < picture.height; y += tile.height) {
    for (int x = 0; x < picture.width; x += tile.width) tiles.push_back(cv::Rect({x, y}, tile) & cv::Rect({}, picture));
  }
  return tiles;
}

cv::Mat convertDepth(const cv::Mat& pixels, int depth) {
  // The result shares its data with the input here, so writing to it would change the source
  // picture.
  if (pixels.empty() || pixels.depth() == depth) return pixels;
  TONVELLA_EXPECT(pixels.dims == 2 && isPictureDepth(pixels.depth()) && isPictureDepth(depth));

  const double scale = fullScale(depth) / fullScale(pixels.depth());
  const bool floatToInteger = fullScale(pixels.depth()) == 1 && fullScale(depth) != 1;
  // Row by row, so that a large picture never needs a float copy of itself.
  cv::Mat result = allocatePicture(pixels.size(), CV_MAKETYPE(depth, pixels.channels()));
  // Each result row already has the size and type that convertTo asks for, so the samples land in
  // the picture itself and not in a new buffer. Clamping first gives NaN a defined integer, 0.
  forEachRow(pixels, [&](int row) {
    (floatToInteger ? clampedToUnit(pixels.row(row)) : pixels.row(row)).convertTo(result.row(row), depth, scale);
  });
  return result;
}

ShrinkingPicture::ShrinkingPicture(cv::Size whole, int type, int factor)
    : factor(factor),
      wholeWidth(whole.width),
      shrunk(allocatePicture({(whole.width + factor - 1) / factor, (whole.height + factor - 1) / factor}, type)),
      sums(cv::Mat::zeros(1, shrunk.cols * shrunk.channels(), CV_64F)) {
  TONVELLA_EXPECT(factor >= 1 && !whole.empty());
}

// Strips may have any number of rows. A block left unfinished by one call is carried in sums and
// summedRows to the next.
void ShrinkingPicture::add(const cv::Mat& rows) {
  TONVELLA_EXPECT(rows.cols == wholeWidth && rows.type() == shrunk.type());
  for (int row = 0; row < rows.rows; ++row) {
    addRow(rows.row(row));
    if (++summedRows == factor) emitRow();
  }
}

cv::Mat ShrinkingPicture::result() {
  // The last block may have fewer than factor rows. The check after it fails if the caller added
  // too few or too many.
  if (summedRows > 0) emitRow();
  TONVELLA_EXPECT(nextRow == shrunk.rows);
  return shrunk;
}

namespace {

/// Adds each run of `factor` pixels of a row to the sum of the result's pixel that it falls in. Column by column of the
/// result, with the number of channels known, which spares a division for every sample of a picture of a billion.
template <int channels>
void addColumns(const double* samples, double* sums, int width, int factor) {
  for (int first = 0; first < width; first += factor, sums += channels) {
    for (int x = first; x < std::min(first + factor, width); ++x) {
      for (int c = 0; c < channels; ++c) sums[c] += samples[x * channels + c];
    }
  }
}

}  // namespace

void ShrinkingPicture::addRow(const cv::Mat& row) {
  // Seen as a single channel, the row becomes one run of interleaved doubles, the layout that sums
  // also has.
  row.reshape(1).convertTo(floats, CV_64F);
  const auto* samples = floats.ptr<double>();
  auto* sum = sums.ptr<double>();
  switch (shrunk.channels()) {
    case 1: return addColumns<1>(samples, sum, wholeWidth, factor);
    case 3: return addColumns<3>(samples, sum, wholeWidth, factor);
    case 4: return addColumns<4>(samples, sum, wholeWidth, factor);
    default: TONVELLA_EXPECT(shrunk.channels() == 2); return addColumns<2>(samples, sum, wholeWidth, factor);
  }
}

void ShrinkingPicture::emitRow() {
  const int channels = shrunk.channels();
  auto* sum = sums.ptr<double>();
  cv::Mat means(1, static_cast<int>(sums.total()), CV_32F);
  for (int x = 0; x < shrunk.cols; ++x) {
    // The last block of a row may be narrower, so the divisor is the number of pixels really
    // summed. At width 10 and factor 4, the third block has 2 columns, and with 3 rows summed it
    // divides by 6.
    const int columns = std::min(factor, wholeWidth - x * factor);
    for (int c = 0; c < channels; ++c) {
      means.at<float>(x * channels + c) = static_cast<float>(sum[x * channels + c] / (columns * summedRows));
    }
  }
  means.reshape(channels).convertTo(shrunk.row(nextRow++), shrunk.depth());
  sums.setTo(0);
  summedRows = 0;
}

void linearToSRGB(cv::Mat& mat) {
  TONVELLA_EXPECT(mat.depth() == CV_32F || mat.depth() == CV_8U || mat.depth() == CV_16U);
  if (mat.depth() == CV_8U) {
    encodeThroughTable<std::uint8_t>(mat);
  } else if (mat.depth() == CV_16U) {
    encodeThroughTable<std::uint16_t>(mat);
  } else {
    mapSamples<float>(mat, [](float sample) { return static_cast<float>(linearToSRGB(double{sample})); });
  }
}

// Takes orientations numbered as in Exif, and returns 1 and unknown values unchanged, sharing the
// data. From 5 on the picture is transposed first: 6 then gets flip code 1, left for right, which
// makes a quarter turn clockwise. 5 is the transposition alone and must return early, as its index
// 3 would be past the end of flipCodes.
cv::Mat turnedUpright(const cv::Mat& pixels, int orientation) {
  if (pixels.empty() || orientation < 2 || orientation > 8) return pixels;
  cv::Mat transposed = orientation >= 5 ? cv::Mat(pixels.t()) : pixels;
  if (orientation == 5) return transposed;

  constexpr std::array flipCodes{1, -1, 0};  // left for right, both ways, top for bottom
  cv::Mat upright;
  cv::flip(transposed, upright, flipCodes[(orientation - 2) % 4]);
  return upright;
}

Image linearImageToSRGB(const Image& image) {
  const ColorSpaceRecord record = image.format.interpolatedColorSpaceRecord(d50WhiteXY);
  // Applied from right to left: camera to XYZ, then from the record's white to D65, then to linear
  // sRGB.
  const Matrix3 toSRGB = multiplyMatrix3(
      xyzToLinearSRGBMatrix, bradfordAdaptationMatrixXY(record.illuminant, d65WhiteXY), record.cameraToXYZMatrix());

  cv::Mat rgb(image.mat.size(), CV_32FC3);
  // Copies the first three channels and drops a fourth. The copy also matters because convertDepth
  // may hand back the image's own pixels, which the steps below would overwrite.
  cv::mixChannels(convertDepth(image.mat, CV_32F), rgb, {0, 0, 1, 1, 2, 2});
  // One sample that isn't finite would make all three of its pixel NaN.
  constexpr float brightest = 65504;
  mapSamples<float>(rgb, [=](float v) { return std::isnan(v) ? 0 : std::clamp(v, -brightest, brightest); });
  cv::transform(rgb, rgb, cv::Matx33d(toSRGB.data()));
  linearToSRGB(rgb);
  return {convertDepth(rgb, CV_8U), ImageFormat(PixelOrder::rgb)};
}

void unsharpMask(Image& image, double radius, double amount, bool lumaOnly) {
  if (image.mat.empty() || (image.mat.depth() != CV_8U && image.mat.depth() != CV_16U)) return;
  if (!lumaOnly) {
    sharpenPlane(image.mat, radius, amount);
    return;
  }
  // The channel order must be right for luma to weigh red and blue correctly. Cr and Cb pass
  // through unsharpened.
  const bool bgr = image.format.pixelOrder == PixelOrder::bgr;
  cv::Mat yCrCb;
  cv::cvtColor(image.mat, yCrCb, bgr ? cv::COLOR_BGR2YCrCb : cv::COLOR_RGB2YCrCb);
  cv::Mat luma;
  cv::extractChannel(yCrCb, luma, 0);
  sharpenPlane(luma, radius, amount);
  cv::insertChannel(luma, yCrCb, 0);
  cv::cvtColor(yCrCb, image.mat, bgr ? cv::COLOR_YCrCb2BGR : cv::COLOR_YCrCb2RGB);
}

}  // namespace tonvella
