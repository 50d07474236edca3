/*
 * Splits a render into tiles that need only part of the source each, and shrinks a whole framing
 * for a smaller output. `planTiles` maps the output back into the source to choose a step, finds
 * the region behind every tile, then gives regions nearly as large as the largest one common size.
 */
#include "tiling.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "tonvella/core/image_ops.h"
#include "tonvella/imageio/resize.h"

namespace tonvella {
namespace {

/// Denoising gives what lies further away a ten-thousandth of the weight, which leaves no seam.
constexpr double filterMargin = 10;

// For positive numbers: 5000 by 2048 gives 4999 / 2048 + 1 = 3.
int divideRoundingUp(int a, int b) { return (a - 1) / b + 1; }

/// The bounds of what an output rectangle shows, in source pixels.
cv::Rect2d sourceBounds(const cv::Rect2d& rect, cv::Size sourceSize, const Transform& sourceToOutput) {
  const Transform toSource = invertTransform(sourceToOutput);
  // Where a steep perspective puts the horizon inside the rectangle, its corners no longer bound what it shows.
  const auto cornersBeyondHorizon =
      std::ranges::count_if(cornersOf(rect), [&](const cv::Point2d& corner) { return (toSource * corner).z < 0; });
  // With no corner or all four behind, the common sign cancels in the division by z; otherwise the
  // whole source counts as shown.
  if (cornersBeyondHorizon % 4 != 0) return {{}, cv::Size2d(sourceSize)};
  return transformRectBounds(rect, toSource);
}

// The longer of source and output sets the number of tiles: an output of 3000 that shows 5000
// source pixels needs 3 tiles at a limit of 2048, so the step is 1000.
int tileStep(int outputLength, double sourceLengthShown, int sourceLength, int limit) {
  const int shown = static_cast<int>(std::fmin(std::nearbyint(sourceLengthShown), sourceLength));
  return divideRoundingUp(outputLength, divideRoundingUp(std::max(shown, outputLength), limit));
}

cv::Range rangeWithMargin(double start, double length, int sourceLength) {
  // Clipping comes before the casts, so huge bounds can't overflow an int. Start 5 and length 50
  // give 0 to 65 in a large source; a range wholly outside comes out empty.
  const double from = std::max(std::nearbyint(start) - filterMargin, 0.0);
  const double to = std::min<double>(std::nearbyint(start) + std::nearbyint(length) + filterMargin, sourceLength);
  return from < to ? cv::Range(static_cast<int>(from), static_cast<int>(to)) : cv::Range(0, 0);
}

cv::Rect sourceRegion(const cv::Rect& tile, cv::Size sourceSize, const Transform& sourceToOutput) {
  const cv::Rect2d bounds = sourceBounds(tile, sourceSize, sourceToOutput);
  const cv::Range columns = rangeWithMargin(bounds.x, bounds.width, sourceSize.width);
  const cv::Range rows = rangeWithMargin(bounds.y, bounds.height, sourceSize.height);
  return {columns.start, rows.start, columns.size(), rows.size()};
}

/// Under a steep perspective regions differ so much that filtering the largest each time would cost more than it saves.
cv::Rect grownIfNearly(cv::Size size, const cv::Rect& region, cv::Size sourceSize) {
  if (region.empty() || region.area() < 0.75 * size.area()) return region;
  // Moving the corner back keeps the grown region inside the source, and it still covers the old
  // one.
  return {{std::min(region.x, sourceSize.width - size.width), std::min(region.y, sourceSize.height - size.height)},
          size};
}

}  // namespace

Framing reducedTo(const Framing& framing, int longSide) {
  const cv::Size2d output = framing.outputSize;
  const double scale = longSide / std::max(output.width, output.height);
  if (scale >= 1) return framing;

  const auto scaled = [scale](double side) { return std::max(cvRound(side * scale), 1); };
  const cv::Size size(scaled(output.width), scaled(output.height));
  const cv::Size2d whole = framing.source.mat.size();
  const Image source = resizeToLongSide(framing.source, scaled(std::max(whole.width, whole.height)), cv::INTER_AREA);
  // Read from the right: reduced source to full source, to full output, to reduced output. The
  // ratios use the rounded sizes instead of `scale`, so rounding doesn't shift the picture.
  return {source,
          scaleTransform(size.width / output.width, size.height / output.height) * framing.sourceToOutput *
              scaleTransform(whole.width / source.mat.cols, whole.height / source.mat.rows),
          size};
}

std::vector<Tile> planTiles(const Framing& framing, cv::Size limit) {
  const cv::Size output = framing.outputSize;
  const cv::Size source = framing.source.mat.size();
  const cv::Rect2d shown = sourceBounds({{}, cv::Size2d(output)}, source, framing.sourceToOutput);
  const cv::Size step(tileStep(output.width, shown.width, source.width, limit.width),
                      tileStep(output.height, shown.height, source.height, limit.height));
  std::vector<Tile> tiles;
  cv::Size largest;
  for (const cv::Rect& area : cutIntoTiles(output, step)) {
    const cv::Rect region = sourceRegion(area, source, framing.sourceToOutput);
    tiles.push_back({area, region});
    largest = {std::max(largest.width, region.width), std::max(largest.height, region.height)};
  }
  // Needs a second pass, as the largest width and height are known only after the first.
  for (Tile& tile : tiles) tile.region = grownIfNearly(largest, tile.region, source);
  return tiles;
}

}  // namespace tonvella
