/*
 * Gives tests project data, captured output, scratch folders and a simulated full disk. The last
 * two tie their effect to an object's lifetime: the constructor sets it up and the destructor
 * undoes it.
 */
#include "support/testing.h"

#include <algorithm>
#include <csignal>
#include <random>

#include <sys/resource.h>

#include "tonvella/core/files.h"

namespace tonvella::test {
namespace {

namespace fs = std::filesystem;

std::size_t exchangeFileSizeLimit(std::size_t bytes) {
  rlimit limit{};
  getrlimit(RLIMIT_FSIZE, &limit);
  // Only the soft limit changes; the hard one stays, so an unprivileged process can raise the soft
  // limit again afterwards.
  const std::size_t previous = std::exchange(limit.rlim_cur, bytes);
  setrlimit(RLIMIT_FSIZE, &limit);
  return previous;
}

}  // namespace

Json projectJson(const std::string& name) { return Json::parse(readFile(fs::path(TONVELLA_PROJECT) / name)); }

const Json& referenceColours() {
  static const Json reference = projectJson("test/data/reference-colours.json");
  return reference;
}

std::string printedBy(const std::function<void()>& action) {
  testing::internal::CaptureStdout();
  try {
    action();
  } catch (...) {
    // Ends the capture before rethrowing, since GoogleTest allows just one stdout capture at a
    // time.
    testing::internal::GetCapturedStdout();
    throw;
  }
  return testing::internal::GetCapturedStdout();
}

TemporaryFolder::TemporaryFolder()
    : path(fs::temp_directory_path() / ("tonvella-test-" + std::to_string(std::random_device{}()))) {
  fs::create_directory(path);
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ignored;
  // The error_code overload reports failures without throwing filesystem_error out of the
  // destructor.
  fs::remove_all(path, ignored);
}

std::string TemporaryFolder::operator/(const std::string& name) const { return pathToUtf8(path / pathFromUtf8(name)); }

std::vector<std::string> TemporaryFolder::names() const {
  std::vector<std::string> result;
  for (const auto& entry : fs::directory_iterator(path)) result.push_back(pathToUtf8(entry.path().filename()));
  // Directory iteration order is unspecified.
  std::sort(result.begin(), result.end());
  return result;
}

FullDisk::FullDisk(std::size_t bytesPerFile) : previousLimit(exchangeFileSizeLimit(bytesPerFile)) {
  // By default SIGXFSZ kills the process; ignored, an oversized write fails with EFBIG instead.
  std::signal(SIGXFSZ, SIG_IGN);
}

FullDisk::~FullDisk() { exchangeFileSizeLimit(previousLimit); }

}  // namespace tonvella::test
