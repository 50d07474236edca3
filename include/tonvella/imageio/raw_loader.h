#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "tonvella/core/image.h"

class LibRaw;
class LibRaw_abstract_datastream;

namespace tonvella {

class RawFileStream;

/// Decodes one camera raw file into linear 16-bit pixels in the camera's own colour space: demosaiced and
/// black-subtracted, but neither white-balanced nor turned upright.
///
/// A loader belongs to one thread, except for `cancel`. A file that can't be decoded prints why and leaves the pixels
/// empty. So does one that declares more pixels than its bytes could honestly hold, or that has LibRaw ask for far more
/// reading than its size justifies: LibRaw may loop for ever on what a damaged file declares.
class RawLoader {
 public:
  /// The format is known once the loader is constructed, the pixels after `decode`.
  Image image;

  /// Opens and unpacks the file. With `monochromeTiffs`, a TIFF-based file that has one sample a pixel and names no
  /// filter pattern is taken for monochrome. A stop request acts as `cancel`, and can reach a loader that is still
  /// being constructed. If `maxSamples` is positive, a file whose pixels would come out with more samples, channels
  /// counted, is refused before it is unpacked.
  RawLoader(const std::string& path, bool halfSize, bool monochromeTiffs, const std::stop_token& stop = {},
            std::int64_t maxSamples = 0);
  RawLoader(const RawLoader&) = delete;
  RawLoader& operator=(const RawLoader&) = delete;
  ~RawLoader();

  /// Fills the pixels and lets go of the file and its sensor data: it is the last thing that a loader does.
  void decode();

  /// The embedded JPEG preview, upright; empty if there is none, or after `decode`. As for `DecodeOptions`, a large
  /// one may come out reduced.
  Image loadThumbnail(int sufficientLongSide = 0);

  /// Makes the work in progress, and any that follows, fail soon. Never blocks.
  void cancel();

  /// Prints what a LibRaw result code means. True for success and for the two thumbnail warnings.
  static bool checkResult(int code);

 private:
  bool open(const std::filesystem::path& path, std::int64_t maxSamples);
  /// Prints why, if the stream's budget is spent.
  bool overspent();
  void installCallbacks();
  void readTag(int tag, int count, bool bigEndian, LibRaw_abstract_datastream& stream);
  bool unpack();
  void setOutputParameters();
  void describeImage();
  cv::Mat process();

  const bool halfSize;
  bool linearRaw = false;  ///< a DNG that says that it needs no demosaicing
  bool unpackFailed = false;
  cv::Size rawSize;                                     ///< of the decoded image; a forecast until `decode`
  std::optional<std::array<double, 7>> vignetteParams;  ///< of the DNG's radial vignette correction
  std::atomic<bool> cancelled = false;
  std::unique_ptr<RawFileStream> stream;  ///< before LibRaw, which uses it till the end
  const std::unique_ptr<LibRaw> libraw;
  std::stop_callback<std::function<void()>> cancelOnStop;  ///< last, so that it never outlives what `cancel` uses
};

}  // namespace tonvella
