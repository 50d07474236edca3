#include "thumbnail_database.h"

#include <array>
#include <cctype>
#include <fstream>
#include <memory>
#include <string_view>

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

/// The first bytes of every SQLite database. Bytes 68 to 71 of the header that they begin are the application's own.
constexpr std::string_view sqliteMagic{"SQLite format 3\0", 16};
constexpr std::size_t headerSize = 100;
constexpr std::size_t applicationIdOffset = 68;
/// Two bytes, each 2 where the database keeps a log that is written ahead of it (journal mode WAL), else 1.
constexpr std::size_t fileFormatOffset = 18;

/// A cache made before the mark holds our table and its indexes, and nothing else.
constexpr const char* onlyOurTableQuery = R"(
SELECT EXISTS (SELECT * FROM sqlite_schema WHERE type = 'table' AND lower(name) = 'output_thumbnails')
   AND NOT EXISTS (SELECT * FROM sqlite_schema
                   WHERE type NOT IN ('table', 'index') OR lower(tbl_name) <> 'output_thumbnails')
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

int isPastDeadline(void* deadline) {
  return std::chrono::steady_clock::now() > *static_cast<const std::chrono::steady_clock::time_point*>(deadline);
}

/// What a file from elsewhere may serve and cost: no value above a thumbnail's size, no statement past the deadline,
/// no more memory for pages than SQLite's default.
void bound(SQLite::Database& database, std::chrono::steady_clock::time_point* deadline) {
  sqlite3* handle = database.getHandle();
  sqlite3_limit(handle, SQLITE_LIMIT_LENGTH, ThumbnailDatabase::maxValueBytes);
  sqlite3_progress_handler(handle, progressInterval, &isPastDeadline, deadline);
  *deadline = std::chrono::steady_clock::now() + ThumbnailDatabase::statementTimeLimit;
  database.exec(cacheSize);
}

std::string markStatement() { return "PRAGMA application_id = " + std::to_string(ThumbnailDatabase::applicationId); }

/// Makes the table in an empty database, and marks the file as ours.
void createTable(SQLite::Database& database) {
  database.exec(creationScript);
  database.exec("PRAGMA user_version = " + std::to_string(ThumbnailDatabase::schemaVersion));
  database.exec(markStatement());
}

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

/// What the header of the file at the path says of it. Only the cache's own may be made anew.
enum class Contents {
  nothing,   ///< no file, or an empty one
  ours,      ///< a database that carries our mark, its pages readable or not
  unmarked,  ///< a database that carries no mark: ours if it was made before the mark
  somebodyElses,
};

/// The cache has never written ahead into a log. SQLite plays one that is beside the file back into what it reads,
/// which the look at an unmarked file's tables, taken as the file stands, doesn't see.
bool keepsALog(const fs::path& path, const std::array<char, headerSize>& header) {
  std::error_code ignored;
  return header[fileFormatOffset] == 2 || header[fileFormatOffset + 1] == 2 ||
         fs::exists(fs::symlink_status(withSuffix(path, "-wal"), ignored));
}

/// From the first bytes alone, for those of a damaged database still say whose it is. A link or a pipe isn't opened.
Contents contentsOf(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  if (!fs::exists(status)) return Contents::nothing;
  if (!fs::is_regular_file(status)) return Contents::somebodyElses;
  std::ifstream file(path, std::ios::binary);
  std::array<char, headerSize> header{};
  file.read(header.data(), header.size());
  if (file.bad() || !file.is_open()) {
    throw SQLite::Exception(pathToUtf8(path) + " can't be read, and is left as it is", SQLITE_CANTOPEN);
  }
  const auto length = static_cast<std::size_t>(file.gcount());
  if (length == 0) return Contents::nothing;
  if (length < headerSize || std::string_view(header.data(), sqliteMagic.size()) != sqliteMagic) {
    return Contents::somebodyElses;
  }
  std::uint32_t mark = 0;  // big-endian, as every number in the header
  for (std::size_t i = 0; i < 4; ++i) mark = mark << 8 | static_cast<unsigned char>(header[applicationIdOffset + i]);
  if (mark == 0) return keepsALog(path, header) ? Contents::somebodyElses : Contents::unmarked;
  return mark == static_cast<std::uint32_t>(ThumbnailDatabase::applicationId) ? Contents::ours
                                                                              : Contents::somebodyElses;
}

/// SQLite's name for the file as it stands: no journal played back, no lock taken, nothing written beside it.
std::string immutableUri(const fs::path& path) {
  std::string uri = "file:";
  const std::string name(asChars(path.generic_u8string()));
  if (!name.starts_with('/')) uri += '/';  // a drive's letter
  for (const char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c)) || std::string_view("/-._~:").find(c) != std::string_view::npos) {
      uri += c;
    } else {
      constexpr char digits[] = "0123456789ABCDEF";
      uri += {'%', digits[static_cast<unsigned char>(c) >> 4], digits[c & 15]};
    }
  }
  return uri + "?immutable=1";
}

/// Read as it stands; a file that SQLite can't read isn't recognisably ours.
bool holdsOnlyOurTable(const fs::path& path) {
  try {
    SQLite::Database database(immutableUri(path), SQLite::OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOFOLLOW);
    std::chrono::steady_clock::time_point deadline;
    bound(database, &deadline);
    return database.execAndGet(onlyOurTableQuery).getInt() != 0;
  } catch (const SQLite::Exception&) {
    return false;
  }
}

/// What isn't the cache's own stays as it is, byte for byte: a text, a photograph, another program's database, a link.
/// While it is there, thumbnails are made without being kept, and the path is looked at again for the next request.
void refuseWhatIsNotOurs(const fs::path& path) {
  refuseFolders(path);
  const Contents contents = contentsOf(path);
  if (contents == Contents::somebodyElses || (contents == Contents::unmarked && !holdsOnlyOurTable(path))) {
    throw SQLite::Exception(pathToUtf8(path) + " is not a thumbnail database, and is left as it is", SQLITE_CANTOPEN);
  }
}

/// The bytes of a database with an empty table, made in memory so that the file is put in place whole.
std::string emptyDatabase() {
  SQLite::Database memory(inMemory, SQLite::OPEN_READWRITE);
  createTable(memory);
  sqlite3_int64 size = 0;
  const std::unique_ptr<unsigned char, decltype(&sqlite3_free)> bytes(
      sqlite3_serialize(memory.getHandle(), "main", &size, 0), &sqlite3_free);
  if (!bytes) throw SQLite::Exception("Unable to make an empty thumbnail database", SQLITE_NOMEM);
  return {reinterpret_cast<const char*>(bytes.get()), static_cast<std::size_t>(size)};
}

/// Only a file of ours. The side files go first, or SQLite would play the damaged file's journal back into the new
/// one. A file that can't be put in place, in a folder that can't be written, leaves the database unusable for now, as
/// a lock does.
void replaceWithEmptyDatabase(const fs::path& path, const std::string& why) {
  refuseWhatIsNotOurs(path);
  printLine("The thumbnail database ", pathToUtf8(path), " is damaged, and is made anew: ", why);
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

/// SQLite writes to a file as soon as it is asked about it (its version, its table), so it opens only one of ours.
SQLite::Database openOurFile(const fs::path& path) {
  if (path != inMemory) {
    refuseWhatIsNotOurs(path);
    removeStrangeSideFiles(path);
  }
  return {path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, busyTimeoutInMilliseconds};
}

}  // namespace

ThumbnailDatabase::ThumbnailDatabase(const std::string& name) : path(resolvedPath(name)), database(openOurFile(path)) {
  try {
    prepare();
  } catch (const SQLite::Exception& failure) {
    if (!isDamage(failure) || path == inMemory) throw;
    replaceWithEmptyDatabase(path, failure.what());
    database = openOurFile(path);
    prepare();
  }
}

std::unique_ptr<ThumbnailDatabase> ThumbnailDatabase::open(const std::string& name) {
  const DecoderScope reading;
  return std::make_unique<ThumbnailDatabase>(name);
}

void ThumbnailDatabase::makeAnew(const std::string& path) {
  if (path != inMemory) replaceWithEmptyDatabase(resolvedPath(path), "what it holds failed the last request");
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
  bound(database, &deadline);
  database.exec("PRAGMA synchronous = normal");
  if (isOutdated()) {
    reinitializeDatabase();
  } else if (startClock(); database.execAndGet("PRAGMA application_id").getInt() != applicationId) {
    database.exec(markStatement());  // a cache made before the mark, so that its header says whose it is
  }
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
  createTable(database);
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
