/*
 * Changes a picture's settings by building an ImageProcessor from the stored JSON, letting a
 * callback alter it and storing what it serializes to. Flips, turns and applied settings reach
 * changeSettings through updateProcessor. useProcessor instead runs its job without the lock, and
 * stores the outcome only if nothing changed meanwhile. renderImage takes the settings as they are
 * and stores none. Work that needs a GLRenderer goes through HeadlessRenderQueue, edits and
 * thumbnails each under their own priority.
 */
#include <opencv2/imgproc.hpp>

#include "tonvella/imageio/resize.h"
#include "tonvella/pipeline/image_processor.h"
#include "tonvella/render/render_queue.h"
#include "tonvella/storage/process_file.h"

namespace tonvella::storage {
namespace {

void editOnRenderThread(ImageProcessor& processor, const ProcessFile::RenderEdit& edit) {
  HeadlessRenderQueue::access(render_priority::edit)([&](GLRenderer& renderer) { edit(processor, renderer); });
}

void adjustAutomatically(ImageProcessor& processor, GLRenderer& renderer) {
  if (processor.runAutoAdjust(renderer)) processor.commitAutoAdjustments();
}

}  // namespace

void ProcessFile::updateProcessor(const Edit& edit, Saving saving) {
  const auto change = [&](const Json& stored) {
    ImageProcessor processor(stored);
    edit(processor);
    return processor.toJson();
  };
  changeSettings(change, saving);
}

void ProcessFile::updateProcessorWithRenderer(const RenderEdit& edit, Saving saving) {
  updateProcessor([&](ImageProcessor& processor) { editOnRenderThread(processor, edit); }, saving);
}

void ProcessFile::useProcessor(const Edit& job) {
  load();
  std::unique_lock lock(saveLock);
  const std::uint64_t revisionUsed = revision;
  const Json stored = getProcessorProperties();
  lock.unlock();

  ImageProcessor processor(stored);
  job(processor);

  lock.lock();
  // If the revision was 7 when the settings were copied and is 8 now, the job's result is dropped,
  // as storing it would undo the newer change. The lock is held again so that nothing that takes
  // it can come between check and store.
  if (revision == revisionUsed && state == State::attached) storeProperties(processor.toJson(), Saving::later);
}

void ProcessFile::applySettings(const Json& settings, bool autoAdjust, Saving saving) {
  const auto edit = [&](ImageProcessor& processor) {
    // An image that is missing has no orientation to give, and no adjustments to commit.
    if (const Image preview = autoAdjust ? getInputImage(0) : Image(); !preview.mat.empty()) {
      processor.setInputImage(preview);
    }
    // A copy, because restoreShown fills in parts from the stored settings in place.
    Json given = settings;
    UnknownParts::restoreShown(given, getProcessorProperties());
    processor.fromJson(given);
    // Comes after fromJson, so that the adjustment starts from the given settings and isn't
    // overwritten by them.
    if (autoAdjust) editOnRenderThread(processor, adjustAutomatically);
  };
  updateProcessor(edit, saving);
}

void ProcessFile::changeOrientation(void (ImageProcessor::*operation)(), Saving saving) {
  const auto edit = [&](ImageProcessor& processor) {
    // The turn or flip has to start from the orientation of the input. Without an input it is
    // applied to the stored settings alone.
    if (const auto input = getInput(0)) processor.adoptOrientation(input->format.orientation);
    (processor.*operation)();
  };
  updateProcessor(edit, saving);
}

void ProcessFile::flipHorizontally(Saving saving) { changeOrientation(&ImageProcessor::flipHorizontally, saving); }

void ProcessFile::rotateClockwise(Saving saving) { changeOrientation(&ImageProcessor::rotateClockwise, saving); }

void ProcessFile::rotateCounterClockwise(Saving saving) {
  changeOrientation(&ImageProcessor::rotateCounterClockwise, saving);
}

Image ProcessFile::renderImage(int longSide) {
  ImageProcessor processor(getProcessorProperties());
  const Image preview = getInputImage(0);
  printLine("Input image ", preview.mat.size());
  if (preview.mat.empty()) return {};
  processor.setInputImage(preview);

  // A crop needs that much more of the preview to fill the same size.
  const cv::Rect2d crop = processor.getOutputRect();
  const double previewLong = std::max(preview.mat.cols, preview.mat.rows);
  // With a longSide of 256, a preview of 1024 and a crop of 512, the ratio is 0.5 and 512 pixels
  // are needed. A crop larger than the preview counts as 1.0. An empty crop gives no finite
  // number, which fails the test below and leaves the preview at full size.
  const double needed = longSide / std::min(std::max(crop.width, crop.height) / previewLong, 1.0);
  if (needed >= 1 && needed < previewLong) {
    processor.setInputImage(resizeToLongSide(preview, static_cast<int>(needed), cv::INTER_LANCZOS4));
  }

  Image result;
  const RenderAccess access = HeadlessRenderQueue::access(render_priority::thumbnail);
  access([&](GLRenderer& renderer) { result = processor.render(renderer, ColorSpace::sRGB, thumbnailLongSide); });
  return result;
}

}  // namespace tonvella::storage
