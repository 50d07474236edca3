#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tonvella/imageio/decoder_threads.h"
#include "tonvella/storage/process_file_format.h"

namespace tonvella::storage {

class ThumbnailDatabase;

/// What thumbnails are made from: a process file developed, a raw file's embedded preview, or the picture itself.
Image loadThumbnailSource(const std::string& path);

/// JPEG thumbnails of sources and process files in four sizes, kept in a SQLite file and served by one worker thread.
class ThumbnailCache {
 public:
  using Bytes = std::vector<std::uint8_t>;
  using Callback = std::function<void(Bytes)>;

  static constexpr int maxLongSide = 1024;
  static constexpr int levelCount = 4;  ///< each half the size of the one before

  /// Returns at once; the worker opens the file. Anything at the path but a thumbnail database of the cache's own, an
  /// empty file or nothing is left as it is, and thumbnails are made without being kept while it is there.
  explicit ThumbnailCache(const std::string& dbPath);
  ~ThumbnailCache();

  /// Paths under the root are stored without it, so that the folder can move and keep its thumbnails.
  void setRootPath(std::string path);

  /// The callback runs once, on the worker, with the stored size nearest to the wanted one; with no bytes if there is
  /// no fresh thumbnail and none can be made. Where the database fails, a thumbnail is made and not kept.
  void getThumbnail(const std::string& path, int longSide, bool regenerate, Callback callback);

  /// Waits for the request that is being served, and ends the worker. The other requests are never answered. A worker
  /// that is stuck in a decoder is left there.
  void stopWorker();

  /// What a thumbnail must carry to be fresh: a process file's edit time, or any other file's last-write time.
  static Timestamp getModificationTime(const std::string& path);

 private:
  struct Tasks;

  void workerLoop();
  ThumbnailDatabase& openDatabase();
  void closeDatabase(bool contentsAtFault);
  Bytes answer(const std::string& source, const std::string& path, int longSide, bool regenerate);
  std::optional<Bytes> answerFromDatabase(const std::string& source, const std::string& key, int longSide,
                                          bool regenerate);
  Bytes unkeptThumbnail(const std::string& path, int longSide);
  std::string relativePath(const std::string& path) const;
  Bytes lookupThumbnail(const std::string& path, const std::string& key, int longSide, bool regenerate);
  bool regenerateThumbnail(const std::string& path, const std::string& key);

  const std::string dbPath;
  std::unique_ptr<ThumbnailDatabase> database;  ///< the worker's alone, like the flag below
  bool damaged = false;                         ///< what the file holds failed us: make it anew before opening it

  mutable std::mutex rootMutex;
  std::string rootPath;

  const std::unique_ptr<Tasks> tasks;
  std::atomic<bool> stop = false;
  std::once_flag joined;
  DecoderThread worker;
};

}  // namespace tonvella::storage
