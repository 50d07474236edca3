#pragma once

#include <array>
#include <climits>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "tonvella/core/image.h"
#include "tonvella/core/signal.h"
#include "tonvella/core/unknown_parts.h"
#include "tonvella/processes/process.h"
#include "tonvella/profiles/falloff.h"
#include "tonvella/render/crop_rotate.h"
#include "tonvella/render/render_queue.h"

namespace tonvella {

struct Tile;

/// One picture with its settings: process, geometry and falloff. Its JSON is what a process file stores.
///
/// Whatever takes a renderer runs on the render thread. Lock order: image, crop, process. `onChange` and
/// `onInputChanged` may be emitted under a lock, so their slots must not call back.
class ImageProcessor final : public Serializable {
 public:
  Signal<> onChange;
  Signal<> onAutoAdjusted;
  Signal<> onInputChanged;

  /// With the digital process, and no image.
  ImageProcessor();
  /// With a file's settings. What it doesn't know of them, or has to refuse, stays in its JSON until settings give
  /// something in its place; whatever would have to change a refused envelope throws `std::runtime_error`.
  explicit ImageProcessor(const Json& stored);

  std::string className() const override { return "image.Virtual"; }
  Json toJson() const override;
  /// What the settings don't mention stays as it is.
  bool fromJson(const Json& settings) override;

  std::shared_ptr<Process> getProcess() const;
  /// Whether the present process only stands in for a stored one of an unknown class or a later version.
  bool processWasRefused() const { return unknown.refused("process"); }
  /// As `Process::adjustFieldById`.
  void adjustFieldById(FieldId id, double delta);

  /// The crop, being in fractions, holds for an image of any size.
  void setInputImage(const Image& input);
  Image getInputImage() const;

  /// Takes the source's EXIF orientation, unless one has been set already.
  void adoptOrientation(int orientation);
  void flipHorizontally();
  void rotateClockwise();
  void rotateCounterClockwise();

  /// From the image's pixels to the oriented picture's; optionally with perspective and rotation, and to the crop's.
  Transform getTransform(bool withGeometry, bool withCropOffset) const;
  /// The crop, in the oriented picture.
  cv::Rect2d getOutputRect() const;
  /// The crop in whole pixels. Throws `std::range_error` if it isn't finite, has no pixels, or has more than four
  /// times the picture's or 2³⁰.
  cv::Size getOutputSize() const;

  /// Uploads the image, unless the renderer still has it.
  void bindSourceTexture(GLRenderer& renderer);
  /// RGBA half floats. Empty if there is no image, or if the crop lies wholly outside it. A crop that is longer
  /// than the limit is reduced to it, and costs no more than that size does.
  Image render(GLRenderer& renderer, ColorSpace outputColorSpace, int maxLongSide = INT_MAX);
  /// The same as the pixels of a file, from any thread but the render thread, which gets one job for each tile.
  Image renderForFile(const RenderAccess& access, ColorSpace outputColorSpace, int bitDepth);
  /// Has the renderer compile and allocate what a render will need, without looking at a pixel: the image may be a
  /// blank stand-in for one that is still being decoded.
  void warmUp(GLRenderer& renderer);
  /// As `saveImage` writes it; false unless the file was written.
  bool renderToFile(GLRenderer& renderer, const std::string& path, ColorSpace outputColorSpace, int bitDepth);

  /// Searches for exposure and colour balance, and leaves them in the process's `autoAdjustments`. False if there is
  /// no image.
  bool runAutoAdjust(GLRenderer& renderer);
  /// Makes those the values of the process's fields.
  void commitAutoAdjustments();

 private:
  struct Print;
  /// Turns the renderer's RGBA half floats into the pixels of an output.
  using PixelConversion = std::function<cv::Mat(const cv::Mat&)>;

  Json loadedSettings() const;
  void updateProcess();
  void loadProcess(const Json& envelope);
  void changeOrientation(const std::array<int, 9>& successors);
  cv::Size2d imageSize() const;
  void setUpRenderer(const ImageFormat& format, GLRenderer& renderer);
  Print planPrint(GLRenderer& renderer, ColorSpace outputColorSpace, int maxLongSide);
  cv::Mat renderTiles(const RenderAccess& access, ColorSpace outputColorSpace, int maxLongSide,
                      const PixelConversion& convert);
  cv::Mat renderTile(const RenderAccess& access, const Print& print, const Tile& tile);

  mutable std::mutex imageMutex;
  Image image;
  std::weak_ptr<Texture> sourceTexture;

  mutable std::mutex cropMutex;
  CropRotate cropRotate;

  mutable std::shared_timed_mutex processMutex;
  std::shared_ptr<Process> process;
  ScopedConnection processConnection;
  std::string processClassName = "process.Digital";

  profiles::Falloff inputFalloff;
  UnknownParts unknown;
};

}  // namespace tonvella
