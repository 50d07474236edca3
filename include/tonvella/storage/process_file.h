#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "tonvella/core/files.h"
#include "tonvella/core/signal.h"
#include "tonvella/storage/process_file_format.h"

namespace tonvella {
class GLRenderer;
class ImageProcessor;
}  // namespace tonvella

namespace tonvella::storage {

/// When an edit reaches the disk.
enum class Saving {
  later,  ///< with the next save, unless the file changes on disk first
  now,    ///< before anybody can see it, so that a failed save leaves no trace of it
};

/// A photographer's work on one picture: its settings, and its sources with their previews.
///
/// The disk is right and the object only a copy: an edit starts from the file as it is now, and a save replaces only
/// the very file that was read. If that is gone, reverted or unreadable, edits and saves throw.
///
/// Any thread but the render thread may use it, and edits run one at a time.
/// Lock order: edit, inputs, save, and after those either properties or the directory's locks.
class ProcessFile final : public Serializable {
 public:
  using Edit = std::function<void(ImageProcessor&)>;
  using RenderEdit = std::function<void(ImageProcessor&, GLRenderer&)>;
  /// Null where not known.
  using Sources = std::shared_ptr<const std::vector<std::string>>;

  static constexpr int thumbnailLongSide = 1080;

  /// The settings changed. Slots run under the save lock, so they may use the getters only.
  Signal<ProcessFile*> onChange;

  /// The one live object for a path; `load` it before use.
  static std::shared_ptr<ProcessFile> at(const std::filesystem::path& path);
  /// Disowns the live object for a path, if there is one: it won't write again, and `at` makes a new one.
  static void retire(const std::filesystem::path& path);
  /// The sources that the file at the path (UTF-8) names, none for a damaged one, as the engine last read or wrote
  /// it, by whatever object; nothing if it hasn't, or if the file has since lost that stamp. A roll may hold thousands
  /// of process files, more than stay in memory, and a stat tells whether this still holds.
  static Sources knownSourcesAt(const std::string& path, const FileStamp& stamp);

  /// New and empty; nothing is read. Unless it is loaded, its first save creates the file.
  explicit ProcessFile(const std::string& path);

  std::string className() const override { return contents.className(); }
  Json toJson() const override;
  bool fromJson(const Json& properties) override;

  /// Reads the file, unless it is still the one that the object holds. One that is missing or unreadable reads as
  /// empty.
  void load();
  /// All-or-nothing; a failure throws.
  void save();
  void saveTo(const std::filesystem::path& target);
  /// Saves a copy, unless something has that name already.
  bool saveAsNew(const std::filesystem::path& target, const NamingCheck& check = {}) const;
  /// Deletes the file; false if there was none. Throws, with nothing changed, if it can't be deleted, or if what has
  /// the name is no file (nor a link to one), which the engine can't have made.
  bool remove(bool alsoInput);

  /// Whether, when it was last loaded, it was on disk and named no other sources than this one.
  bool standsFor(const std::string& source) const;
  std::string getFilename() const;
  Timestamp getCreateTime() const;
  Timestamp getEditTime() const;
  std::optional<ProcessFileInput> getInput(std::size_t index) const;
  std::vector<std::string> getInputFilenames() const;
  /// Empty if there is no such input.
  std::string getInputFilename(std::size_t index) const;
  /// Throws `std::invalid_argument` for a name that would lead out of the folder, through a link too.
  std::filesystem::path getInputPath(const std::string& filename) const;

  /// Null until there are any.
  Json getProcessorProperties() const;
  void setProcessorProperties(const Json& properties, Saving saving = Saving::later);

  /// Edits the settings through a temporary processor; once more, if another program saves the file meanwhile.
  void updateProcessor(const Edit& edit, Saving saving = Saving::later);
  /// The same on the render thread; returns when it is done.
  void updateProcessorWithRenderer(const RenderEdit& edit, Saving saving = Saving::later);
  /// For long work that is no edit, such as an export. Edits go on meanwhile, and the job sees those made before it
  /// starts; what it does to its processor is stored only if none came after.
  void useProcessor(const Edit& job);

  /// Lays the settings over the stored ones, and optionally adjusts the result on the preview.
  void applySettings(const Json& settings, bool autoAdjust, Saving saving = Saving::later);
  void flipHorizontally(Saving saving = Saving::later);
  void rotateClockwise(Saving saving = Saving::later);
  void rotateCounterClockwise(Saving saving = Saving::later);

  /// Replaces the input at the index, or appends one if there is none there. Answers the last index, or −1 if the
  /// file can't be loaded.
  int addInputFile(const std::string& filename, const ImageFormat* formatOverride, int index);
  /// `wholeSize` is the source's as it loads for an export, if the image was shrunk; the image's own if empty.
  int addInputImage(const std::string& filename, const Image& image, const std::string& contentHash,
                    const ImageFormat* formatOverride, int index, cv::Size wholeSize = {});

  /// The input's preview; empty if it can't be decoded. One of an older kind is made anew from the source, and saved.
  Image getInputImage(std::size_t index);
  /// The first preview, developed to sRGB at about that size, or at its own for 0. Never enlarged, and never
  /// longer than `thumbnailLongSide`, however far the crop reaches beyond the picture.
  Image renderImage(int longSide);

 private:
  enum class State {
    unsaved,   ///< new, and never loaded
    unread,    ///< its file was missing or unreadable
    attached,  ///< it has read or written its file
    retired,
  };

  bool isCurrent() const;
  std::optional<std::filesystem::path> followedPath() const;
  bool read(ProcessFileContents& found, Json& envelope) const;
  void readIfChanged();
  void requireWritable() const;
  bool write(const ProcessFileContents& next);
  ProcessFileContents snapshot() const;
  void changeSettings(const std::function<Json(const Json&)>& change, Saving saving);
  void prepareEdit();
  bool storeProperties(Json properties, Saving saving);
  void changeOrientation(void (ImageProcessor::*operation)(), Saving saving);
  std::size_t storeInput(ProcessFileInput input, std::size_t index);
  bool loadSource(const std::string& filename, Image& image, cv::Size* wholeSize = nullptr) const;
  Image upgradeThumbnail(ProcessFileInput input, std::size_t index);

  const std::filesystem::path path;

  std::mutex editLock;  ///< held by the caller for a whole edit; never taken on the render thread

  std::mutex inputsLock;
  std::map<std::size_t, Image> thumbnailImages;

  mutable std::mutex saveLock;  ///< held to read, write or delete the file, and to change the settings
  State state = State::unsaved;
  std::optional<FileStamp> stamp;  ///< of the file as it was last read or written
  std::uint64_t revision = 0;      ///< counts changes of the settings

  mutable std::shared_timed_mutex propertiesLock;
  ProcessFileContents contents;
};

}  // namespace tonvella::storage
