#include "kd_tree.h"

#include <limits>

namespace tonvella {
namespace {

constexpr std::size_t leafSize = 20;

/// The built-in lights and sensors need fewer than 2000. Points that coincide can't be told apart by any plane, so
/// without a limit a stored profile could make every query visit all of them, and one table take many minutes.
constexpr int maxNodesVisited = 5000;

/// A nanoflann result set for one neighbour, which ends a search that has gone on for too long.
class NearestPoint {
 public:
  std::uint32_t index = 0;

  bool addPoint(double squaredDistance, std::uint32_t candidate) {
    if (squaredDistance < best) {
      best = squaredDistance;
      index = candidate;
    }
    return true;
  }
  /// Asked once at each node. No branch is within a negative distance.
  double worstDist() { return ++nodesVisited <= maxNodesVisited ? best : -1; }
  bool full() const { return true; }

 private:
  double best = std::numeric_limits<double>::max();
  int nodesVisited = 0;
};

}  // namespace

KDTree::KDTree(std::span<const Vector3> points) : cloud{points}, index(3, cloud, {leafSize}) {}

std::uint32_t KDTree::nearest(const Vector3& query) const {
  NearestPoint result;
  index.findNeighbors(result, query.data(), {});
  return result.index;
}

}  // namespace tonvella
