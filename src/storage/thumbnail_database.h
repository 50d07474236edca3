#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "tonvella/storage/thumbnail_cache.h"

namespace tonvella::storage {

/// The table behind the thumbnail cache. The file comes with the photos, from anybody: it is opened only where it is a
/// regular file that is ours, and what it serves and how long it takes are bounded. One of ours that is damaged is made
/// anew, for it is only a cache; anything else at the path is somebody's, and stays as it is. Every failure throws
/// `SQLite::Exception`.
///
/// SQLite reads the file and the side files beside it as a decoder reads a picture: what comes with the folder may keep
/// it waiting. The side files are looked at before each use, and what isn't a regular file goes; but a pipe put there
/// between that look and SQLite's own open still keeps the thread there for ever. So each use is a `DecoderScope`,
/// which the wait at the host's exit gives up on.
class ThumbnailDatabase {
 public:
  static constexpr int schemaVersion = 4;
  /// Marks a database as the cache's own, in its header (`PRAGMA application_id`): "TvTh" in ASCII.
  static constexpr std::int32_t applicationId = 0x54765468;
  /// No string or blob that the file serves may be larger: above the largest thumbnail that the cache writes, a
  /// 1024-pixel square of noise at 0.94 MB.
  static constexpr int maxValueBytes = 2 << 20;
  /// Our statements go through the path's index and take a millisecond; one that runs for longer than this is kept
  /// busy by what the file holds.
  static constexpr std::chrono::seconds statementTimeLimit{2};

  struct Level {
    cv::Size size;
    ThumbnailCache::Bytes jpeg;
  };

  struct Row {
    Timestamp modified;
    int longSide;
    ThumbnailCache::Bytes jpeg;
  };

  /// Makes the file if there is none, starts its table anew if that is of an earlier version, and puts an empty
  /// database in the place of one of ours that is damaged. Ours is an empty file, a database that carries our mark, or
  /// one that holds only our table and its indexes (made before the mark, which it is then given). Never through a
  /// symbolic link; the folders above it may be reached through links. ":memory:" is a database of its own, in memory.
  explicit ThumbnailDatabase(const std::string& name);
  /// As the constructor, in a decoder's scope.
  static std::unique_ptr<ThumbnailDatabase> open(const std::string& name);
  ThumbnailDatabase(const ThumbnailDatabase&) = delete;
  ThumbnailDatabase& operator=(const ThumbnailDatabase&) = delete;

  /// The path no longer names the open file: it was deleted, or another one was put in its place.
  bool hasMoved();
  /// Whether the failure comes from what the file holds, not from the moment (a lock, a full disk): such a file is
  /// to be made anew.
  static bool isDamage(const SQLite::Exception& failure);
  /// Puts an empty database at the path in the place of one of ours; throws where what is there isn't ours.
  static void makeAnew(const std::string& path);

  std::optional<Row> nearest(const std::string& key, int longSide);
  /// Replaces all sizes of the key at once.
  void insertThumbnails(const std::string& key, Timestamp modified, const std::vector<Level>& levels);
  void deleteThumbnails(const std::string& key);

 private:
  void prepare();
  /// A folder by the name of a side file throws `SQLITE_CANTOPEN`: the database can't be used while it is there.
  void lookAtSideFiles();
  void storeThumbnails(const std::string& key, Timestamp modified, const std::vector<Level>& levels);
  void startClock();
  bool isOutdated();
  bool holdsOurTable();
  void reinitializeDatabase();

  std::chrono::steady_clock::time_point deadline;  ///< of the statement that runs; read by SQLite's progress handler
  const std::filesystem::path path;
  SQLite::Database database;
};

}  // namespace tonvella::storage
