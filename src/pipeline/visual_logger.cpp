/*
 * Writes a debugging log as an HTML page with a folder of TIFF images beside it. The constructor
 * creates the folder and opens the page, the add methods append under the logger's mutex, and the
 * destructor closes the markup. The configured log folder is separate, process-wide state with a
 * mutex of its own.
 */
#include "tonvella/pipeline/visual_logger.h"

#include <chrono>
#include <iomanip>
#include <sstream>

#include <opencv2/imgcodecs.hpp>

#include "tonvella/core/files.h"
#include "tonvella/core/image_ops.h"

namespace tonvella {
namespace {

std::mutex folderMutex;
std::string configuredFolder;

/// UTC, as 09:41:07.2510032.
std::string timeOfDay() {
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
  const auto now = std::chrono::system_clock::now();
  // Taking off the whole days leaves the time since midnight; flooring to ten-millionths of a
  // second gives a fraction of at most seven digits.
  const std::chrono::hh_mm_ss time(std::chrono::floor<Ticks>(now - std::chrono::floor<std::chrono::days>(now)));
  std::ostringstream text;
  // `setw` holds for one output, `setfill` until changed, so 42 ticks print as 0000042.
  text << std::setfill('0') << std::setw(2) << time.hours().count() << ':' << std::setw(2) << time.minutes().count()
       << ':' << std::setw(2) << time.seconds().count() << '.' << std::setw(7) << time.subseconds().count();
  return text.str();
}

}  // namespace

std::string visualLogFolder() {
  const std::lock_guard lock(folderMutex);
  return configuredFolder;
}

void setVisualLogFolder(const std::string& folder) {
  const std::lock_guard lock(folderMutex);
  configuredFolder = folder;
}

// `imagesFolder` is built from the other two, so they must be initialised before it.
VisualLogger::VisualLogger(const std::string& folder, const std::string& name)
    : logFolder(pathFromUtf8(folder)),
      logName((name.empty() ? "debug" : name) + "_" + timeOfDay()),
      imagesFolder(logFolder / pathFromUtf8(logName + "_images")) {
  std::filesystem::create_directories(imagesFolder);
  html.open(logFolder / pathFromUtf8(logName + ".html"));
  html << "<html><body>";
}

VisualLogger::~VisualLogger() { html << "</body></html>"; }

void VisualLogger::addHeading(const std::string& text) {
  const std::lock_guard lock(mutex);
  html << "<h2>" << text << "</h2>";
}

void VisualLogger::addParagraph(const std::string& text) {
  const std::lock_guard lock(mutex);
  html << "<p>" << text << "</p>";
}

void VisualLogger::addImages(const std::vector<cv::Mat>& images, const std::string& caption) {
  const std::lock_guard lock(mutex);
  html << "<div style='display: flex; flex-direction: row; margin: 1em'>";
  for (const cv::Mat& image : images) {
    // An empty image uses up a number too, so the next file's number skips one.
    const std::string file = std::to_string(imageCounter++) + ".tiff";
    if (image.empty()) {
      html << "<div>[Empty Mat]</div>";
      continue;
    }
    const bool isFloat = image.depth() == CV_32F || image.depth() == CV_16F;
    cv::imwrite(pathToUtf8(imagesFolder / file), isFloat ? convertDepth(image, CV_16U) : image);
    // The path is relative to the page, so the log folder can be moved as a whole.
    html << "<img style='margin-right: 1em;' src='" << pathToUtf8(imagesFolder.filename() / file) << "' />";
  }
  html << "<div>" << caption << "</div></div>";
}

}  // namespace tonvella
