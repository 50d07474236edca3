#include "thumbnail_database.h"

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

namespace tonvella::storage {
namespace {

/// Another cache holds the file only while it stores one picture's thumbnails.
constexpr int busyTimeoutInMilliseconds = 5000;

constexpr const char* creationScript = R"(
CREATE TABLE output_thumbnails (
  id INTEGER NOT NULL PRIMARY KEY,
  path TEXT NOT NULL,
  modified INTEGER NOT NULL,
  width INTEGER NOT NULL,
  height INTEGER NOT NULL,
  shortside_length INTEGER GENERATED ALWAYS AS (min(width, height)) STORED,
  longside_length INTEGER GENERATED ALWAYS AS (max(width, height)) STORED,
  mimetype TEXT NOT NULL,
  thumbnail BLOB NOT NULL
);
CREATE INDEX idx_path ON output_thumbnails(path);
CREATE INDEX idx_path_longside ON output_thumbnails(path, longside_length);
CREATE INDEX idx_path_shortside ON output_thumbnails(path, shortside_length);
)";

}  // namespace

ThumbnailDatabase::ThumbnailDatabase(const std::string& path)
    : database(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, busyTimeoutInMilliseconds) {
  database.exec("PRAGMA synchronous = normal");
  if (isOutdated()) reinitializeDatabase();
}

bool ThumbnailDatabase::isOutdated() { return database.execAndGet("PRAGMA user_version").getInt() < schemaVersion; }

void ThumbnailDatabase::reinitializeDatabase() {
  // SQLite doesn't wait for a writer's lock on behalf of a transaction that has read already.
  SQLite::Transaction transaction(database, SQLite::TransactionBehavior::IMMEDIATE);
  if (!isOutdated()) return;  // another cache came first
  database.exec("DROP table IF EXISTS output_thumbnails");
  printLine("Reinitializing thumbnails database.");
  database.exec(creationScript);
  database.exec("PRAGMA user_version = " + std::to_string(schemaVersion));
  transaction.commit();
}

std::optional<ThumbnailDatabase::Row> ThumbnailDatabase::nearest(const std::string& key, int longSide) {
  SQLite::Statement query(database,
                          "SELECT modified, mimetype, thumbnail, longside_length from output_thumbnails "
                          "WHERE path = ? ORDER BY ABS(longside_length - ?) LIMIT 1");
  query.bind(1, key);
  query.bind(2, longSide);
  if (!query.executeStep()) return {};

  const SQLite::Column blob = query.getColumn(2);
  const auto* bytes = static_cast<const std::uint8_t*>(blob.getBlob());
  return Row{query.getColumn(0).getInt64(), query.getColumn(3).getInt(), {bytes, bytes + blob.getBytes()}};
}

void ThumbnailDatabase::insertThumbnails(const std::string& key, Timestamp modified, const std::vector<Level>& levels) {
  SQLite::Transaction transaction(database);
  deleteThumbnails(key);
  for (const Level& level : levels) {
    SQLite::Statement insert(database,
                             "INSERT INTO output_thumbnails (path, modified, width, height, mimetype, thumbnail) "
                             "VALUES (?, ?, ?, ?, ?, ?)");
    insert.bind(1, key);
    insert.bind(2, modified);
    insert.bind(3, level.size.width);
    insert.bind(4, level.size.height);
    insert.bind(5, "image/jpeg");
    insert.bindNoCopy(6, level.jpeg.data(), static_cast<int>(level.jpeg.size()));
    insert.exec();
    printLine("Inserted thumbnail of size ", level.size.width, " x ", level.size.height);
  }
  transaction.commit();
}

void ThumbnailDatabase::deleteThumbnails(const std::string& key) {
  SQLite::Statement statement(database, "DELETE FROM output_thumbnails where path = ?");
  statement.bind(1, key);
  statement.exec();
}

}  // namespace tonvella::storage
