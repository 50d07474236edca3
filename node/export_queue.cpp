#include "export_queue.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "tonvella/core/files.h"
#include "tonvella/imageio/image_loader.h"
#include "tonvella/pipeline/image_processor.h"
#include "tonvella/render/render_queue.h"

namespace tonvella::node {
namespace {

/// One renders, one is ready to, and one decodes. More would only hold more pictures.
constexpr std::size_t maxRunning = 3;

struct Job : Export {
  explicit Job(Export request) : Export(std::move(request)) {}

  std::atomic<bool> abandoned = false;
};

std::mutex queueMutex;
std::deque<std::shared_ptr<Job>> waiting;
std::map<std::shared_ptr<Job>, std::function<void()>> running;  ///< with what cancels the load

bool exportRenderJob(const Job& job, const Image& image, ImageProcessor& processor, GLRenderer& renderer) {
  if (job.abandoned) return false;
  processor.setInputImage(image);
  printLine("Rendering to image file");
  return processor.renderToFile(renderer, job.outputPath, ColorSpace::sRGB, job.bitDepth);
}

bool onExportImageLoaded(const Job& job, const Image& image) {
  printLine("LOADED");
  if (image.mat.empty()) {
    printLine("Error, unable to load image from", job.inputName);
    return false;
  }
  bool written = false;
  try {
    job.file->useProcessor([&](ImageProcessor& processor) {
      if (job.file->getInputFilename(0) != job.inputName) throw std::runtime_error("Its process file is gone");
      const auto render = [&](GLRenderer& renderer) { written = exportRenderJob(job, image, processor, renderer); };
      HeadlessRenderQueue::instance()->enqueue(render, 0).get();
    });
  } catch (...) {
    printLine("Error exporting ", job.inputName, ": ", currentExceptionMessage());
  }
  return written;
}

/// glibc keeps freed blocks of a tile's size for the thread that had them, which over a few exports comes to 300 MiB.
void returnFreedMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

void startWaiting();

void finish(const std::shared_ptr<Job>& job, Image image) {
  const bool written = onExportImageLoaded(*job, image);
  image = {};  // before the next decode begins
  returnFreedMemory();
  job->answer(written);
  const std::lock_guard lock(queueMutex);
  running.erase(job);
  startWaiting();
}

/// With the mutex held.
void startWaiting() {
  while (!waiting.empty() && running.size() < maxRunning) {
    const std::shared_ptr<Job> job = waiting.front();
    waiting.pop_front();
    try {
      const std::string source = pathToUtf8(job->file->getInputPath(job->inputName));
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
