#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "tonvella/core/signal.h"
#include "tonvella/storage/process_file_format.h"

namespace tonvella {
class GLRenderer;
class ImageProcessor;
}  // namespace tonvella

namespace tonvella::storage {

/// A photographer's work on one picture: its settings, and its sources with their previews.
///
/// Any thread but the render thread may use it. Edits run one at a time and change the object only; `save` writes it.
/// It never replaces a file that it hasn't read, nor brings back one that it removed: edits and saves throw instead.
///
/// Lock order: edit, inputs, save, properties, and after those the directory's locks.
class ProcessFile final : public Serializable {
 public:
  using Edit = std::function<void(ImageProcessor&)>;
  using RenderEdit = std::function<void(ImageProcessor&, GLRenderer&)>;

  static constexpr int thumbnailLongSide = 1080;

  /// The settings changed. Slots run under the properties lock, so they may ask for the name and edit time only.
  Signal<ProcessFile*> onChange;

  /// The one live object for a path; `load` it before use.
  static std::shared_ptr<ProcessFile> at(const std::filesystem::path& path);
  /// Disowns the live object for a path, if there is one: it won't write again, and `at` makes a new one.
  static void retire(const std::filesystem::path& path);

  /// New and empty; nothing is read.
  explicit ProcessFile(const std::string& path);

  std::string className() const override { return "ProcessFile"; }
  Json toJson() const override;
  bool fromJson(const Json& properties) override;

  /// Reads the file, unless the object holds it already. A failure leaves it as it was, to be tried again next time.
  void load();
  /// All-or-nothing; a failure throws.
  void save() { saveTo(path); }
  void saveTo(const std::filesystem::path& target);
  /// Deletes the file; false if there was none. Throws, with nothing changed, if it can't be deleted.
  bool remove(bool alsoInput);

  std::string getFilename() const;
  Timestamp getCreateTime() const;
  Timestamp getEditTime() const { return editTime; }
  std::vector<std::string> getInputFilenames() const;
  /// Empty if there is no such input.
  std::string getInputFilename(std::size_t index) const;
  /// Throws `std::invalid_argument` for a name that would lead out of the folder.
  std::filesystem::path getInputPath(const std::string& filename) const;

  /// Null until there are any.
  Json getProcessorProperties() const;
  void setProcessorProperties(const Json& properties);

  /// Edits the settings through a temporary processor.
  void updateProcessor(const Edit& edit);
  /// The same on the render thread; returns when it is done.
  void updateProcessorWithRenderer(const RenderEdit& edit);
  /// For long work that is no edit, such as an export. Edits go on meanwhile, and the job sees those made before it
  /// starts; what it does to its processor is stored only if none came after.
  void useProcessorWithRenderer(const RenderEdit& job);

  /// Lays the settings over the stored ones, and optionally adjusts the result on the preview.
  void applySettings(const Json& settings, bool autoAdjust);
  void flipHorizontally();
  void rotateClockwise();
  void rotateCounterClockwise();

  /// Replaces the input at the index, or appends one if there is none there. Answers the last index, or −1 if the
  /// file can't be loaded.
  int addInputFile(const std::string& filename, const ImageFormat* formatOverride, int index);
  int addInputImage(const std::string& filename, const Image& image, const std::string& contentHash,
                    const ImageFormat* formatOverride, int index);

  /// The input's preview; empty if it can't be decoded. One of an older kind is made anew from the source, and saved.
  Image getInputImage(std::size_t index);
  /// The first preview, developed to sRGB at about that size, or at its own for 0. Never enlarged, and never
  /// longer than `thumbnailLongSide`, however far the crop reaches beyond the picture.
  Image renderImage(int longSide);

 private:
  enum class State {
    detached,  ///< nothing on disk is known to be in this object
    attached,  ///< it has read or written its file
    retired,
  };

  class Draft;

  void requireWritable() const;
  void storeProperties(Json properties);
  void changeOrientation(void (ImageProcessor::*operation)());
  std::optional<ProcessFileInput> getInput(std::size_t index) const;
  std::size_t storeInput(ProcessFileInput input, std::size_t index);
  bool loadSource(const std::string& filename, Image& image) const;
  Image upgradeThumbnail(ProcessFileInput input, std::size_t index);

  const std::filesystem::path path;

  std::mutex editLock;  ///< held by the caller for a whole edit; never taken on the render thread

  std::mutex inputsLock;
  std::map<std::size_t, Image> thumbnailImages;

  std::mutex saveLock;  ///< held to read, write or delete the file, and to change `state`
  std::atomic<State> state = State::detached;

  mutable std::shared_timed_mutex propertiesLock;
  std::string uuid;
  Timestamp createTime;
  std::atomic<Timestamp> editTime;
  std::vector<ProcessFileInput> inputs;
  std::atomic<bool> inputsRefused = false;
  Json processorProperties;
  std::uint64_t revision = 0;  ///< counts changes of the settings
};

}  // namespace tonvella::storage
