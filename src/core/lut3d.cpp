/*
 * Samples a function of three inputs on a regular grid and answers lookups between the nodes by
 * blending the eight corners around a point. populate has to run before cell or lookup, which both
 * check for it; it creates the table through init on first use and fills it in parallel. Each
 * populate takes a fresh number from a counter common to all tables and publishes it through
 * sharedRevision.
 */
#include "tonvella/core/lut3d.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

#include "tonvella/core/diagnostics.h"

namespace tonvella {
namespace {

std::atomic<std::uint64_t> lastRevision;

/// Where an input falls between two nodes of one axis.
struct AxisPosition {
  int lo;
  int hi;
  double fraction;

  double blend(double atLo, double atHi) const { return atLo * (1 - fraction) + atHi * fraction; }
};

// An index of 2.25 gives nodes 2 and 3 with fraction 0.25. From maxIndex upwards both nodes are
// maxIndex, so no node past the table is asked for. A NaN fails the comparison and counts as 0.
AxisPosition locate(double index, int maxIndex) {
  const double clamped = index > 0 ? std::min<double>(index, maxIndex) : 0;
  const int lo = static_cast<int>(clamped);
  return {lo, clamped > lo ? lo + 1 : lo, clamped - lo};
}

}  // namespace

void LUT3D::init() {
  if (!table.empty()) {
    printLine("Error: LUT alread initialized!");
    throw "LUT already initialized!\n";
  }
  maxIndex = gridSize - 1;
  const std::array sizes{gridSize, gridSize, gridSize};
  table.create(3, sizes.data(), CV_32FC(channels));
  sharedRevision = std::make_shared<std::uint64_t>();
}

void LUT3D::populate(const NodeFunction& function, const Vector3& from, const Vector3& to) {
  if (table.empty()) init();
  minimums = from;
  maximums = to;
  for (int axis = 0; axis < 3; ++axis) {
    ranges[axis] = to[axis] - from[axis];
    steps[axis] = ranges[axis] / maxIndex;
  }

  // A line is one pair of i and j, so no two tasks write the same node. The function runs on
  // several threads at once and must allow that.
  cv::parallel_for_(cv::Range(0, gridSize * gridSize), [&](const cv::Range& lines) {
    for (int line = lines.start; line < lines.end; ++line) {
      const int i = line / gridSize;
      const int j = line % gridSize;
      for (int k = 0; k < gridSize; ++k) {
        const Vector3 input{from[0] + i * steps[0], from[1] + j * steps[1], from[2] + k * steps[2]};
        function(input, std::span(table.ptr<float>(i, j, k), channels));
      }
    }
  });
  ++populated;
  *sharedRevision = ++lastRevision;
}

const float* LUT3D::cell(int i, int j, int k) const {
  TONVELLA_EXPECT(populated > 0);
  return table.ptr<float>(std::clamp(i, 0, maxIndex), std::clamp(j, 0, maxIndex), std::clamp(k, 0, maxIndex));
}

void LUT3D::lookup(const Vector3& input, std::span<double> output) const {
  TONVELLA_EXPECT(populated > 0);
  TONVELLA_EXPECT(output.size() >= static_cast<std::size_t>(channels));
  const auto position = [&](int axis) { return locate((input[axis] - minimums[axis]) / steps[axis], maxIndex); };
  const AxisPosition x = position(0);
  const AxisPosition y = position(1);
  const AxisPosition z = position(2);

  std::array<const float*, 8> corners{};
  // Bit 0 of n picks the side in x, bit 1 in y and bit 2 in z, so corners n and n + 1 differ only
  // in x for even n.
  for (int n = 0; n < 8; ++n) corners[n] = cell(n & 1 ? x.hi : x.lo, n & 2 ? y.hi : y.lo, n & 4 ? z.hi : z.lo);
  for (int c = 0; c < channels; ++c) {
    const auto edge = [&](int n) { return x.blend(corners[n][c], corners[n + 1][c]); };
    output[c] = z.blend(y.blend(edge(0), edge(2)), y.blend(edge(4), edge(6)));
  }
}

}  // namespace tonvella
