/*
 * Tests a cache of thumbnails kept in an SQLite file: which sizes it stores, when a stored one is
 * stale, and what happens when something else stands at the path of its file or journal. A request
 * passes the cache a callback that fulfils a promise, and the test waits on the future. Asking
 * with regeneration makes a picture where none is current; asking again without it shows whether
 * that one was stored, an empty size meaning no. Tests look at or change the disk through a second
 * SQLite connection or the file system, so whether the cache is open at that moment is part of
 * each case.
 */
#include "tonvella/storage/thumbnail_cache.h"

#include <fstream>

#include <SQLiteCpp/Database.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "storage_fixture.h"
#include "support/dng_writer.h"
#include "tonvella/core/image_ops.h"
#include "tonvella/imageio/exr.h"

namespace tonvella::test {
namespace {

// The cache is declared last and so is destroyed first, before the path it was given and before
// the base class's directory and folder.
class Thumbnails : public FolderTest {
 protected:
  std::future<cv::Mat> request(const std::string& name, int longSide, bool regenerate = true) const {
    // Shared, because the callback may run after this function has returned. If the callback were
    // destroyed without being called, the promise would go with it and get() would throw instead
    // of blocking.
    const auto answer = std::make_shared<std::promise<cv::Mat>>();
    std::future<cv::Mat> future = answer->get_future();
    cache->getThumbnail(folder / name, longSide, regenerate, [answer](const ThumbnailCache::Bytes& jpeg) {
      // No bytes become an empty picture, whose size equals cv::Size(). The tests compare with
      // that to say that there is no thumbnail.
      answer->set_value(jpeg.empty() ? cv::Mat() : cv::imdecode(jpeg, cv::IMREAD_COLOR));
    });
    return future;
  }

  /// Fails, rather than waits for ever, where the worker is kept busy.
  cv::Size sizeOf(const std::string& name, int longSide, bool regenerate = true) const {
    std::future<cv::Mat> answer = request(name, longSide, regenerate);
    // The future comes from a promise and not from std::async, so its destructor doesn't block and
    // the exception leaves at once.
    if (answer.wait_for(60s) != std::future_status::ready) throw std::runtime_error("no answer for " + name);
    return answer.get().size();
  }

  /// A file made by somebody else, as it comes with the folder.
  void craft(const std::string& sql) const {
    // Creates the file if there is none and otherwise adds to it, so a test can call this twice to
    // make a table and then fill it. The connection closes on return.
    SQLite::Database database(folder / "thumbnails.db", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    database.exec(sql);
  }

  /// Closes the cache, runs SQL on its file, and opens it again. Answers the first value of the result.
  std::string behindItsBack(const std::string& sql) {
    // The cache's own connection has to go first, so that the SQL neither meets its locks nor
    // changes a file that it has open.
    cache.reset();
    std::string result;
    {
      // The inner block ends the statement and closes this connection before the cache opens the
      // file again.
      SQLite::Database database(databaseName, SQLite::OPEN_READWRITE);
      SQLite::Statement statement(database, sql);
      if (statement.executeStep()) result = statement.getColumn(0).getString();
    }
    // This is a new object: a root path set on the old one isn't set again here.
    cache = std::make_unique<ThumbnailCache>(databaseName);
    return result;
  }

  // Must stay above the cache, whose initializer reads it. A test that moves the cache and then
  // uses behindItsBack has to change this too.
  std::string databaseName = folder / "thumbnails.db";
  std::unique_ptr<ThumbnailCache> cache = std::make_unique<ThumbnailCache>(databaseName);
};

// The long sides are 1024, 512, 256 and 128. For 1500 by 1000 the short sides are two thirds of
// these, rounded: 683, 341, 171 and 85. A request for 300 gets 256, which is 44 away where 512 is
// 212 away, and one for 2000 gets the largest.
TEST_F(Thumbnails, StoresFourSizesUnderTheRootAndAnswersTheNearest) {
  addSource("a.jpg", {1500, 1000});
  cache->setRootPath(pathToUtf8(folder.path));
  EXPECT_EQ(sizeOf("a.jpg", 300, false), cv::Size());
  EXPECT_EQ(sizeOf("a.jpg", 300), cv::Size(256, 171));
  EXPECT_EQ(sizeOf("a.jpg", 2000, false), cv::Size(1024, 683));
  // Ordering by id shows the order of insertion, largest first. The path is stored relative to the
  // root, without the folder.
  EXPECT_EQ(behindItsBack("SELECT group_concat(path || ' ' || shortside_length) FROM "
                          "(SELECT * FROM output_thumbnails ORDER BY id)"),
            "a.jpg 683,a.jpg 341,a.jpg 171,a.jpg 85");
}

TEST_F(Thumbnails, AChangedSourceGetsNewOnesAndOneThatIsGoneGetsNone) {
  addSource("a.jpg", {40, 20});
  // The source is smaller than the size asked for and isn't enlarged.
  EXPECT_EQ(sizeOf("a.jpg", 128), cv::Size(40, 20));
  addSource("a.jpg", {20, 40});
  // Two writes in quick succession could carry the same time on a file system with coarse stamps.
  // An hour ahead is sure to differ.
  fs::last_write_time(folder / "a.jpg", fs::file_time_type::clock::now() + 1h);
  EXPECT_EQ(sizeOf("a.jpg", 128), cv::Size(20, 40));
  // Four rows and not eight: the new thumbnails took the place of the old ones.
  EXPECT_EQ(behindItsBack("SELECT count(*) FROM output_thumbnails"), "4");

  fs::remove(folder / "a.jpg");
  // The rows of a.jpg are still in the database, but without the source they must not be served.
  // The other names were never there, one for each of three kinds of source.
  for (const char* name : {"a.jpg", "never.jpg", "never.tvlp", "never.nef"}) EXPECT_EQ(sizeOf(name, 128), cv::Size());
}

TEST_F(Thumbnails, ColoursAreRightForEveryKindOfSource) {
  addPicture("a.tif")->applySettings(nullptr, true);
  // The same colour as a camera under tungsten light sees it, and in the primaries of Rec. 2020.
  const Matrix3 toXYZ = invertMatrix3(xyzToLinearSRGBMatrix);
  // OpenCV's order is blue, green, red, so the source's (50, 100, 200) is red 200, green 100, blue
  // 50. In linear light that is about 0.578, 0.127 and 0.032.
  const Vector3 xyz =
      multiplyMatrix3Vector(toXYZ, {srgbToLinear(200 / 255.), srgbToLinear(100 / 255.), srgbToLinear(50 / 255.)});
  const Dng::Calibration camera{17, {0.6, 0, -0.1, -0.6, 1.4, 0.2, -0.2, 0.3, 0.6}};
  const Matrix3 toTungsten = bradfordAdaptationMatrixXYZ(d65WhiteXYZ, {1.0985, 1, 0.3558});
  // The product applies its right-hand matrix first: the colour is adapted from the D65 white to
  // the tungsten white, and then taken into the camera's own channels.
  const Vector3 seen = multiplyMatrix3Vector(multiplyMatrix3(camera.colorMatrix, toTungsten), xyz);
  const cv::Mat sensor(48, 64, CV_16UC3, cv::Scalar(seen[0], seen[1], seen[2]) * 65535);
  // The sensor data is black here, so the right colour can come only from the preview. The next
  // file has no preview, so there it has to come from the sensor data and the calibration.
  writeDng(folder / "preview.dng", {.pixels = sensor * 0, .preview = cv::imread(folder / "a.tif")});
  writeDng(folder / "bare.dng", {.pixels = sensor, .calibrations = {camera}});
  const Matrix3 toWide =
      invertMatrix3(primariesToXYZMatrix({0.708, 0.292}, {0.17, 0.797}, {0.131, 0.046}, d65WhiteXYZ));
  const Vector3 wide = multiplyMatrix3Vector(toWide, xyz);
  // One block of rows: the thread sanitizer can't see how OpenEXR's pool hands several back.
  Image linear{cv::Mat(24, 32, CV_32FC3, cv::Scalar(wide[0], wide[1], wide[2])), {}};
  // The record carries the matrix from XYZ to the file's primaries. Without it the numbers would
  // have to be read as some other space, and the colour would be off.
  linear.format.colorSpaceRecords = {makeColorSpaceRecord(toWide, d65WhiteXY)};
  replaceFile(folder / "wide.exr", writeEXRToMemory(linear, EXRMode::piz));

  for (const char* name : {"a.tif", "a.tvlp", "preview.dng", "bare.dng", "wide.exr"}) {
    // The tolerance of 0.02 is about 5 steps of 255, which leaves room for JPEG and for the
    // conversions.
    EXPECT_THAT(colorAt(request(name, 128).get(), 9, 9), AllNear({50 / 255., 100 / 255., 200 / 255.}, 0.02)) << name;
  }
}

TEST_F(Thumbnails, ARawIsTurnedUprightOnce) {
  cv::Mat lying = cv::Mat::zeros(48, 64, CV_8UC3);  // white in the corner that orientation 6 puts at the top right
  lying(cv::Rect(0, 0, 32, 24)) = cv::Scalar::all(255);
  cv::Mat standing;
  cv::rotate(lying, standing, cv::ROTATE_90_CLOCKWISE);
  // No preview, a lying one under three different tags, and one that already stands. The raw
  // itself is tagged 6 each time, so the last case fails if that turn is applied to a preview that
  // is upright.
  const std::pair<cv::Mat, int> previews[] = {{{}, 0}, {lying, 0}, {lying, 1}, {lying, 6}, {standing, 0}};
  int count = 0;
  for (const auto& [preview, tag] : previews) {
    const std::string name = std::to_string(++count) + ".dng";
    writeDng(folder / name,
             {.pixels = convertDepth(lying, CV_16U), .orientation = 6, .preview = preview, .previewOrientation = tag});
    const cv::Mat thumbnail = request(name, 128).get();
    // The frame of 64 by 48 becomes 48 by 64, and 48 / 64 is 0.75. Turned twice or not at all it
    // would be 1.33.
    EXPECT_EQ(thumbnail.size().aspectRatio(), 0.75) << name;
    // The shape alone can't tell a clockwise turn from the opposite one, which would put the white
    // corner at the bottom left.
    EXPECT_GT(colorAt(thumbnail, 3, thumbnail.cols - 4)[1], 0.9) << name;
  }
}

TEST_F(Thumbnails, AnEditMadeDuringTheRenderIsNotHidden) {
  const auto file = addPicture("a.tif");
  // Holds the render thread from before the request, so that the thumbnail's render has to queue
  // behind this job.
  BlockedRenderer blocked;
  auto overtaken = request("a.tvlp", 128);
  while (file.use_count() < 3) std::this_thread::sleep_for(1ms);  // ours, the directory's and the worker's
  // Holding the file doesn't yet mean that the worker has queued its render, and nothing signals
  // that moment, so this allows it time.
  std::this_thread::sleep_for(300ms);
  file->rotateClockwise();
  blocked.release();
  EXPECT_FALSE(overtaken.get().empty());
  // The picture of 48 by 32 is now 32 by 48. Had the overtaken render been stored as current, this
  // request would get the old shape.
  EXPECT_EQ(sizeOf("a.tvlp", 128), cv::Size(32, 48));
}

TEST_F(Thumbnails, OnlyAnEarlierSchemaIsStartedAnew) {
  addSource("a.jpg");
  // Called for its effect: it fills the database, so that the requests without regeneration below
  // have something to find or to miss.
  sizeOf("a.jpg", 128);
  behindItsBack("PRAGMA user_version = 5");
  // A later version than the cache's own 4 keeps its rows, while the earlier version 3 below loses
  // them and is set to 4.
  EXPECT_EQ(sizeOf("a.jpg", 128, false), cv::Size(48, 32));
  behindItsBack("PRAGMA user_version = 3");
  EXPECT_EQ(sizeOf("a.jpg", 128, false), cv::Size());
  EXPECT_EQ(behindItsBack("PRAGMA user_version"), "4");
}

TEST_F(Thumbnails, WithoutADatabaseThumbnailsAreMadeWithoutBeingKeptUntilThereIsOne) {
  addSource("a.jpg");
  // SQLite creates a missing file but not a missing folder, so this database can't be opened yet.
  cache = std::make_unique<ThumbnailCache>(folder / "later/thumbnails.db");
  EXPECT_EQ(sizeOf("a.jpg", 128), cv::Size(48, 32));
  EXPECT_EQ(sizeOf("a.jpg", 128, false), cv::Size());
  fs::create_directory(folder / "later");
  // The same cache object is still in use, so it has to try the path again at a request and not
  // only when it is constructed.
  EXPECT_EQ(sizeOf("a.jpg", 128), cv::Size(48, 32));
  EXPECT_EQ(sizeOf("a.jpg", 128, false), cv::Size(48, 32));
}

TEST_F(Thumbnails, WhileAFolderStandsInTheFilesPlaceThumbnailsAreMadeWithoutBeingKept) {
  addSource("a.jpg");
  const fs::path database = folder / "thumbnails.db";
  const fs::path journal = folder / "thumbnails.db-journal";
  struct Case {
    std::string what;
    fs::path at;
    bool holdsAFile;
    bool whileOpen;
  };
  const Case cases[] = {
      {"an empty folder", database, false, false},
      {"a folder of somebody's", database, true, false},
      {"a journal that is a folder", journal, true, false},
      {"a folder put in its place", database, false, true},
      {"a journal that becomes a folder", journal, false, true},
  };
  for (const auto& [what, at, holdsAFile, whileOpen] : cases) {
    const auto makeFolder = [&, at = at, holdsAFile = holdsAFile] {
      fs::create_directory(at);
      if (holdsAFile) replaceFile(at / "kept", "not to be touched");
    };
    cache.reset();
    // Each round leaves a database behind, and a leftover at either name would get in the way of
    // the next case.
    for (const fs::path& name : {database, journal}) fs::remove_all(name);
    if (!whileOpen) makeFolder();
    cache = std::make_unique<ThumbnailCache>(database);
    if (whileOpen) {
      EXPECT_EQ(sizeOf("a.jpg", 128), cv::Size(48, 32)) << what;
      // A folder can't be created over the file that the cache has just made there.
      if (at == database) fs::remove(database);
      makeFolder();
    }
    // Where only the journal's name is taken, the database still holds the rows of the request
    // above. They would answer the request without regeneration below if the source had kept its
    // time.
    fs::last_write_time(folder / "a.jpg", fs::file_time_type::clock::now() + 1h);  // what is stored is stale

    EXPECT_EQ(sizeOf("a.jpg", 128), cv::Size(48, 32)) << what;
    EXPECT_EQ(sizeOf("a.jpg", 128, false), cv::Size()) << what;
    // An empty folder matters here because, unlike a full one, a plain remove would delete it.
    EXPECT_TRUE(fs::is_directory(at)) << what;
    if (holdsAFile) {
      EXPECT_EQ(readFile(at / "kept"), "not to be touched") << what;
    }

    fs::remove_all(at);
    // With the obstacle gone the same cache must store again, without being constructed anew.
    EXPECT_EQ(sizeOf("a.jpg", 128), cv::Size(48, 32)) << what;
    EXPECT_EQ(sizeOf("a.jpg", 128, false), cv::Size(48, 32)) << what;
  }
}

// The closing bracket is left out so that each use can add a column, a constraint or a further
// statement before or after closing it.
constexpr auto thumbnailsTable =
    "CREATE TABLE output_thumbnails (id INTEGER PRIMARY KEY, path TEXT, modified INTEGER, width INTEGER, height "
    "INTEGER,"
    " longside_length INTEGER GENERATED ALWAYS AS (max(width, height)) STORED, mimetype TEXT, thumbnail BLOB";

/// What is at the database's path, to the byte and the moment: its kind, where a link leads, a file's bytes and stamp.
struct Snapshot {
  fs::file_type type;
  fs::path link;
  std::string bytes;
  std::optional<FileStamp> stamp;

  // The type is taken without following links, so a dangling link can be recorded too. Contents
  // are read from regular files only: opening a pipe to read would wait for a writer. Where
  // nothing exists, the type says so and the rest stays empty.
  explicit Snapshot(const fs::path& path) : type(fs::symlink_status(path).type()) {
    if (type == fs::file_type::symlink) link = fs::read_symlink(path);
    if (type == fs::file_type::regular) bytes = readFile(path), stamp = stampOf(path);
  }
  bool operator==(const Snapshot&) const = default;
};

/// A file made by somebody who knows the cache's mark is opened, and bounded; one without it is opened only where it
/// holds our table alone, as a cache made before the mark did.
TEST_F(Thumbnails, AFileFromElsewhereServesNoMoreThanAThumbnailAndIsMadeAnewOnlyIfItIsOurs) {
  addSource("a.jpg");
  cache->setRootPath(pathToUtf8(folder.path));
  // The crafted rows carry the source's real time, so by their time they count as current.
  const std::string fresh = std::to_string(lastWriteTime(folder / "a.jpg").count());
  // Counts up from 1 without end. The view that asks for x = 0 therefore never yields a row and
  // never finishes, which sizeOf would report after its 60 seconds.
  const std::string endless = "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n)";
  const std::string table = thumbnailsTable;
  // The flag says whether the file holds the table and nothing else, which is false for the two
  // views and the trigger. The CHECK refuses every row that has a thumbnail, and the last case
  // lacks the mimetype column.
  const std::pair<std::string, bool> crafted[] = {
      {"CREATE VIEW output_thumbnails AS " + endless +
           " SELECT 'a.jpg' AS path, 0 AS modified, '' AS mimetype, x'' AS thumbnail, 0 AS longside_length "
           "FROM n WHERE x = 0",
       false},
      {"CREATE VIEW output_thumbnails AS SELECT 'a.jpg' AS path, " + fresh +
           " AS modified, 'image/jpeg' AS mimetype, zeroblob(500000000) AS thumbnail, 128 AS longside_length",
       false},
      {table + ", extra GENERATED ALWAYS AS (zeroblob(500000000)))", true},
      {table + ")", true},  // with a stored row larger than any thumbnail, below
      {table + "); CREATE TRIGGER t BEFORE INSERT ON output_thumbnails BEGIN SELECT count(*) FROM (" + endless +
           " SELECT x FROM n); END",
       false},
      {table + ", CHECK (length(thumbnail) < 0))", true},
      {table.substr(0, table.find(" mimetype")) + " thumbnail BLOB)", true},
  };
  for (const bool marked : {true, false}) {
    for (const auto& [sql, holdsOurTableAlone] : crafted) {
      cache.reset();
      fs::remove(folder / "thumbnails.db");
      craft(std::string("PRAGMA user_version = 4; PRAGMA application_id = ") + (marked ? "1417041000; " : "0; ") + sql);
      if (sql == table + ")") {
        craft("INSERT INTO output_thumbnails (path, modified, width, height, mimetype, thumbnail) VALUES ('a.jpg', " +
              fresh + ", 48, 32, 'image/jpeg', zeroblob(3000000))");
      }
      const Snapshot before(folder / "thumbnails.db");
      // With the mark all seven files count as the cache's; without it only the four that hold the
      // table alone do. So 11 of the 14 rounds expect a file that works afterwards, and 3 expect
      // one left untouched.
      const bool ours = marked || holdsOurTableAlone;
      cache = std::make_unique<ThumbnailCache>(folder / "thumbnails.db");
      // The crafted rows name the source as a.jpg, which matches only relative to this root.
      cache->setRootPath(pathToUtf8(folder.path));
      EXPECT_EQ(sizeOf("a.jpg", 128), cv::Size(48, 32)) << marked << sql;
      EXPECT_EQ(sizeOf("a.jpg", 128, false), ours ? cv::Size(48, 32) : cv::Size()) << marked << sql;
      // Works both ways: a file that is ours must have changed, and one that isn't must be the
      // same to the byte.
      EXPECT_EQ(Snapshot(folder / "thumbnails.db") == before, !ours) << marked << sql;
    }
  }
}

/// Anything else costs only the keeping of thumbnails, for as long as it is there: whether it was there first, or took
/// the place of the file while that was open.
TEST_F(Thumbnails, WhatIsNotTheCachesOwnIsLeftAsItIsAndTheFileIsTriedAgainAtTheNextRequest) {
  addSource("a.jpg");
  const TemporaryFolder elsewhere;
  replaceFile(elsewhere / "kept", "not to be touched");
  const fs::path database = folder / "thumbnails.db";
  std::string notes;
  for (int line = 0; line < 1000; ++line) notes += "Frame " + std::to_string(line) + ": pushed one stop\n";
  struct Case {
    std::string what;
    std::function<void()> make;
    bool inPlace = false;  ///< written over the open file, not put in its place
  };
  const Case cases[] = {
      {"a text", [&] { replaceFile(database, notes); }},
      {"a text written over it", [&] { std::ofstream(database, std::ios::binary | std::ios::trunc) << notes; }, true},
      {"a photograph", [&] { fs::copy_file(folder / "a.jpg", database); }},
      {"a database of version 0", [&] { craft("CREATE TABLE people (name TEXT); INSERT INTO people VALUES ('Ada')"); }},
      {"a database of version 4", [&] { craft("PRAGMA user_version = 4; CREATE TABLE people (name TEXT)"); }},
      {"our table beside another", [&] { craft(std::string(thumbnailsTable) + "); CREATE TABLE people (name TEXT)"); }},
      {"our table, marked as another program's",
       [&] { craft("PRAGMA user_version = 4; PRAGMA application_id = 7; " + std::string(thumbnailsTable) + ")"); }},
      {"our table, with another in the log that is written ahead of the file",
       [&] {
         craft("PRAGMA user_version = 4; " + std::string(thumbnailsTable) + ")");
         SQLite::Database other(database, SQLite::OPEN_READWRITE);
         // Keeps SQLite from merging the log into the file on closing. The table of people then
         // stands only in the log, and the main file by itself seems to hold our table alone.
         sqlite3_db_config(other.getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
         other.exec("PRAGMA journal_mode = WAL; CREATE TABLE people (name TEXT)");
       }},
      {"the start of a header", [&] { replaceFile(database, std::string_view("SQLite format 3\0", 16)); }},
      {"a link to a file", [&] { fs::create_symlink(elsewhere / "kept", database); }},
      {"a dangling link", [&] { fs::create_symlink(elsewhere / "made", database); }},
      {"a pipe", [&] { ASSERT_EQ(mkfifo(database.c_str(), 0600), 0); }},
  };
  for (const bool whileOpen : {false, true}) {
    for (const auto& [what, make, inPlace] : cases) {
      cache.reset();
      // Removing a link deletes the link and not what it leads to, so the file elsewhere lasts
      // through all the rounds.
      fs::remove(database);
      if (!whileOpen) make();
      cache = std::make_unique<ThumbnailCache>(database);
      if (whileOpen) {
        EXPECT_EQ(sizeOf("a.jpg", 128), cv::Size(48, 32)) << what;
        // The case written in place must reach the very file that the cache has open, so that one
        // isn't removed first.
        if (!inPlace) fs::remove(database);
        make();
      }
      const Snapshot before(database);
      // The names show whether a request adds or deletes a file beside the database, such as a
      // journal or a log.
      const std::vector<std::string> names = folder.names();
      EXPECT_EQ(sizeOf("a.jpg", 128), cv::Size(48, 32)) << what << whileOpen;
      EXPECT_EQ(sizeOf("a.jpg", 128, false), cv::Size()) << what << whileOpen;
      EXPECT_TRUE(Snapshot(database) == before) << what << whileOpen;
      EXPECT_EQ(folder.names(), names) << what << whileOpen;
      // Opening the dangling link with leave to create would make this file at its far end.
      EXPECT_FALSE(fs::exists(elsewhere / "made")) << what << whileOpen;
      EXPECT_EQ(readFile(elsewhere / "kept"), "not to be touched") << what << whileOpen;

      fs::remove(database);
      EXPECT_EQ(sizeOf("a.jpg", 128), cv::Size(48, 32)) << what << whileOpen;
      EXPECT_EQ(sizeOf("a.jpg", 128, false), cv::Size(48, 32)) << what << whileOpen;
    }
  }
}

TEST_F(Thumbnails, ACacheMadeBeforeTheMarkIsUsedAsItIsAndMarked) {
  addSource("a.jpg");
  // The name is changed along with the cache, because behindItsBack opens the file by it.
  databaseName = folder / "Roll 12: 100% #1?.db";  // signs that mean something else in SQLite's names of files
  cache = std::make_unique<ThumbnailCache>(databaseName);
  sizeOf("a.jpg", 128);
  EXPECT_EQ(behindItsBack("PRAGMA application_id"), "1417041000");  // "TvTh"
  behindItsBack("PRAGMA application_id = 0");
  // The row is found without regeneration, so the unmarked file was kept and not started anew. The
  // mark is back afterwards.
  EXPECT_EQ(sizeOf("a.jpg", 128, false), cv::Size(48, 32));
  EXPECT_EQ(behindItsBack("PRAGMA application_id"), "1417041000");
}

TEST_F(Thumbnails, AJournalIsNotOpenedThroughALinkOrAsAPipe) {
  addSource("a.jpg");
  const TemporaryFolder elsewhere;
  replaceFile(elsewhere / "kept", "not to be touched");
  const fs::path database = folder / "thumbnails.db";
  const std::pair<std::string, std::function<void()>> cases[] = {
      {"a journal that links", [&] { fs::create_symlink(elsewhere / "made", folder / "thumbnails.db-journal"); }},
      {"a journal that is a pipe", [&] { ASSERT_EQ(mkfifo((folder / "thumbnails.db-journal").c_str(), 0600), 0); }},
  };
  for (const auto& [what, make] : cases) {
    cache.reset();
    for (const char* name : {"thumbnails.db", "thumbnails.db-journal"}) fs::remove(folder / name);
    make();
    cache = std::make_unique<ThumbnailCache>(database);
    EXPECT_EQ(sizeOf("a.jpg", 128), cv::Size(48, 32)) << what;
    // Looks at the name itself, so a link to a regular file wouldn't pass.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(database))) << what;
    EXPECT_FALSE(fs::exists(elsewhere / "made")) << what;
    EXPECT_EQ(readFile(elsewhere / "kept"), "not to be touched") << what;
  }
}

TEST_F(Thumbnails, AJournalThatBecomesALinkOrAPipeWhileTheFileIsOpenGoesBeforeTheNextRequest) {
  const TemporaryFolder elsewhere;
  const fs::path journal = folder / "thumbnails.db-journal";
  const std::pair<std::string, std::function<void()>> cases[] = {
      {"a link", [&] { fs::create_symlink(elsewhere / "made", journal); }},
      {"a pipe", [&] { ASSERT_EQ(mkfifo(journal.c_str(), 0600), 0); }},
  };
  int count = 0;
  for (const auto& [what, make] : cases) {
    // The rounds use 1.jpg with 2.jpg and 3.jpg with 4.jpg. The second of each pair has nothing
    // stored yet, so its request has to write to the database, which is when the journal comes
    // into play.
    const std::string before = std::to_string(++count) + ".jpg", after = std::to_string(++count) + ".jpg";
    addSource(before);
    addSource(after);
    EXPECT_EQ(sizeOf(before, 128), cv::Size(48, 32)) << what;
    make();
    std::future<cv::Mat> answer = request(after, 128);
    const bool answered = answer.wait_for(10s) == std::future_status::ready;
    // Opening a pipe to read waits for a writer, so opening and closing the other end frees the
    // reader. O_NONBLOCK makes this return with an error, and not wait, if nobody is reading. The
    // test then fails below without hanging.
    if (!answered) close(open(journal.c_str(), O_WRONLY | O_NONBLOCK));  // lets a reader stuck on the pipe go
    EXPECT_TRUE(answered) << what;
    EXPECT_EQ(answer.get().size(), cv::Size(48, 32)) << what;
    EXPECT_EQ(sizeOf(after, 128, false), cv::Size(48, 32)) << what;
    // The status is taken of the name itself. Asking about the path would follow a dangling link
    // and report it as gone while it is still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(journal))) << what;
    EXPECT_FALSE(fs::exists(elsewhere / "made")) << what;
  }
}

/// A pipe made in the moment between the cache's look and SQLite's own open can't be caught: this one comes while the
/// worker waits for another program's lock. The worker stays inside SQLite for good, but the end doesn't wait for it.
TEST_F(Thumbnails, AWorkerThatAPipeHoldsInsideSQLiteIsLeftThereAtTheEnd) {
  addSource("a.jpg");
  addSource("b.jpg");
  EXPECT_EQ(sizeOf("a.jpg", 128), cv::Size(48, 32));
  const fs::path journal = folder / "thumbnails.db-journal";
  {
    SQLite::Database holder(folder / "thumbnails.db", SQLite::OPEN_READWRITE);
    // A journal of the holder's own would occupy the name at which the pipe is to be made.
    holder.exec("PRAGMA journal_mode = OFF; BEGIN EXCLUSIVE");  // a lock with no journal of its own
    request("b.jpg", 128);
    // Time for the worker to get past the cache's look at the journal and to wait at the lock. The
    // pipe must come after that look and before the commit that lets the worker go on.
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(mkfifo(journal.c_str(), 0600), 0);
    holder.exec("COMMIT");
  }
  std::this_thread::sleep_for(500ms);
  const auto start = std::chrono::steady_clock::now();
  cache.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, decoderPatience);
  // Opened for writing without waiting, a pipe gives a descriptor only if it has a reader, and
  // fails with -1 otherwise.
  const int writer = open(journal.c_str(), O_WRONLY | O_NONBLOCK);  // the worker was there, reading the pipe
  EXPECT_GE(writer, 0);
  close(writer);
}

TEST_F(Thumbnails, AFileDamagedOrReplacedWhileInUseOrBeforeIsMadeAnewAtOnce) {
  addSource("a.jpg");
  addSource("b.jpg");
  const fs::path database = folder / "thumbnails.db";
  // Past the header, which still says whose the file is. While the file is open, SQLite keeps the pages that it read,
  // for the header's count of changes says that nothing has changed.
  const auto overwrite = [&](int from, int to) {
    // The bounds are copied, since the function that is returned runs long after these parameters
    // are gone. The same holds for the damage below.
    return [&, from, to] {
      // Opened for both reading and writing, the file isn't truncated, so the bytes outside the
      // range stay as they are.
      std::fstream file(database, std::ios::binary | std::ios::in | std::ios::out);
      file.seekp(from);
      file << std::string(to - from, 'Z');
    };
  };
  const auto whileClosed = [&](const std::function<void()>& damage) {
    return [&, damage] {
      cache.reset();
      damage();
      cache = std::make_unique<ThumbnailCache>(database);
    };
  };
  const std::function<void()> emptied = [&] { fs::resize_file(database, 0); };
  const std::function<void()> cutInHalf = [&] { fs::resize_file(database, fs::file_size(database) / 2); };
  const std::pair<std::string, std::function<void()>> cases[] = {
      {"deleted", [&] { fs::remove(database); }},
      {"emptied", emptied},
      {"cut in half", cutInHalf},
      {"replaced by a copy", [&] { fs::copy_file(database, folder / "copy"), fs::rename(folder / "copy", database); }},
      {"emptied while closed", whileClosed(emptied)},
      {"cut in half while closed", whileClosed(cutInHalf)},
      {"with the rest of the first page, the list of tables, overwritten while closed",
       whileClosed(overwrite(100, 4096))},
      {"with the table's page overwritten while closed", whileClosed(overwrite(4096, 8192))},
  };
  for (const auto& [what, damage] : cases) {
    // Makes sure that there is a sound file, in use by the cache, before each kind of damage.
    EXPECT_EQ(sizeOf("a.jpg", 128), cv::Size(48, 32)) << what;
    damage();
    fs::last_write_time(folder / "a.jpg", fs::file_time_type::clock::now() + 1h);  // to be made again, and stored
    EXPECT_EQ(sizeOf("a.jpg", 128), cv::Size(48, 32)) << what;
    EXPECT_EQ(sizeOf("a.jpg", 128, false), cv::Size(48, 32)) << what;
  }
  // The four sizes of a.jpg once, however many times they were made again.
  EXPECT_EQ(behindItsBack("SELECT count(*) FROM output_thumbnails"), "4");
}

TEST_F(Thumbnails, AnotherCachesFilePutInItsPlaceIsUsedAsItIs) {
  addSource("a.jpg");
  addSource("b.jpg", {64, 16});
  EXPECT_EQ(sizeOf("a.jpg", 128), cv::Size(48, 32));
  {
    ThumbnailCache other(folder / "other.db");
    const auto answer = std::make_shared<std::promise<void>>();
    other.getThumbnail(folder / "b.jpg", 128, true, [answer](const ThumbnailCache::Bytes&) { answer->set_value(); });
    answer->get_future().wait();
  }
  fs::rename(folder / "other.db", folder / "thumbnails.db");
  EXPECT_EQ(sizeOf("b.jpg", 128, false), cv::Size(64, 16));
  // The thumbnail of a.jpg was in the file that was replaced, so finding it would mean that the
  // old one is still being read.
  EXPECT_EQ(sizeOf("a.jpg", 128, false), cv::Size());
}

}  // namespace
}  // namespace tonvella::test
