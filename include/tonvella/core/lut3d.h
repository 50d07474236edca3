#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include <opencv2/core.hpp>

#include "tonvella/core/matrix3.h"

namespace tonvella {

/// A function of three inputs, sampled on a cubic grid and read by trilinear interpolation.
///
/// Copies share the nodes. Once filled, a table may be read from any number of threads. The fields are for reading.
class LUT3D {
 public:
  /// Writes the `channels` values of the node at the given input. Runs on several threads at once.
  using NodeFunction = std::function<void(const Vector3& input, std::span<float> node)>;

  int gridSize = 64;  ///< nodes on each axis
  cv::Mat table;      ///< three-dimensional, of floats; input axis 0 varies slowest
  int populated = 0;  ///< how often `populate` has run
  Vector3 minimums{0, 0, 0};
  Vector3 maximums{1, 1, 1};
  int channels = 3;
  int maxIndex = 0;
  Vector3 ranges{1, 1, 1};
  Vector3 steps{};

  LUT3D() = default;
  LUT3D(int gridSize, int channels) : gridSize(gridSize), channels(channels) {}

  /// Allocates the nodes. A second call throws a plain string.
  void init();

  /// Fills every node, in place, for inputs from `from` to `to`.
  void populate(const NodeFunction& function, const Vector3& from, const Vector3& to);

  /// The values of one node; the indices are clamped to the grid.
  const float* cell(int i, int j, int k) const;

  /// Writes `channels` values. An input outside the domain reads the nearest face, and NaN the lowest.
  void lookup(const Vector3& input, std::span<double> output) const;

  /// Names the nodes' present contents: no other filling of this or any other table has the same number. 0 if unfilled.
  std::uint64_t revision() const { return sharedRevision ? *sharedRevision : 0; }

 private:
  std::shared_ptr<std::uint64_t> sharedRevision;  ///< shared like the nodes, which any copy can refill
};

}  // namespace tonvella
