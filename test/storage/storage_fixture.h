#pragma once

#include <opencv2/imgcodecs.hpp>

#include "support/gpu.h"
#include "tonvella/core/files.h"
#include "tonvella/storage/process_file_directory.h"

namespace tonvella::test {

using namespace std::chrono_literals;
using namespace storage;
namespace fs = std::filesystem;

/// Settings that set one field of whatever process there is.
inline Json withField(const std::string& name, double value) {
  return {{"process", {{"properties", {{name, value}}}}}};
}

inline double fieldOf(const Json& settings, const std::string& name) {
  return settings.at("process").at("properties").at(name);
}

/// Keeps the render thread inside a job until it is released or destroyed.
class BlockedRenderer {
 public:
  BlockedRenderer() {
    job = HeadlessRenderQueue::instance()->enqueue([this](GLRenderer&) { gate.acquire(); }, INT_MAX);
  }
  ~BlockedRenderer() {
    release();
    job.wait();
  }
  void release() { gate.release(); }

 private:
  concurrent::semaphore gate;
  std::future<void> job;
};

/// An open folder on disk.
class FolderTest : public testing::Test {
 protected:
  /// Of one colour, more red than blue.
  void addSource(const std::string& name, cv::Size size = {48, 32}) const {
    cv::imwrite(folder / name, cv::Mat(size, CV_8UC3, cv::Scalar(50, 100, 200)));
  }

  /// Makes a source and its process file, without the GPU.
  std::shared_ptr<ProcessFile> addPicture(const std::string& source, cv::Size size = {48, 32}) const {
    addSource(source, size);
    return directory->getProcessFile(directory->makeProcessFileForSourceFile(source, Json::object(), false, nullptr));
  }

  Json onDisk(const std::string& name) const { return Json::from_cbor(readFile(folder / name)); }
  Json settingsOnDisk(const std::string& name) const { return onDisk(name)["properties"]["processorProperties"]; }
  void writeCbor(const std::string& name, const Json& json) const {
    replaceFile(folder / name, asChars(Json::to_cbor(json)));
  }

  /// The rows as "filename<sourceFilename", sorted.
  std::vector<std::string> listed() const {
    std::vector<std::string> rows;
    for (const DirectoryEntry& row : directory->listFiles()) rows.push_back(row.filename + "<" + row.sourceFilename);
    std::ranges::sort(rows);
    return rows;
  }

  const TemporaryFolder folder;
  std::shared_ptr<ProcessFileDirectory> directory = ProcessFileDirectory::open(pathToUtf8(folder.path), 2);
};

}  // namespace tonvella::test
