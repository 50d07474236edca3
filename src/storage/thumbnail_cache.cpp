#include "tonvella/storage/thumbnail_cache.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include <concurrentqueue/concurrentqueue.h>
#include <opencv2/imgproc.hpp>

#include "thumbnail_database.h"
#include "tonvella/core/files.h"
#include "tonvella/core/image_ops.h"
#include "tonvella/imageio/image_loader.h"
#include "tonvella/imageio/image_writer.h"
#include "tonvella/imageio/raw_loader.h"
#include "tonvella/imageio/resize.h"
#include "tonvella/storage/process_file_directory.h"

namespace tonvella::storage {
namespace {

constexpr std::chrono::milliseconds pollInterval{16};

Image loadRawPreview(const std::string& path) {
  RawLoader loader(path, true, true);
  if (Image preview = loader.loadThumbnail(ThumbnailCache::maxLongSide); !preview.mat.empty()) return preview;
  printLine("Unable to get thumbnail from raw file, processing full raw");
  loader.decode();
  return loader.image;
}

/// A raw or OpenEXR picture is linear, in primaries of its own, and lies as the sensor did.
Image viewable(const Image& source) {
  if (source.format.colorSpace != ColorSpace::RAW) return source;
  const Image encoded = linearImageToSRGB(source);
  return {turnedUpright(encoded.mat, source.format.orientation), encoded.format};
}

std::vector<ThumbnailDatabase::Level> encodeLevels(const Image& image) {
  std::vector<ThumbnailDatabase::Level> levels;
  for (int level = 0; level < ThumbnailCache::levelCount; ++level) {
    const Image resized = viewable(resizeToLongSide(image, ThumbnailCache::maxLongSide >> level, cv::INTER_AREA));
    levels.push_back({resized.mat.size(), encodeImage(resized, ImageFileFormat::jpeg, EXRMode::lumaChroma)});
  }
  return levels;
}

void printFailure() { printLine("Thumbnail cache error: ", currentExceptionMessage()); }

/// The size that the database would answer with.
ThumbnailCache::Bytes nearestLevel(std::vector<ThumbnailDatabase::Level> levels, int longSide) {
  const auto distance = [longSide](const ThumbnailDatabase::Level& level) {
    return std::abs(std::max(level.size.width, level.size.height) - longSide);
  };
  return std::move(std::ranges::min(levels, {}, distance).jpeg);
}

}  // namespace

Image loadThumbnailSource(const std::string& path) {
  if (isProcessFile(pathFromUtf8(path))) return ProcessFileDirectory::getProcessFileAtPath(path)->renderImage(0);
  if (getImageTypeForPath(path) == ImageFileFormat::raw) return loadRawPreview(path);
  printLine("Loading source image...");
  Image image;
  loadImage(path, image, false, ThumbnailCache::maxLongSide);
  return image;
}

struct ThumbnailCache::Tasks : moodycamel::ConcurrentQueue<std::function<void()>> {
  Tasks() : ConcurrentQueue(1024) {}
};

ThumbnailCache::ThumbnailCache(const std::string& dbPath)
    : dbPath(dbPath == ":memory:" ? dbPath : anchoredPath(dbPath)), tasks(std::make_unique<Tasks>()) {
  tasks->enqueue([this] { openDatabase(); });
  worker = DecoderThread([this] { workerLoop(); });
}

ThumbnailCache::~ThumbnailCache() { stopWorker(); }

void ThumbnailCache::stopWorker() {
  stop = true;
  std::call_once(joined, [this] {
    if (worker.join()) return;
    printLine("Warning, leaving the thumbnail worker stuck in a decoder");
    // It may be stuck inside SQLite, which holds the connection's mutex: closing the file would wait for it for ever.
    static_cast<void>(database.release());
  });
}

void ThumbnailCache::workerLoop() {
  while (!stop) {
    std::function<void()> task;
    if (!tasks->try_dequeue(task)) {
      std::this_thread::sleep_for(pollInterval);
      continue;
    }
    try {
      task();
    } catch (...) {
      printFailure();
    }
  }
}

/// A file that couldn't be opened, because another program had it locked perhaps, is tried again for each request. So
/// is one that was deleted, or had another put in its place: what is at the path now is opened, if it is ours.
ThumbnailDatabase& ThumbnailCache::openDatabase() {
  if (database && database->hasMoved()) database.reset();
  if (!database) {
    if (std::exchange(damaged, false)) ThumbnailDatabase::makeAnew(dbPath);
    database = ThumbnailDatabase::open(dbPath);
  }
  return *database;
}

/// The file is looked at again before it is used next. A cache is only a cache: one whose contents are at fault, as
/// when it was cut short while open or refuses our rows, is made anew, unless what is there by then isn't ours.
void ThumbnailCache::closeDatabase(bool contentsAtFault) {
  database.reset();
  damaged = contentsAtFault;
}

void ThumbnailCache::setRootPath(std::string path) {
  constexpr auto separator = static_cast<char>(std::filesystem::path::preferred_separator);
  if (!path.empty() && path.back() != separator) path += separator;
  const std::lock_guard lock(rootMutex);
  rootPath = std::move(path);
}

std::string ThumbnailCache::relativePath(const std::string& path) const {
  const std::lock_guard lock(rootMutex);
  return path.starts_with(rootPath) ? path.substr(rootPath.size()) : path;
}

Timestamp ThumbnailCache::getModificationTime(const std::string& path) {
  if (isProcessFile(pathFromUtf8(path))) return ProcessFileDirectory::getProcessFileAtPath(path)->getEditTime();
  return lastWriteTime(pathFromUtf8(path)).count();
}

void ThumbnailCache::getThumbnail(const std::string& path, int longSide, bool regenerate, Callback callback) {
  const auto serve = [this, path, source = anchoredPath(path), longSide, regenerate, callback = std::move(callback)] {
    callback(answer(source, path, longSide, regenerate));
  };
  if (!tasks->enqueue(serve)) throw std::bad_alloc();
}

/// A cache that can't be used, as where a folder stands in the file's place, costs the thumbnail's keeping, never the
/// thumbnail: it is made, and made again on the next request, until the file can be used again.
ThumbnailCache::Bytes ThumbnailCache::answer(const std::string& source, const std::string& path, int longSide,
                                             bool regenerate) {
  try {
    if (std::optional<Bytes> kept = answerFromDatabase(source, relativePath(path), longSide, regenerate)) {
      return std::move(*kept);
    }
    return regenerate ? unkeptThumbnail(source, longSide) : Bytes();
  } catch (...) {
    printFailure();
    return {};
  }
}

/// Nothing where the database fails. A file found damaged is made anew and asked once more, so that the request that
/// found it is answered from it too.
std::optional<ThumbnailCache::Bytes> ThumbnailCache::answerFromDatabase(const std::string& source,
                                                                        const std::string& key, int longSide,
                                                                        bool regenerate) {
  for (int attempt = 0;; ++attempt) {
    try {
      return lookupThumbnail(source, key, longSide, regenerate);
    } catch (const SQLite::Exception& failure) {
      closeDatabase(ThumbnailDatabase::isDamage(failure));
      if (!damaged || attempt > 0) {
        printLine("Thumbnail cache error, thumbnails are made without being kept: ", failure.what());
        return {};
      }
      printFailure();
    }
  }
}

ThumbnailCache::Bytes ThumbnailCache::unkeptThumbnail(const std::string& path, int longSide) {
  const Image image = loadThumbnailSource(path);
  return image.mat.empty() ? Bytes() : nearestLevel(encodeLevels(image), longSide);
}

ThumbnailCache::Bytes ThumbnailCache::lookupThumbnail(const std::string& path, const std::string& key, int longSide,
                                                      bool regenerate) {
  std::optional<ThumbnailDatabase::Row> row = openDatabase().nearest(key, longSide);
  if (!row) {
    printLine("Thumbnail cache miss, no existing thumbnail for path ", key, " of size ", longSide, ".");
  } else if (const Timestamp current = getModificationTime(path); row->modified != current) {
    printLine("Thumbnail cache miss for path ", key, ", stored timestamp of ", row->modified, " != modified time of ",
              current, ".");
    row.reset();
  }

  // What has just been made is the answer even if an edit has overtaken it: the next request will see that.
  if (!row && regenerate && regenerateThumbnail(path, key)) row = database->nearest(key, longSide);
  if (!row) {
    printLine("Thumbnail cache miss, failed to regenerate thumbnail for path ", key, ".");
    return {};
  }
  printLine("Thumbnail cache found thumbnail of size ", row->longSide, " when searching for long side length of ",
            longSide, ", stored timestamp of ", row->modified, " == modified time of ", row->modified, ".");
  return std::move(row->jpeg);
}

/// All in one task, so that the worker holds one full-size picture however many requests are waiting. The old rows stay
/// until there are new ones, or another cache on the file could find none where it has just stored its own.
bool ThumbnailCache::regenerateThumbnail(const std::string& path, const std::string& key) {
  const Timestamp modified = getModificationTime(path);  // first, so that an edit made from here on makes it stale
  const Image image = loadThumbnailSource(path);
  if (image.mat.empty()) {
    database->deleteThumbnails(key);
    return false;
  }
  database->insertThumbnails(key, modified, encodeLevels(image));
  return true;
}

}  // namespace tonvella::storage
