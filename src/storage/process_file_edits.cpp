#include <opencv2/imgproc.hpp>

#include "tonvella/imageio/resize.h"
#include "tonvella/pipeline/image_processor.h"
#include "tonvella/render/render_queue.h"
#include "tonvella/storage/process_file.h"

namespace tonvella::storage {
namespace {

constexpr int editPriority = 0;
/// Somebody is looking at the place where a thumbnail is missing.
constexpr int thumbnailPriority = 1;

void runOnRenderThread(const RenderJob& job, int priority) {
  const std::shared_ptr<HeadlessRenderQueue> queue = HeadlessRenderQueue::instance();
  queue->enqueue(job, priority).get();
}

}  // namespace

/// A processor with the file's settings as they were at one moment, and the way back for what is done to it.
class ProcessFile::Draft {
 public:
  ImageProcessor processor;

  explicit Draft(ProcessFile& file) : file(file) {
    Json settings;
    {
      const std::shared_lock lock(file.propertiesLock);
      settings = file.processorProperties;
      revision = file.revision;
    }
    processor.fromJson(settings);
    if (processor.processWasRefused()) refusedProcess = settings["process"];
  }

  void store() const {
    Json settings = result();
    const std::lock_guard lock(file.propertiesLock);
    file.storeProperties(std::move(settings));
  }

  void storeUnlessOvertaken() const {
    Json settings = result();
    const std::lock_guard lock(file.propertiesLock);
    if (file.revision == revision && file.state == State::attached) file.storeProperties(std::move(settings));
  }

 private:
  /// A process that only a later version understands is somebody's work, and stays until an edit names another.
  Json result() const {
    Json settings = processor.toJson();
    if (!refusedProcess.is_null() && processor.processWasRefused()) settings["process"] = refusedProcess;
    return settings;
  }

  ProcessFile& file;
  std::uint64_t revision = 0;
  Json refusedProcess;
};

void ProcessFile::updateProcessor(const Edit& edit) {
  const std::lock_guard lock(editLock);
  requireWritable();
  Draft draft(*this);
  edit(draft.processor);
  draft.store();
}

void ProcessFile::updateProcessorWithRenderer(const RenderEdit& edit) {
  updateProcessor([&](ImageProcessor& processor) {
    runOnRenderThread([&](GLRenderer& renderer) { edit(processor, renderer); }, editPriority);
  });
}

void ProcessFile::useProcessorWithRenderer(const RenderEdit& job) {
  const auto run = [&](GLRenderer& renderer) {
    Draft draft(*this);
    job(draft.processor, renderer);
    draft.storeUnlessOvertaken();
  };
  runOnRenderThread(run, editPriority);
}

void ProcessFile::applySettings(const Json& settings, bool autoAdjust) {
  if (!autoAdjust) return updateProcessor([&](ImageProcessor& processor) { processor.fromJson(settings); });

  const Image preview = getInputImage(0);
  updateProcessorWithRenderer([&](ImageProcessor& processor, GLRenderer& renderer) {
    // An image that is missing has no orientation to give, and no adjustments to commit.
    if (!preview.mat.empty()) processor.setInputImage(preview);
    processor.fromJson(settings);
    if (processor.runAutoAdjust(renderer)) processor.commitAutoAdjustments();
  });
}

void ProcessFile::changeOrientation(void (ImageProcessor::*operation)()) {
  updateProcessor([&](ImageProcessor& processor) {
    if (const std::optional<ProcessFileInput> input = getInput(0))
      processor.adoptOrientation(input->format.orientation);
    (processor.*operation)();
  });
}

void ProcessFile::flipHorizontally() { changeOrientation(&ImageProcessor::flipHorizontally); }

void ProcessFile::rotateClockwise() { changeOrientation(&ImageProcessor::rotateClockwise); }

void ProcessFile::rotateCounterClockwise() { changeOrientation(&ImageProcessor::rotateCounterClockwise); }

Image ProcessFile::renderImage(int longSide) {
  ImageProcessor processor;
  processor.fromJson(getProcessorProperties());
  const Image preview = getInputImage(0);
  printLine("Input image ", preview.mat.size());
  if (preview.mat.empty()) return {};
  processor.setInputImage(preview);

  // A crop needs that much more of the preview to fill the same size.
  const cv::Rect2d crop = processor.getOutputRect();
  const double previewLong = std::max(preview.mat.cols, preview.mat.rows);
  const double needed = longSide / std::min(std::max(crop.width, crop.height) / previewLong, 1.0);
  if (needed >= 1 && needed < previewLong) {
    processor.setInputImage(resizeToLongSide(preview, static_cast<int>(needed), cv::INTER_LANCZOS4));
  }

  Image result;
  runOnRenderThread([&](GLRenderer& gl) { result = processor.render(gl, ColorSpace::sRGB, thumbnailLongSide); },
                    thumbnailPriority);
  return result;
}

}  // namespace tonvella::storage
