#include "thumbnail_database.h"

#include <memory>

#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <sqlite3.h>

#include "tonvella/core/files.h"
#include "tonvella/imageio/decoder_threads.h"

namespace tonvella::storage {
namespace {

namespace fs = std::filesystem;

constexpr const char* inMemory = ":memory:";

/// Files that SQLite keeps beside the database while it writes, and reads back after a crash.
constexpr const char* sideSuffixes[] = {"-journal", "-wal", "-shm"};

/// How many of SQLite's steps run between two looks at the clock: some microseconds.
constexpr int progressInterval = 1000;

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

/// Two megabytes, SQLite's own default, whatever the file suggests: a scan of a large file stays on disk.
constexpr const char* cacheSize = "PRAGMA cache_size = -2000";

/// Every column that the cache writes is an ordinary one, and nothing runs when it does.
constexpr const char* ourTableQuery = R"(
SELECT (SELECT type FROM pragma_table_list('output_thumbnails') WHERE schema = 'main') = 'table'
   AND (SELECT count(*) FROM pragma_table_xinfo('output_thumbnails')
        WHERE hidden = 0 AND lower(name) IN ('path', 'modified', 'width', 'height', 'mimetype', 'thumbnail')) = 6
   AND (SELECT count(*) FROM pragma_table_xinfo('output_thumbnails') WHERE lower(name) = 'longside_length') = 1
   AND NOT EXISTS (SELECT * FROM sqlite_schema WHERE type = 'trigger' AND lower(tbl_name) = 'output_thumbnails')
)";

fs::path withSuffix(fs::path path, const char* suffix) { return path += suffix; }

/// The folders above the file may be reached through links, as the user spells them; the file itself may not. A
/// folder that isn't there yet leaves the database unusable for now.
fs::path resolvedPath(const std::string& path) {
  if (path == inMemory) return inMemory;
  const fs::path absolute = fs::absolute(pathFromUtf8(path));
  try {
    return fs::canonical(absolute.parent_path()) / absolute.filename();
  } catch (const fs::filesystem_error& failure) {
    throw SQLite::Exception(failure.what(), SQLITE_CANTOPEN);
  }
}

bool isRegularOrAbsent(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  return !fs::exists(status) || fs::is_regular_file(status);
}

/// A folder by the database's name or a side file's is somebody's, and stays: while it is there, the database can't be
/// used, and thumbnails are made without being kept.
void refuseFolders(const fs::path& path) {
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    const fs::path name = withSuffix(path, suffix);
    std::error_code ignored;
    if (fs::is_directory(fs::symlink_status(name, ignored))) {
      throw SQLite::Exception(pathToUtf8(name) + " is a folder, not a file of the thumbnail database", SQLITE_CANTOPEN);
    }
  }
}

/// SQLite makes its side files as regular files, and opens them at any statement: to play another cache's journal
/// back, or to write its own. Anything else by their names came with the folder, or after it was opened, and would be
/// opened in their place: a pipe keeps the reader waiting for ever, a link leads out of the folder. The link goes, not
/// what it leads to.
void removeStrangeSideFiles(const fs::path& path) {
  refuseFolders(path);
  for (const char* suffix : sideSuffixes) {
    const fs::path side = withSuffix(path, suffix);
    std::error_code ignored;
    if (!isRegularOrAbsent(side)) fs::remove(side, ignored);
  }
}

/// The bytes of a database with an empty table, made in memory so that the file is put in place whole.
std::string emptyDatabase() {
  SQLite::Database memory(inMemory, SQLite::OPEN_READWRITE);
  memory.exec(creationScript);
  memory.exec("PRAGMA user_version = " + std::to_string(ThumbnailDatabase::schemaVersion));
  sqlite3_int64 size = 0;
  const std::unique_ptr<unsigned char, decltype(&sqlite3_free)> bytes(
      sqlite3_serialize(memory.getHandle(), "main", &size, 0), &sqlite3_free);
  if (!bytes) throw SQLite::Exception("Unable to make an empty thumbnail database", SQLITE_NOMEM);
  return {reinterpret_cast<const char*>(bytes.get()), static_cast<std::size_t>(size)};
}

/// The side files go first, or SQLite would play the damaged file's journal back into the new one. A file that can't
/// be put in place, in a folder that can't be written, leaves the database unusable for now, as a lock does.
void replaceWithEmptyDatabase(const fs::path& path) {
  refuseFolders(path);
  for (const char* suffix : sideSuffixes) {
    std::error_code ignored;
    fs::remove(withSuffix(path, suffix), ignored);
  }
  try {
    replaceFile(path, emptyDatabase());
  } catch (const fs::filesystem_error& failure) {
    throw SQLite::Exception(failure.what(), SQLITE_CANTOPEN);
  }
}

SQLite::Database openRegularFile(const fs::path& path) {
  if (path != inMemory) {
    removeStrangeSideFiles(path);
    if (!isRegularOrAbsent(path)) {  // a link or a pipe, which is no user's work
      printLine("The thumbnail database ", pathToUtf8(path), " is not a file, and is made anew.");
      replaceWithEmptyDatabase(path);
    }
  }
  return {path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, busyTimeoutInMilliseconds};
}

int isPastDeadline(void* deadline) {
  return std::chrono::steady_clock::now() > *static_cast<const std::chrono::steady_clock::time_point*>(deadline);
}

}  // namespace

ThumbnailDatabase::ThumbnailDatabase(const std::string& name)
    : path(resolvedPath(name)), database(openRegularFile(path)) {
  try {
    prepare();
  } catch (const SQLite::Exception& failure) {
    if (!isDamage(failure) || path == inMemory) throw;
    printLine("The thumbnail database ", pathToUtf8(path), " is damaged, and is made anew: ", failure.what());
    replaceWithEmptyDatabase(path);
    database = openRegularFile(path);
    prepare();
  }
}

std::unique_ptr<ThumbnailDatabase> ThumbnailDatabase::open(const std::string& name) {
  const DecoderScope reading;
  return std::make_unique<ThumbnailDatabase>(name);
}

void ThumbnailDatabase::makeAnew(const std::string& path) {
  if (path != inMemory) replaceWithEmptyDatabase(resolvedPath(path));
}

bool ThumbnailDatabase::isDamage(const SQLite::Exception& failure) {
  switch (failure.getErrorCode()) {
    case SQLITE_ERROR:  // no such table or column: the file was emptied, or the table is somebody else's
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_CONSTRAINT:  // a rule of somebody else's table refuses our rows
    case SQLITE_MISMATCH:
    case SQLITE_TOOBIG:     // it serves more than a thumbnail
    case SQLITE_INTERRUPT:  // its statements don't end
      return true;
    default:  // a lock, a full disk, a folder that can't be written: the file may be sound
      return false;
  }
}

bool ThumbnailDatabase::hasMoved() {
  int moved = 0;
  return sqlite3_file_control(database.getHandle(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved;
}

void ThumbnailDatabase::prepare() {
  sqlite3* handle = database.getHandle();
  sqlite3_limit(handle, SQLITE_LIMIT_LENGTH, maxValueBytes);
  sqlite3_progress_handler(handle, progressInterval, &isPastDeadline, &deadline);
  startClock();
  database.exec(cacheSize);
  database.exec("PRAGMA synchronous = normal");
  if (isOutdated()) reinitializeDatabase();
  startClock();
  if (!database.execAndGet(ourTableQuery).getInt()) {
    throw SQLite::Exception("output_thumbnails is not the table that the cache writes", SQLITE_CORRUPT);
  }
}

void ThumbnailDatabase::lookAtSideFiles() {
  if (path != inMemory) removeStrangeSideFiles(path);
}

void ThumbnailDatabase::startClock() { deadline = std::chrono::steady_clock::now() + statementTimeLimit; }

bool ThumbnailDatabase::isOutdated() {
  startClock();
  return database.execAndGet("PRAGMA user_version").getInt() < schemaVersion;
}

void ThumbnailDatabase::reinitializeDatabase() {
  // SQLite doesn't wait for a writer's lock on behalf of a transaction that has read already.
  startClock();
  SQLite::Transaction transaction(database, SQLite::TransactionBehavior::IMMEDIATE);
  if (!isOutdated()) return;  // another cache came first
  startClock();
  database.exec("DROP table IF EXISTS output_thumbnails");
  printLine("Reinitializing thumbnails database.");
  startClock();
  database.exec(creationScript);
  database.exec("PRAGMA user_version = " + std::to_string(schemaVersion));
  transaction.commit();
}

std::optional<ThumbnailDatabase::Row> ThumbnailDatabase::nearest(const std::string& key, int longSide) {
  const DecoderScope reading;
  lookAtSideFiles();
  SQLite::Statement query(database,
                          "SELECT modified, mimetype, thumbnail, longside_length from output_thumbnails "
                          "WHERE path = ? ORDER BY ABS(longside_length - ?) LIMIT 1");
  query.bind(1, key);
  query.bind(2, longSide);
  startClock();
  if (!query.executeStep()) return {};

  const SQLite::Column blob = query.getColumn(2);
  const auto* bytes = static_cast<const std::uint8_t*>(blob.getBlob());
  return Row{query.getColumn(0).getInt64(), query.getColumn(3).getInt(), {bytes, bytes + blob.getBytes()}};
}

void ThumbnailDatabase::insertThumbnails(const std::string& key, Timestamp modified, const std::vector<Level>& levels) {
  storeThumbnails(key, modified, levels);
  for (const Level& level : levels) {
    printLine("Inserted thumbnail of size ", level.size.width, " x ", level.size.height);
  }
}

void ThumbnailDatabase::storeThumbnails(const std::string& key, Timestamp modified, const std::vector<Level>& levels) {
  const DecoderScope writing;
  lookAtSideFiles();
  startClock();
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
    startClock();
    insert.exec();
  }
  startClock();
  transaction.commit();
}

void ThumbnailDatabase::deleteThumbnails(const std::string& key) {
  const DecoderScope writing;
  lookAtSideFiles();
  SQLite::Statement statement(database, "DELETE FROM output_thumbnails where path = ?");
  statement.bind(1, key);
  startClock();
  statement.exec();
}

}  // namespace tonvella::storage
