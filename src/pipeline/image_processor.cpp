/*
 * Keeps a picture with its crop, input falloff and process, converts these settings to and from
 * JSON, and works out the geometry of the output. Settings that loading did not take in are kept
 * in unknown, which is consulted before edits and when saving. The picture, the crop and the
 * process have a mutex each. Where this code nests them, imageMutex comes before cropMutex and
 * cropMutex before processMutex; another order could deadlock. Automatic adjustment first collects
 * its results beside the process's own values, and a separate commit applies them.
 */
#include "tonvella/pipeline/image_processor.h"

#include <cmath>

#include "tonvella/pipeline/auto_adjuster.h"

namespace tonvella {
namespace {

/// A crop may reach beyond the picture, where the print is grey, but by no more than twice the picture each way: what a
/// file asks for beyond that is no framing, and would only cost memory and time.
constexpr double maxOutputToSourcePixels = 4;

}  // namespace

ImageProcessor::ImageProcessor() { updateProcess(); }

// The delegated constructor has already made a process, so fromJson has one to load into. unknown
// is set last, because it is built from the stored settings and from what loading made of them.
ImageProcessor::ImageProcessor(const Json& stored) : ImageProcessor() {
  fromJson(stored);
  unknown = UnknownParts(stored, loadedSettings());
}

Json ImageProcessor::toJson() const {
  Json settings = loadedSettings();
  unknown.restoreIn(settings);
  return settings;
}

Json ImageProcessor::loadedSettings() const {
  // Both locks are held until the JSON is complete, so the crop and the process in it belong to
  // the same moment.
  const std::lock_guard cropLock(cropMutex);
  const std::shared_lock processLock(processMutex);
  return {{"cropRotate", cropRotate.serialize()},
          {"inputFalloff", inputFalloff.serialize()},
          {"process", process->serialize()}};
}

// A part whose key is missing keeps its present settings, so a JSON with a single part can be
// applied to a running processor.
bool ImageProcessor::fromJson(const Json& settings) {
  if (settings.contains("cropRotate")) {
    {
      // The lock ends before the picture is fetched: getInputImage takes imageMutex, which comes
      // first in the order, and adoptOrientation takes cropMutex itself.
      const std::lock_guard lock(cropMutex);
      cropRotate.deserialize(settings["cropRotate"]);
    }
    if (const Image input = getInputImage(); !input.mat.empty()) adoptOrientation(input.format.orientation);
  }
  if (settings.contains("inputFalloff")) {
    printLine("SETTING INPUT FALLOFF");
    inputFalloff.deserialize(settings["inputFalloff"]);
  }
  if (settings.contains("process")) loadProcess(settings["process"]);
  unknown.giveWayTo(settings, loadedSettings());
  onChange();
  return true;
}

void ImageProcessor::loadProcess(const Json& envelope) {
  // An envelope that names a class may replace the process before its values are loaded. Without a
  // class the values go into the present process.
  if (namesClass(envelope)) {
    processClassName = envelope["class"];
    updateProcess();
  } else {
    if (envelope.contains("class")) printLine("WARNING, invalid process type in", toText(envelope));
    if (envelope.contains("properties")) unknown.requireAccepted("process");
  }
  // Taken only now, because updateProcess locks the same mutex and it can't be locked twice by one
  // thread.
  const std::lock_guard lock(processMutex);
  process->deserialize(envelope);
}

void ImageProcessor::updateProcess() {
  const bool changing = !process || process->className() != processClassName;
  printLine("Updating process: ", processClassName, ", changing? ", changing);
  if (changing) {
    // Made before the lock is taken, so that readers don't wait for it and the old process stays
    // in place if this throws.
    std::shared_ptr<Process> replacement = createProcess(processClassName);
    printLine("Locking process mutex in updateProcess");
    const std::lock_guard lock(processMutex);
    process = std::move(replacement);
    // The name is read back from the new process, so the comparison above finds no change next
    // time, whatever name was asked for.
    processClassName = process->className();
    unknown.forgetInside("/process");
    // The lambda captures this, so the connection must not outlive the processor. The process
    // itself may, since getProcess hands out shares of it.
    processConnection = process->onChange->connect([this] { onChange(); });
    onChange();
  }
  printLine("Finished updating process");
}

// The lock covers the copying of the pointer. The caller's share keeps the process alive if it is
// replaced meanwhile, but doesn't guard its contents.
std::shared_ptr<Process> ImageProcessor::getProcess() const {
  const std::shared_lock lock(processMutex);
  return process;
}

void ImageProcessor::adjustFieldById(FieldId id, double delta) {
  unknown.requireAccepted("process");
  getProcess()->adjustFieldById(id, delta);
}

void ImageProcessor::setInputImage(const Image& input) {
  const std::lock_guard lock(imageMutex);
  image = input;
  adoptOrientation(input.format.orientation);
  // Without a texture to reuse, the next bindSourceTexture uploads the new picture.
  sourceTexture.reset();
  onInputChanged();
}

Image ImageProcessor::getInputImage() const {
  const std::lock_guard lock(imageMutex);
  return image;
}

cv::Size2d ImageProcessor::imageSize() const {
  const std::lock_guard lock(imageMutex);
  return image.mat.size();
}

void ImageProcessor::adoptOrientation(int orientation) {
  const std::lock_guard lock(cropMutex);
  // 0 means that no orientation is set. A crop that already has one keeps it: 6 from the settings
  // stays 6 even if the picture says 3.
  if (cropRotate.orientation != 0 || orientation == 0) return;
  const Json before = cropRotate.serialize();
  cropRotate.orientation = orientation;
  unknown.follow(before, cropRotate.serialize(), "/cropRotate");  // the picture's, not an edit
}

// successors[n] is the orientation that follows n. Entry 0 serves a crop without an orientation,
// and values outside 0 to 8 use it as well.
void ImageProcessor::changeOrientation(const std::array<int, 9>& successors) {
  unknown.requireAccepted("cropRotate");
  {
    const std::lock_guard lock(cropMutex);
    const int orientation = cropRotate.orientation;
    cropRotate.orientation = successors[orientation >= 0 && orientation <= 8 ? orientation : 0];
  }
  onChange();
}

void ImageProcessor::flipHorizontally() { changeOrientation({2, 2, 1, 4, 3, 6, 5, 8, 7}); }

// Four turns lead back to the start: 1, 6, 3, 8, 1. The counter-clockwise table is the inverse for
// 1 to 8, so a change to one needs the matching change in the other.
void ImageProcessor::rotateClockwise() { changeOrientation({6, 6, 7, 8, 5, 2, 3, 4, 1}); }

void ImageProcessor::rotateCounterClockwise() { changeOrientation({8, 8, 5, 6, 7, 4, 1, 2, 3}); }

Transform ImageProcessor::getTransform(bool withGeometry, bool withCropOffset) const {
  // The offset and the size are fetched before the lock, because those calls take the mutexes
  // themselves. The geometry is applied first, then the orientation, then the offset.
  const Transform offset = withCropOffset ? translationTransform(-getOutputRect().tl()) : identityTransform();
  const cv::Size2d size = imageSize();
  const std::lock_guard lock(cropMutex);
  return offset * cropRotate.orientationTransform(size) *
         (withGeometry ? cropRotate.transform(size) : identityTransform());
}

cv::Rect2d ImageProcessor::getOutputRect() const {
  const cv::Size2d size = imageSize();
  const std::lock_guard lock(cropMutex);
  return transformRectBounds(cropRotate.cropRect(size), cropRotate.orientationTransform(size));
}

cv::Size ImageProcessor::getOutputSize() const {
  const cv::Rect2d rect = getOutputRect();
  const cv::Size2d size(std::nearbyint(rect.width), std::nearbyint(rect.height));
  // This test comes first because a NaN area would pass the comparisons below.
  if (!std::isfinite(size.area())) throw std::range_error("The crop is not finite");
  if (size.area() < 1) throw std::range_error("The crop has no pixels");
  // A picture of 24 million pixels allows a crop of up to 96 million. Without a picture the limit
  // is 0, so no crop passes.
  if (size.area() > maxOutputToSourcePixels * imageSize().area()) {
    throw std::range_error("The crop has more than four times the picture's pixels");
  }
  if (size.area() > maxImagePixels) throw std::range_error("The crop has too many pixels");
  return size;
}

bool ImageProcessor::runAutoAdjust(GLRenderer& renderer) {
  unknown.requireAccepted("process");
  const Image input = getInputImage();
  if (input.mat.empty()) return false;

  // This share is used to the end, so the results go to the process that was examined, even if
  // another one takes its place during the search.
  const std::shared_ptr<Process> live = getProcess();
  assignValues(live->autoAdjustments, live->getInitialFieldValues(input.format));
  bool exposure = false;
  bool color = false;
  for (const std::string& name : live->getAutoAdjustFields(input.format)) {
    const FieldId id = live->getFieldDescription(name).id;
    exposure |= id == FieldId::exposure;
    color |= isColorField(id);
  }
  if (!exposure && !color) return true;

  ProcessAutoAdjuster adjuster(*live, renderer, input, getTransform(true, true), getOutputSize());
  bindSourceTexture(renderer);
  // The resets come before the first search, so that exposure is not judged through an old colour
  // setting.
  if (exposure) adjuster.resetToDefault(FieldId::exposure);
  if (color) adjuster.resetToDefault(FieldId::tintOrMagenta);
  if (color) adjuster.resetToDefault(FieldId::tempOrYellow);

  // Filtration changes density and density changes colour, so the two searches take turns.
  for (const SearchMode mode : {SearchMode::approximate, SearchMode::approximate, SearchMode::fineTune}) {
    // The adjuster also keeps each result itself, so the colour search prints with the exposure
    // just found.
    if (exposure) live->autoAdjustments["exposure"] = adjuster.autoExposure(mode);
    if (color) assignValues(live->autoAdjustments, adjuster.autoColor(mode));
  }
  return true;
}

void ImageProcessor::commitAutoAdjustments() {
  {
    // The lock ends before the signals, so that a listener can read the process.
    const std::lock_guard lock(processMutex);
    process->applyAutoAdjustments();
  }
  onChange();
  onAutoAdjusted();
}

}  // namespace tonvella
