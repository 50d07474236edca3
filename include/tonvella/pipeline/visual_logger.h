#pragma once

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace tonvella {

/// Where automatic adjustment logs its trials. Empty, as it starts, means nowhere.
std::string visualLogFolder();
void setVisualLogFolder(const std::string& folder);

/// An HTML page of text and pictures for a developer to look at. Any thread may add to it.
class VisualLogger {
 public:
  /// Starts the page, named after the log and the time, and a folder for its pictures. Throws if that can't be made.
  VisualLogger(const std::string& folder, const std::string& name);
  ~VisualLogger();

  void addHeading(const std::string& text);
  void addParagraph(const std::string& text);
  /// One row. The pictures are grey or in BGR order.
  void addImages(const std::vector<cv::Mat>& images, const std::string& caption);
  void addImage(const cv::Mat& image, const std::string& caption) { addImages({image}, caption); }

 private:
  const std::filesystem::path logFolder;
  const std::string logName;
  const std::filesystem::path imagesFolder;
  std::ofstream html;
  int imageCounter = 0;
  std::mutex mutex;
};

}  // namespace tonvella
