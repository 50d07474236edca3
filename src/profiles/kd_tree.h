#pragma once

#include <cstdint>
#include <span>

#include <nanoflann.hpp>

#include "tonvella/core/matrix3.h"

namespace tonvella {

/// Finds the nearest of some points in three dimensions. They must be finite, and outlive the tree.
class KDTree {
 public:
  explicit KDTree(std::span<const Vector3> points);

  /// The index of the nearest point; 0 if none is at a finite distance. Where thousands are almost equally near, it is
  /// the best that a bounded search finds.
  std::uint32_t nearest(const Vector3& query) const;

 private:
  /// The points, as nanoflann asks for them.
  struct Cloud {
    std::span<const Vector3> points;

    std::size_t kdtree_get_point_count() const { return points.size(); }
    double kdtree_get_pt(std::size_t point, std::size_t axis) const { return points[point][axis]; }
    bool kdtree_get_bbox(const auto& /*box*/) const { return false; }
  };

  Cloud cloud;
  nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, Cloud>, Cloud, 3> index;
};

}  // namespace tonvella
