#include "export_queue.h"

#include <array>
#include <atomic>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "tonvella/core/files.h"
#include "tonvella/imageio/image_loader.h"
#include "tonvella/imageio/image_writer.h"
#include "tonvella/pipeline/image_processor.h"
#include "tonvella/render/render_queue.h"
#include "tonvella/storage/fs_directory.h"
#include "tonvella/storage/sources.h"

namespace tonvella::node {
namespace {

namespace fs = std::filesystem;

/// One decodes, one renders and one is written. More would only hold more pictures.
constexpr std::size_t maxRunning = 3;

struct Job : Export {
  explicit Job(Export request) : Export(std::move(request)) {}

  std::atomic<bool> abandoned = false;
  std::future<void> warmUp;
};

std::mutex queueMutex;
std::deque<std::shared_ptr<Job>> waiting;
std::map<std::shared_ptr<Job>, std::function<void()>> running;  ///< with what cancels the load

/// Exports that took turns tile by tile would make the renderer change its textures each time.
std::mutex renderTurn;

/// Taken before the render turn is given up, so that of two exports to one file the later settings land last.
std::mutex& writeTurnFor(const std::string& path) {
  static std::array<std::mutex, 16> turns;
  return turns[std::filesystem::hash_value(pathFromUtf8(path).filename()) % turns.size()];
}

/// What the source is likely to decode to, in memory that is never touched. A raw file was recorded at half its size.
Image standInFor(const storage::ProcessFileInput& input) {
  const ImageFileFormat kind = getImageTypeForPath(input.filename);
  const std::int64_t factor = kind == ImageFileFormat::raw ? 2 : 1;
  const cv::Size size = checkedImageSize("image", {factor * input.thumbnail.width, factor * input.thumbnail.height});
  return {cv::Mat(size, kind == ImageFileFormat::jpeg ? CV_8UC3 : CV_16UC3), input.format};
}

/// While the source decodes, mostly on one core. A failure here only costs time, and goes unheard.
void warmUp(const storage::ProcessFile& file) {
  ImageProcessor processor(file.getProcessorProperties());
  processor.setInputImage(standInFor(file.getInput(0).value()));
  HeadlessRenderQueue::access(render_priority::exporting)([&](GLRenderer& renderer) { processor.warmUp(renderer); });
}

/// The folder in which the exported process file names its sources.
fs::path sourcesFolderOf(const Job& job) {
  const fs::path name = pathFromUtf8(job.inputName);
  fs::path folder = job.file->getInputPath(job.inputName);
  for (auto part = name.begin(); part != name.end(); ++part) folder = folder.parent_path();
  return folder;
}

Image exportRenderJob(const Job& job, const Image& source) {
  Image print;
  job.file->useProcessor([&](ImageProcessor& processor) {
    if (job.file->getInputFilename(0) != job.inputName) throw std::runtime_error("Its process file is gone");
    processor.setInputImage(source);
    printLine("Rendering to image file");
    print = processor.renderForFile(HeadlessRenderQueue::access(render_priority::exporting), ColorSpace::sRGB,
                                    job.bitDepth);
  });
  return print;
}

bool onExportImageLoaded(const Job& job, Image image) {
  printLine("LOADED");
  if (image.mat.empty()) {
    printLine("Error, unable to load image from", job.inputName);
    return false;
  }
  try {
    std::unique_lock rendering(renderTurn);
    if (job.abandoned) return false;
    image = exportRenderJob(job, image);
    // A link in the output folder may lead anywhere, and the name is the folder's, so this comes last.
    const fs::path folder = pathFromUtf8(job.outputFolder);
    const std::string outputPath = pathToUtf8(storage::pathInFolder(folder, job.outputName));
    const std::lock_guard writing(writeTurnFor(outputPath));
    rendering.unlock();
    return saveImage(image, outputPath, job.bitDepth,
                     [&] { return storage::refuseToReplaceASource(sourcesFolderOf(job), folder, job.outputName); });
  } catch (...) {
    printLine("Error exporting ", job.inputName, ": ", currentExceptionMessage());
    return false;
  }
}

/// glibc keeps freed blocks of a tile's size for the thread that had them. Getting them back is slow, for edits too, so
/// this is for the end of a batch.
void returnFreedMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

void startWaiting();

void finish(const std::shared_ptr<Job>& job, Image image) {
  if (job->warmUp.valid()) job->warmUp.wait();
  const bool written = onExportImageLoaded(*job, std::move(image));
  job->answer(written);
  std::unique_lock lock(queueMutex);
  running.erase(job);
  startWaiting();
  if (!running.empty()) return;
  lock.unlock();
  returnFreedMemory();
}

/// With the mutex held.
void startWaiting() {
  while (!waiting.empty() && running.size() < maxRunning) {
    const std::shared_ptr<Job> job = waiting.front();
    waiting.pop_front();
    try {
      const std::string source = pathToUtf8(job->file->getInputPath(job->inputName));
      if (running.empty()) job->warmUp = std::async(std::launch::async, warmUp, std::cref(*job->file));
      running[job] = loadImageAsync(source, false, std::bind_front(finish, job));
    } catch (...) {
      printLine("Error, unable to load image from", job->inputName, ": ", currentExceptionMessage());
      job->answer(false);
    }
  }
}

}  // namespace

void enqueueExport(Export job) {
  const std::lock_guard lock(queueMutex);
  waiting.push_back(std::make_shared<Job>(std::move(job)));
  startWaiting();
}

void abandonExports() {
  const std::lock_guard lock(queueMutex);
  for (const auto& job : std::exchange(waiting, {})) job->answer(false);
  for (const auto& [job, cancelLoad] : running) {
    job->abandoned = true;
    cancelLoad();
  }
}

}  // namespace tonvella::node
