#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace tonvella {

/// A run of a file's bytes: where it starts, and how many there are.
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

/// How many of the file's bytes the ranges cover, each counted once, however the ranges overlap or run past the end.
/// This is what a file's blocks of pixels honestly hold: blocks that share their bytes, or claim bytes that aren't
/// there, hold no more for it.
inline std::uint64_t coveredBytes(std::vector<ByteRange> ranges, std::uint64_t fileBytes) {
  std::sort(ranges.begin(), ranges.end(), [](const ByteRange& a, const ByteRange& b) { return a.start < b.start; });
  std::uint64_t covered = 0, reached = 0;
  for (const auto& [start, length] : ranges) {
    const std::uint64_t end = start + std::min(length, fileBytes - std::min(start, fileBytes));
    const std::uint64_t from = std::max(start, reached);
    if (end > from) covered += end - from;
    reached = std::max(reached, end);
  }
  return covered;
}

/// How many bytes a reader that reads each range whole reads, of those that the file holds.
inline std::uint64_t readBytes(const std::vector<ByteRange>& ranges, std::uint64_t fileBytes) {
  std::uint64_t read = 0;
  for (const auto& [start, length] : ranges) read += std::min(length, fileBytes - std::min(start, fileBytes));
  return read;
}

}  // namespace tonvella
