#include "tonvella/imageio/image_loader.h"

#include <condition_variable>
#include <fstream>
#include <list>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "tonvella/core/diagnostics.h"
#include "tonvella/core/files.h"
#include "tonvella/imageio/decoder_threads.h"
#include "tonvella/imageio/exr.h"
#include "tonvella/imageio/file_types.h"
#include "tonvella/imageio/picture_decoder.h"
#include "tonvella/imageio/raw_loader.h"

namespace tonvella {
namespace {

/// Runs each job on a new thread. A thread that ends joins the one that ended before it, so however many jobs have
/// run, only the last thread waits to be joined.
class LoaderThreads {
 public:
  ~LoaderThreads() { joinAll(); }

  /// The job must not throw.
  void start(std::function<void()> job) {
    Threads added(1);
    const std::lock_guard lock(imageLoaderMutex);
    added.front() = DecoderThread([this, self = added.begin(), job = std::move(job)]() mutable {
      std::exchange(job, nullptr)();  // what the job holds goes while the thread still counts as running
      retire(self);
    });
    running.splice(running.end(), added);
  }

  /// A thread that is stuck in a decoder is left there, and no longer counts: it never comes out to use what it holds.
  void joinAll() {
    constexpr std::chrono::milliseconds pollInterval{50};
    std::unique_lock lock(imageLoaderMutex);
    while (!running.empty()) {
      ended.wait_for(lock, pollInterval);
      std::erase_if(running, [](DecoderThread& thread) { return thread.leaveIfStuck(); });
    }
    // Still under the lock, which no retired thread needs, so that a second waiter can't return before the join.
    if (lastRetired.joinable()) lastRetired.join();
  }

 private:
  using Threads = std::list<DecoderThread>;

  void retire(Threads::iterator self) {
    std::unique_lock lock(imageLoaderMutex);
    DecoderThread predecessor = std::exchange(lastRetired, std::move(*self));
    running.erase(self);
    ended.notify_all();
    lock.unlock();
    if (predecessor.joinable()) predecessor.join();
  }

  std::mutex imageLoaderMutex;  ///< guards the threads' handles; never held while a job runs or for a cancel
  std::condition_variable ended;
  Threads running;
  DecoderThread lastRetired;
};

LoaderThreads& loaderThreads() {
  static LoaderThreads threads;
  return threads;
}

struct LoadOptions {
  bool halfSize = false;
  int sufficientLongSide = 0;
  std::int64_t maxSamples = 0;
  std::stop_token stop{};
  cv::Size* wholeSize = nullptr;  ///< left as it is for a raw file
};

/// `decodePicture` gives three channels, OpenEXR four.
constexpr std::int64_t pictureChannels = 3, exrChannels = 4;

Image readRaw(const std::string& path, const LoadOptions& options) {
  // The mosaics of Fujifilm and Hasselblad may come without a filter pattern in their tags.
  const std::string extension = lowercaseExtension(path);
  const bool monochromeTiffs = extension != ".raf" && extension != ".3fr";

  const std::stop_token& stop = options.stop;
  RawLoader loader(path, options.halfSize, monochromeTiffs, stop, options.maxSamples);
  if (!stop.stop_requested()) loader.decode();
  if (stop.stop_requested() || loader.image.mat.empty()) return {};
  return std::move(loader.image);
}

cv::Mat readPicture(const std::string& path, const LoadOptions& options) {
  std::ifstream file(pathFromUtf8(path), std::ios::binary);
  return decodePicture(
      file, {.sufficientLongSide = options.sufficientLongSide, .maxPixels = options.maxSamples / pictureChannels},
      options.wholeSize);
}

/// Prints the warning and the reason if the reader throws, and gives an empty result.
template <class Reader>
auto orWarn(const char* warning, const Reader& read) -> decltype(read()) {
  try {
    return read();
  } catch (...) {
    printLine("Warning: ", warning, ": ", currentExceptionMessage());
    return {};
  }
}

Image readAs(ImageFileFormat format, const std::string& path, const LoadOptions& options) {
  switch (format) {
    case ImageFileFormat::raw: return orWarn("Got error loading raw file", [&] { return readRaw(path, options); });
    case ImageFileFormat::exr:
      return orWarn("Got OpenEXR error loading file", [&] {
        const DecoderScope decoding;
        return readEXR(
            path, {.sufficientLongSide = options.sufficientLongSide, .maxPixels = options.maxSamples / exrChannels},
            options.wholeSize);
      });
    default:
      return {orWarn("Got error loading file",
                     [&] {
                       const DecoderScope decoding;
                       return readPicture(path, options);
                     }),
              ImageFormat(PixelOrder::bgr)};
  }
}

/// Nothing if there is no file. A folder or a pipe is none: a reader would wait for ever to open the pipe.
std::optional<Image> load(const std::string& path, const LoadOptions& options) {
  return orWarn("Got error loading file", [&]() -> std::optional<Image> {
    const ImageFileFormat format = getImageTypeForPath(path);
    std::error_code ignored;
    if (std::filesystem::is_regular_file(pathFromUtf8(path), ignored)) return readAs(format, path, options);
    printLine("WARNING: No such file at '", path, "'.");
    return {};
  });
}

}  // namespace

bool loadImage(const std::string& path, Image& out, bool halfSize, int sufficientLongSide, cv::Size* wholeSize) {
  cv::Size whole;
  std::optional<Image> image =
      load(path, {.halfSize = halfSize, .sufficientLongSide = sufficientLongSide, .wholeSize = &whole});
  if (!image) return false;
  out = std::move(*image);
  if (wholeSize) *wholeSize = whole.empty() ? out.mat.size() : whole;
  return !out.mat.empty();
}

std::function<void()> loadImageAsync(std::string path, bool halfSize, std::function<void(Image)> callback,
                                     std::int64_t maxSamples) {
  std::stop_source cancellation;
  std::function<void()> cancel = [cancellation]() mutable { cancellation.request_stop(); };
  loaderThreads().start(
      [path = std::move(path), halfSize, callback = std::move(callback), maxSamples, stop = cancellation.get_token()] {
        try {
          callback(load(path, {.halfSize = halfSize, .maxSamples = maxSamples, .stop = stop}).value_or(Image{}));
        } catch (...) {
          printLine("Warning: Got error delivering loaded file: ", currentExceptionMessage());
        }
      });
  return cancel;
}

void waitForImageLoaders() { loaderThreads().joinAll(); }

}  // namespace tonvella
