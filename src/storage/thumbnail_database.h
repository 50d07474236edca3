#pragma once

#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "tonvella/storage/thumbnail_cache.h"

namespace tonvella::storage {

/// The table behind the thumbnail cache. Every failure throws `SQLite::Exception`.
class ThumbnailDatabase {
 public:
  static constexpr int schemaVersion = 4;

  struct Level {
    cv::Size size;
    ThumbnailCache::Bytes jpeg;
  };

  struct Row {
    Timestamp modified;
    int longSide;
    ThumbnailCache::Bytes jpeg;
  };

  /// Makes the file if there is none, and starts its table anew if that is of an earlier version.
  explicit ThumbnailDatabase(const std::string& path);

  std::optional<Row> nearest(const std::string& key, int longSide);
  /// Replaces all sizes of the key at once.
  void insertThumbnails(const std::string& key, Timestamp modified, const std::vector<Level>& levels);
  void deleteThumbnails(const std::string& key);

 private:
  bool isOutdated();
  void reinitializeDatabase();

  SQLite::Database database;
};

}  // namespace tonvella::storage
