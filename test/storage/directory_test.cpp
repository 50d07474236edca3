/*
 * Checks what a folder of pictures and process files lists, which process file stands for a
 * source, and what happens when creating, editing, reverting and reloading overlap. The tests put
 * files on a real disk and reload where the directory has to notice them, while changes made
 * through the directory should show without a reload. To force an overlap they hold back the
 * renderer or a source's place in the IOQueue, or act from the download hook in the middle of a
 * reload. Queued work is let through and the IOQueue reset before its results are examined.
 */
#include <array>
#include <fstream>
#include <functional>

#include <sys/stat.h>

#include "file_calls.h"
#include "storage_fixture.h"
#include "tonvella/core/scope_exit.h"
#include "tonvella/storage/io_queue.h"

namespace tonvella::test {
namespace {

using Directory = FolderTest;

/// A folder on disk with one entry more, whose contents are in the cloud, and a hook for when a reload comes to that.
class CloudFolder final : public BaseFSDirectory {
 public:
  struct RemoteEntry final : BaseFSEntry {
    fs::path getFilename() const override { return "remote.tif"; }
    bool isRemote() const override { return true; }
    // An empty std::function throws when called, so a test has to set the hook before a reload
    // gets here. The hook runs inside the reload, and what it throws comes out of reload().
    void requestDownload() override { onDownload(); }
    std::chrono::milliseconds getModificationTime() const override { return {}; }
    std::function<void()> onDownload;
  };

  explicit CloudFolder(const std::string& path) : disk(path) {}
  fs::path resolvePath(const std::string& name) const override { return disk.resolvePath(name); }
  fs::path getPath() const override { return disk.getPath(); }
  void refresh() override {
    disk.refresh();
    Entries all = disk.getEntries();
    // The place in the list decides when the hook runs: at the front, before the reload has read
    // the files on disk, and at the end, after it.
    all.insert(remoteComesFirst ? all.begin() : all.end(), remote);
    setEntries(all);
  }

  const std::shared_ptr<RemoteEntry> remote = std::make_shared<RemoteEntry>();
  bool remoteComesFirst = false;

 private:
  FSDirectory disk;
};

TEST_F(Directory, ListsEachPictureOnceAndOldestFirst) {
  addPicture("é.tif");
  // Just b.JPG and old.nef get rows of their own. A name that adds an extension to another
  // picture's full name, such as b.JPG.tiff beside b.JPG, is left out.
  for (const char* name : {"é.tif.jpg", "b.JPG", "b.JPG.tiff", "notes.txt", "c.TVLP", "old.nef"})
    replaceFile(folder / name, "");
  fs::last_write_time(folder / "old.nef", fs::file_time_type::clock::now() - 24h);
  fs::create_symlink("nowhere", folder / "dangling.jpg");
  directory->reload();
  EXPECT_THAT(listed(), ElementsAre("b.JPG<b.JPG", "old.nef<old.nef", "é.tvlp<é.tif"));
  // The file dated a day back comes first here, whereas listed() gives the rows by name.
  EXPECT_EQ(directory->listFiles().front().filename, "old.nef");
  // Times are in milliseconds but cut to whole seconds, so files made in quick succession can tie,
  // and the order needs a further rule.
  EXPECT_EQ(directory->listFiles().front().createTime % 1000, 0);
}

TEST_F(Directory, ASourceGetsItsProcessFileOnDemandAndEditsAreAnnounced) {
  addSource("a.tif");
  directory->reload();
  int changes = 0;
  directory->onChange.connect([&] { ++changes; });
  const auto file = directory->getProcessFile("a.tif");
  EXPECT_EQ(directory->getProcessFile("a.tif"), file);
  EXPECT_EQ(settingsOnDisk("a.tvlp")["process"]["class"], "process.Digital");
  // The first look-up makes the file and announces it; the second returns the same object and
  // announces nothing.
  EXPECT_EQ(changes, 1);

  const Timestamp before = file->getEditTime();
  file->flipHorizontally();
  EXPECT_EQ(changes, 2);
  EXPECT_GT(file->getEditTime(), before);
  EXPECT_THAT(directory->listFiles(), ElementsAre(entryFor(*file)));

  directory.reset();
  file->flipHorizontally();  // outlives its directory
  directory = ProcessFileDirectory::open(folder / ".", 2);
  // The test still holds the object, and the new directory has to find it by its path, even though
  // that path is spelled with a dot.
  EXPECT_EQ(directory->getProcessFile("a.tvlp"), file);
  // Without a reload the new directory doesn't know that a.tvlp shows a.tif, so it makes another
  // file, and the taken name leads to a-2.
  EXPECT_EQ(directory->getProcessFile("a.tif")->getFilename(), "a-2.tvlp");  // there has been no reload
  EXPECT_THROW(directory->getProcessFile("../a.tvlp"), std::invalid_argument);
}

// These two are globals because flushToDisk is a plain function pointer, which a lambda with
// captures can't become.
std::function<void()> beforeTheNextFlush;
int (*flushBySystem)(int) = nullptr;

/// An export may put a print in a source's place while the source's process file is being made: the file is named
/// only while its source is still what was read, and so describes the picture that has the name by then.
TEST_F(Directory, AProcessFileDescribesItsSourceAsItIsWhenTheFileIsNamed) {
  addSource("a.tif", {48, 32});
  detail::FileCalls& calls = detail::fileCalls();
  const detail::FileCalls system = calls;
  // The table of calls is shared, so it has to be put back however the test ends, or later tests
  // would flush through this hook.
  const ScopeExit restore([&] { calls = system; });
  flushBySystem = system.flushToDisk;
  beforeTheNextFlush = [&] { addSource("a.tif", {64, 40}); };  // once the process file's bytes are written
  calls.flushToDisk = [](int file) {
    // Empties the hook before calling it, so that the picture is replaced once, even if replacing
    // it flushes or the file is then made a second time.
    if (const auto replace = std::exchange(beforeTheNextFlush, nullptr)) replace();
    return flushBySystem(file);
  };
  const std::string name = directory->makeProcessFileForSourceFile("a.tif", Json::object(), false, nullptr);
  EXPECT_EQ(name, "a.tvlp");
  const Json input = onDisk(name)["properties"]["inputs"][0];
  // The first picture was 48 wide and its replacement is 64, so the width tells which one the file
  // describes.
  EXPECT_EQ(input["thumbnail"]["width"], 64);
  EXPECT_EQ(input["created"], lastWriteTime(folder / "a.tif").count());
}

TEST(Listing, ASourceStandsForTheFirstMadeOfItsFilesInWhateverOrderTheFolderGives) {
  const auto row = [](const std::string& name, Timestamp time) { return DirectoryEntry{time, time, name, "a.tif"}; };
  // The rows tie at 1000, so the names decide: no number first, then by value, 2, 9, 10, not by
  // letters, which would put a-10 before a-2. 010 and 10 are equal in value, and 010 goes first.
  std::vector<DirectoryEntry> made = {row("a.tvlp", 1000), row("a-2.tvlp", 1000), row("a-9.tvlp", 1000),
                                      row("a-010.tvlp", 1000), row("a-10.tvlp", 1000)};
  std::vector<DirectoryEntry> found = made;
  // next_permutation reaches every order only from the sorted one. With b.tvlp added at the end
  // the list is still sorted, and six names give 720 orders.
  std::ranges::sort(found, {}, &DirectoryEntry::filename);
  for (const Timestamp copiedIn : {2000, 500}) {  // a file that came from elsewhere, made after them or before
    found.push_back(row("b.tvlp", copiedIn));
    std::vector<DirectoryEntry> expected = made;
    // Time comes before name: 500 puts b.tvlp ahead of the others and makes it the file for a.tif,
    // while 2000 puts it last.
    expected.insert(copiedIn < 1000 ? expected.begin() : expected.end(), found.back());
    do {
      Listing compiled;
      compiled.noteSource("a.tif", 0);
      for (const DirectoryEntry& file : found) compiled.noteProcessFile(file, {"a.tif"});
      compiled.finish();
      ASSERT_THAT(compiled.getRows(), testing::ElementsAreArray(expected));
      ASSERT_EQ(compiled.processFileFor("a.tif"), expected.front().filename);
    } while (std::ranges::next_permutation(found, {}, &DirectoryEntry::filename).found);

    // Files that are announced one at a time during a session must end in the same order as those
    // compiled from a folder, or a reload would change which file a source stands for.
    Listing session;
    for (const DirectoryEntry& file : made) session.processFileCreated(file, "a.tif");
    // When next_permutation reports the end it has wrapped round to the sorted order, so b.tvlp is
    // last again, both here and for pop_back.
    session.processFileCreated(found.back(), "a.tif");
    EXPECT_THAT(session.getRows(), testing::ElementsAreArray(expected));
    EXPECT_EQ(session.processFileFor("a.tif"), expected.front().filename);
    found.pop_back();
  }
}

TEST_F(Directory, ASourceStandsForTheSameFileAfterAReload) {
  // Two of these stems end in digits of their own, which mustn't be taken for the number of a
  // second file, as in x-2.tvlp.
  for (const char* stem : {"IMG_1234", "x", "roll12_07", "b"}) {
    const std::string source = std::string(stem) + ".tif";
    addPicture(source);
    addPicture(source);
    directory->getProcessFile(source)->rotateClockwise(Saving::now);
    directory->reload();
    EXPECT_EQ(directory->getProcessFile(source)->getFilename(), std::string(stem) + ".tvlp");
    EXPECT_EQ(settingsOnDisk(std::string(stem) + ".tvlp")["cropRotate"]["properties"]["orientation"], 6);
  }
}

TEST_F(Directory, ASourceOfAnUnusableDepthGetsAFileWithoutInput) {
  cv::imwrite(folder / "signed.tif", cv::Mat(8, 8, CV_16SC3, cv::Scalar::all(1)));
  EXPECT_THAT(directory->getProcessFile("signed.tif")->getInputFilenames(), IsEmpty());
}

TEST_F(Directory, KeepsOnlyTheMostRecentlyUsedFilesInMemory) {
  const std::weak_ptr a = directory->getProcessFile("a.tvlp");
  const std::weak_ptr b = directory->getProcessFile("b.tvlp");
  // Using a again leaves b as the one unused for longest, so c pushes out b although a was loaded
  // first. The weak pointers watch this without keeping either file alive.
  directory->getProcessFile("a.tvlp");
  directory->getProcessFile("c.tvlp");
  EXPECT_FALSE(a.expired());
  EXPECT_TRUE(b.expired());
}

TEST_F(Directory, SourcesWithOneStemCreatedAtOnceGetAFileEach) {
  {
    const BlockedRenderer blocked;  // neither is saved until both have their name
    for (const char* source : {"a.tif", "a.jpg"}) {
      addSource(source);
      directory->applyPropertiesLater(source, Json::object(), false);
    }
    std::this_thread::sleep_for(200ms);
  }
  IOQueue::reset();
  // The two creations may take their names in either order, so both outcomes are right as long as
  // each source has its own file.
  EXPECT_THAT(listed(), testing::AnyOf(ElementsAre("a-2.tvlp<a.jpg", "a.tvlp<a.tif"),
                                       ElementsAre("a-2.tvlp<a.tif", "a.tvlp<a.jpg")));
}

TEST_F(Directory, ALookUpFinishesTheCreationThatIsQueuedOrRunningForItsSource) {
  for (const char* source : {"running.tif", "queued.tif"}) addSource(source);
  std::future<std::shared_ptr<ProcessFile>> running;
  {
    const BlockedRenderer blocked;
    directory->applyPropertiesLater("running.tif", withField("sharpening", 0.5), false);
    std::this_thread::sleep_for(100ms);
    // The creation is held up at the renderer by now. The look-up, with the name spelled another
    // way, has to wait for it and return its file, which the sharpening of 0.5 proves.
    running = std::async(std::launch::async, [&] { return directory->getProcessFile("./running.tif"); });
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(fieldOf(running.get()->getProcessorProperties(), "sharpening"), 0.5);

  concurrent::semaphore gate;
  // Holds the queue under the source's own path, so that the creation put in next can't start.
  IOQueue::getInstance()->enqueueInOrder(pathToUtf8(directory->fsDirectory->resolvePath("queued.tif")),
                                         [&] { gate.acquire(); });
  directory->applyPropertiesLater("queued.tif", withField("sharpening", 0.5), false);
  // The gate is still shut, so the look-up has to carry out the waiting creation itself; if it
  // waited for the queue, the test would hang.
  EXPECT_EQ(fieldOf(directory->getProcessFile("queued.tif")->getProcessorProperties(), "sharpening"), 0.5);
  gate.release();
  IOQueue::reset();
  // One file per source: once released, the queue must not create a second file for what the
  // look-up has already done.
  EXPECT_THAT(listed(), ElementsAre("queued.tvlp<queued.tif", "running.tvlp<running.tif"));
}

TEST_F(Directory, ACreationLeavesAFileThatAppearedMeanwhile) {
  addSource("a.tif");
  {
    const BlockedRenderer blocked;
    directory->applyPropertiesLater("a.tif", Json::object(), false);
    std::this_thread::sleep_for(200ms);
    // The name was free when the creation began and is taken before it can save, so it has to move
    // on to a-2 and leave these bytes alone.
    replaceFile(folder / "a.tvlp", "synced");
  }
  IOQueue::reset();
  EXPECT_EQ(readFile(folder / "a.tvlp"), "synced");
  EXPECT_THAT(listed(), ElementsAre("a-2.tvlp<a.tif"));
}

TEST_F(Directory, CreationDisownsWhatHadTheNameBefore) {
  const auto stale = addPicture("a.tif");
  fs::remove(folder / "a.tvlp");
  EXPECT_EQ(addPicture("a.jpg")->getInputFilename(0), "a.jpg");
  // The old object still has the path a.tvlp, which now belongs to a.jpg; saving it would
  // overwrite the other picture's settings.
  EXPECT_THROW(stale->save(), std::runtime_error);
}

TEST_F(Directory, ARevertGivesTheRowBackToASourceThatNoOtherFileShows) {
  addPicture("a.tif");
  const DirectoryEntry second = entryFor(*addPicture("a.tif"));
  // An empty picture can't be read, so its process file has no input and its row names no source.
  replaceFile(folder / "torn.tif", "");
  directory->makeProcessFileForSourceFile("torn.tif", Json::object(), false, nullptr);
  EXPECT_THAT(listed(), ElementsAre("a-2.tvlp<a.tif", "a.tvlp<a.tif", "torn.tvlp<"));

  // a.tif is no process file, so nothing happens to it. torn.tvlp names no source to give a row
  // back to, and a.tif is still shown by a-2.tvlp.
  for (const char* name : {"a.tif", "torn.tvlp", "a.tvlp"}) directory->revertFile(name);
  EXPECT_THAT(listed(), ElementsAre("a-2.tvlp<a.tif"));
  EXPECT_EQ(directory->getProcessFile("a.tif")->getFilename(), "a-2.tvlp");

  directory->revertFile("a-2.tvlp");
  // The source's row takes over both times of the file just reverted, so it keeps its place in the
  // list.
  EXPECT_THAT(directory->listFiles(),
              ElementsAre(DirectoryEntry{second.createTime, second.modificationTime, "a.tif", "a.tif"}));
  EXPECT_THAT(folder.names(), ElementsAre("a.tif", "torn.tif"));
  EXPECT_EQ(directory->getProcessFile("a.tif")->getInputFilename(0), "a.tif");
}

TEST_F(Directory, ARevertLeavesWhatIsNoFileAndChangesNothing) {
  const auto file = addPicture("a.tif");
  const std::string saved = readFile(folder / "a.tvlp");
  const std::array<std::pair<const char*, std::function<void(const fs::path&)>>, 3> obstacles{{
      {"an empty folder", [](const fs::path& at) { fs::create_directory(at); }},
      {"a folder", [](const fs::path& at) { fs::create_directories(at / "in the way"); }},
      {"a pipe", [](const fs::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0644), 0); }},
  }};
  for (const auto& [what, make] : obstacles) {
    SCOPED_TRACE(what);
    fs::remove(folder / "a.tvlp");
    make(folder / "a.tvlp");
    EXPECT_NO_THROW(directory->revertFile("a.tvlp"));
    EXPECT_TRUE(fs::exists(fs::symlink_status(folder / "a.tvlp")));
    EXPECT_THAT(listed(), ElementsAre("a.tvlp<a.tif"));
    EXPECT_EQ(directory->getProcessFile("a.tif"), file);
    // Puts the saved file back, so that the last edit has something to work on and the next
    // obstacle starts from the same state.
    fs::remove_all(folder / "a.tvlp");
    replaceFile(folder / "a.tvlp", saved);
    EXPECT_NO_THROW(file->rotateClockwise());
  }
}

/// Things with process files' names that the folder can't hold as its own: not listed, and left by a revert, which
/// goes on to the next name.
TEST_F(Directory, WhatIsNoProcessFileOfTheFolderIsNeitherListedNorReverted) {
  addPicture("a.tif");
  const TemporaryFolder outside;
  replaceFile(outside / "b.tvlp", readFile(folder / "a.tvlp"));
  fs::create_directory(folder / "holiday.tvlp");
  // Opening a pipe to read waits for a writer, so a reload that tried it would hang here.
  ASSERT_EQ(mkfifo((folder / "pipe.tvlp").c_str(), 0644), 0);
  fs::create_symlink(outside / "b.tvlp", folder / "out.tvlp");
  fs::create_symlink(folder / "nowhere", folder / "dangling.tvlp");
  directory->reload();
  EXPECT_THAT(listed(), ElementsAre("a.tvlp<a.tif"));
  for (const char* name : {"holiday.tvlp", "pipe.tvlp", "out.tvlp", "dangling.tvlp", "../b.tvlp", "/b.tvlp"}) {
    EXPECT_NO_THROW(directory->revertFile(name)) << name;
  }
  EXPECT_THAT(folder.names(), ElementsAre("a.tif", "a.tvlp", "dangling.tvlp", "holiday.tvlp", "out.tvlp", "pipe.tvlp"));
  EXPECT_TRUE(fs::exists(outside / "b.tvlp"));
  directory->revertFile("a.tvlp");
  EXPECT_THAT(listed(), ElementsAre("a.tif<a.tif"));
}

TEST_F(Directory, NeitherARunningNorAQueuedEditBringsARevertedFileBack) {
  for (const bool madeAgain : {false, true}) {
    addPicture("a.tif");
    {
      const BlockedRenderer blocked;
      directory->applyPropertiesLater("a.tvlp", withField("contrast", 1), true);
      // The first edit is held up at the renderer and this one waits behind it, so the revert
      // meets one of each.
      directory->applyPropertiesLater("a.tvlp", withField("contrast", 2), false);
      std::this_thread::sleep_for(200ms);
      directory->revertFile("a.tvlp");
      if (madeAgain) addPicture("a.tif");  // which the edits weren't meant for
    }
    IOQueue::reset();
    if (madeAgain) {
      // The new file has the same name, but must not receive either contrast meant for the old
      // one.
      EXPECT_EQ(settingsOnDisk("a.tvlp"), Json::object());
      directory->revertFile("a.tvlp");
    }
    EXPECT_THAT(folder.names(), ElementsAre("a.tif"));
  }
}

TEST_F(Directory, HearsEachLiveFileOnceWhereverItIsHeld) {
  int changes = 0;
  const auto count = [&] { ++changes; };
  directory->onChange.connect(count);
  const auto file = addPicture("a.tif");
  changes = 0;
  for (const char* name : {"b.tvlp", "c.tvlp"}) directory->getProcessFile(name);  // "a.tvlp" leaves the cache
  file->rotateClockwise();
  // The cache has dropped the file but the test still holds it, so the directory has to find that
  // object again without connecting to it twice; otherwise the next edit would count double.
  EXPECT_EQ(directory->getProcessFile("a.tvlp"), file);
  file->rotateClockwise();
  EXPECT_EQ(changes, 2);

  directory.reset();
  directory = ProcessFileDirectory::open(folder / ".", 2);
  directory->onChange.connect(count);
  EXPECT_EQ(directory->getProcessFile("a.tvlp"), file);
  file->rotateClockwise();
  EXPECT_EQ(changes, 3);
  // The one slot left is the new directory's; the old one must have disconnected when it went.
  EXPECT_EQ(file->onChange.num_slots(), 1);
}

TEST_F(Directory, AReloadKeepsWhatHappenedWhileItRan) {
  directory.reset();
  const auto cloud = std::make_shared<CloudFolder>(folder / "");
  directory = ProcessFileDirectory::forDirectory(cloud, 2);
  for (const bool beforeTheFilesAreRead : {false, true}) {
    const auto edited = addPicture("edited.tif");
    addPicture("reverted.tif");
    addSource("created.tif");
    cloud->remoteComesFirst = beforeTheFilesAreRead;
    cloud->remote->onDownload = [&] {
      // Called from within the running reload, this has to return without waiting for that reload,
      // which can't go on until the hook ends.
      directory->reload();
      directory->makeProcessFileForSourceFile("created.tif", Json::object(), false, nullptr);
      directory->revertFile("reverted.tvlp");
      edited->rotateClockwise();
    };
    directory->reload();
    EXPECT_THAT(listed(),
                ElementsAre("created.tvlp<created.tif", "edited.tvlp<edited.tif", "reverted.tif<reverted.tif"));
    // The row must carry the edit's time, not the one that the reload may have read before the
    // edit.
    EXPECT_THAT(directory->listFiles(), testing::Contains(entryFor(*edited)));
    for (const char* name : {"created.tvlp", "edited.tvlp"}) directory->revertFile(name);
  }
}

TEST_F(Directory, AReloadReturnsWithAListingAtLeastAsNewAsItsCall) {
  directory.reset();
  const auto cloud = std::make_shared<CloudFolder>(folder / "");
  directory = ProcessFileDirectory::forDirectory(cloud, 2);
  concurrent::semaphore reading;
  concurrent::semaphore goOn;
  std::atomic<bool> first = true;
  cloud->remote->onDownload = [&] {
    // Just the first reload stops here; the later ones must run through, or they would wait for a
    // release that never comes.
    if (!first.exchange(false)) return;
    reading.release();
    goOn.acquire();
  };
  auto running = std::async(std::launch::async, [&] { directory->reload(); });
  reading.acquire();  // it has read the folder
  // The running reload read the folder too early to see this picture, so the later callers can't
  // share its result and need a fresh reading after it.
  addSource("new.tif");
  const auto reloadAndList = [&] {
    directory->reload();
    return listed();
  };
  std::array later = {std::async(std::launch::async, reloadAndList), std::async(std::launch::async, reloadAndList),
                      std::async(std::launch::async, reloadAndList)};
  EXPECT_EQ(later.front().wait_for(200ms), std::future_status::timeout);
  goOn.release();
  for (auto& rows : later) EXPECT_THAT(rows.get(), ElementsAre("new.tif<new.tif"));
  running.get();
}

TEST_F(Directory, AReloadThatFailsInAnyWayLeavesTheNextToRun) {
  directory.reset();
  const auto cloud = std::make_shared<CloudFolder>(folder / "");
  directory = ProcessFileDirectory::forDirectory(cloud, 2);
  addSource("a.tif");
  bool fails = true;
  cloud->remote->onDownload = [&] {
    // An int is no std::exception, so clearing up only after those would leave the reload marked
    // as running and block the next one.
    if (fails) throw 42;
  };
  EXPECT_THROW(directory->reload(), int);
  fails = false;
  directory->reload();
  EXPECT_THAT(listed(), ElementsAre("a.tif<a.tif"));
}

TEST(FSDirectory, MakesOneLevelAndAnnouncesWhatComesAndGoes) {
  const TemporaryFolder parent;
  EXPECT_THROW(FSDirectory(parent / "two/levels"), fs::filesystem_error);
  concurrent::semaphore changes;
  FSDirectory watched(parent / "roll");
  watched.onChange.connect([&] { changes.release(); });

  std::ofstream(parent / "roll/a.tif") << "written";
  changes.acquire();
  std::ofstream(parent / "roll/a.tif") << "rewritten";
  fs::remove(parent / "roll/a.tif");
  changes.acquire();
  std::this_thread::sleep_for(100ms);
  // Creation and removal have each used up one announcement. Had the rewriting been announced too,
  // one would be left over by now.
  EXPECT_FALSE(changes.try_acquire());
  EXPECT_TRUE(isProcessFile(".a.tvlp.icloud"));
}

}  // namespace
}  // namespace tonvella::test
