#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tonvella/core/jsonutil.h"

namespace tonvella::test {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::ThrowsMessage;

/// A file of the project, by its path from the top.
Json projectJson(const std::string& name);

/// Outputs and intermediate figures of an independent double-precision model of the five processes.
const Json& referenceColours();

/// What the action prints on standard output.
std::string printedBy(const std::function<void()>& action);

/// Matches a container whose numbers are each within the tolerance of the expected ones.
inline auto AllNear(const std::vector<double>& expected, double tolerance) {
  return testing::Pointwise(testing::DoubleNear(tolerance), expected);
}

template <std::size_t N>
auto AllNear(const std::array<double, N>& expected, double tolerance) {
  return AllNear(std::vector(expected.begin(), expected.end()), tolerance);
}

/// An empty folder that is removed, with all in it, when the test ends.
class TemporaryFolder {
 public:
  TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder();

  /// The UTF-8 path of a name in the folder.
  std::string operator/(const std::string& name) const;
  /// The names in the folder, hidden ones too, sorted.
  std::vector<std::string> names() const;

  const std::filesystem::path path;
};

/// While it lives, no file of this process can grow beyond the given size, as on a disk that is full.
class FullDisk {
 public:
  explicit FullDisk(std::size_t bytesPerFile);
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;
  ~FullDisk();

 private:
  std::size_t previousLimit;
};

}  // namespace tonvella::test
