/*
 * Checks folder watching on real folders: tests write files into temporary ones and wait for the
 * change signal of the directory object opened on each. The signal's handler counts under a mutex,
 * while the test thread sleeps on a condition variable until a count arrives or time runs out. On
 * Linux the process's own threads and inotify descriptors are counted too, through /proc.
 */
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <set>
#include <thread>

#include "storage_fixture.h"

namespace tonvella::test {
namespace {

/// A folder on disk that remembers how often, and on which threads, it was told of a change.
class WatchedFolder {
 public:
  explicit WatchedFolder(const fs::path& path)
      : path(path), directory(std::make_unique<FSDirectory>(pathToUtf8(path))) {
    directory->onChange.connect([this] { noteChange(); });
  }

  // A second call finds null and does nothing. `path` stays, so `touch` still works on a closed
  // folder.
  void close() { directory.reset(); }
  void touch(const std::string& name) const { std::ofstream(path / name) << "scanned"; }

  /// Whether a change has come, or comes in time; the watcher may report one entry's coming more than once.
  bool changed(std::chrono::milliseconds wait = 5s) {
    std::unique_lock lock(mutex);
    // The predicate is tested before sleeping, so a change that came ahead of the call counts.
    // Clearing the count then makes the next call need a new report: after three reports, a first
    // call gives true and a second waits again.
    const bool came = noted.wait_for(lock, wait, [&] { return changes > 0; });
    changes = 0;
    return came;
  }

  std::set<std::thread::id> threads() {
    const std::lock_guard lock(mutex);
    return reportedOn;
  }

  const fs::path path;
  std::unique_ptr<FSDirectory> directory;

 private:
  void noteChange() {
    const std::lock_guard lock(mutex);
    ++changes;
    reportedOn.insert(std::this_thread::get_id());
    noted.notify_all();
  }

  std::mutex mutex;
  std::condition_variable noted;
  int changes = 0;
  std::set<std::thread::id> reportedOn;
};

/// Several folders, each in a folder of its own.
std::vector<std::unique_ptr<WatchedFolder>> watchFolders(const TemporaryFolder& parent, int count) {
  std::vector<std::unique_ptr<WatchedFolder>> folders;
  folders.reserve(count);
  for (int index = 0; index < count; ++index) {
    folders.push_back(std::make_unique<WatchedFolder>(parent.path / std::to_string(index)));
  }
  return folders;
}

#ifdef __linux__
std::size_t threadCount() { return std::distance(fs::directory_iterator("/proc/self/task"), {}); }

std::size_t inotifyInstances() {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    // A descriptor can close between being listed and being read. With an error code the link then
    // comes back empty and counts as 0 instead of throwing.
    std::error_code gone;
    count += fs::read_symlink(entry.path(), gone).native().find("inotify") != std::string::npos;
  }
  return count;
}

/// A thread that has been joined may still be listed for a moment.
std::size_t threadCountSettlingTo(std::size_t expected) {
  // Gives up after 100 waits of 10 ms, about a second, and returns whatever count there is, so the
  // caller's check fails rather than hangs.
  for (int attempt = 0; attempt < 100 && threadCount() != expected; ++attempt) std::this_thread::sleep_for(10ms);
  return threadCount();
}
#endif

TEST(FolderWatching, AllFoldersShareOneThreadThatEndsWithTheLast) {
  const TemporaryFolder parent;
#ifdef __linux__
  std::thread([] {}).join();  // the thread sanitizer starts a thread of its own with the program's first
  const std::size_t threadsBefore = threadCount();
  const std::size_t instancesBefore = inotifyInstances();
#endif
  auto folders = watchFolders(parent, 40);
#ifdef __linux__
  EXPECT_LE(threadCount(), threadsBefore + 1);
  EXPECT_EQ(inotifyInstances(), instancesBefore + 1);
#endif

  for (const auto& folder : folders) folder->touch("a.tif");
  std::set<std::thread::id> threads;
  for (const auto& folder : folders) {
    EXPECT_TRUE(folder->changed()) << folder->path;
    // Merging unites the ids of all 40 folders, so a size of 1 means that they share one thread,
    // not just that each has one.
    threads.merge(folder->threads());
  }
  EXPECT_EQ(threads.size(), 1);
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));

  folders.clear();
#ifdef __linux__
  EXPECT_LE(threadCountSettlingTo(threadsBefore), threadsBefore);
  EXPECT_EQ(inotifyInstances(), instancesBefore);
#endif
}

TEST(FolderWatching, ClosingAFolderLeavesTheOthersWatched) {
  const TemporaryFolder parent;
  auto folders = watchFolders(parent, 4);
  folders[1]->close();
  // From the watcher's own thread, which can't wait for itself.
  folders[0]->directory->onChange.connect([&] { folders[2]->close(); }, boost::signals2::at_front);
  folders[0]->touch("a.tif");
  // The closing slot was put in front of the counting one, so once a change is noted here, folder
  // 2 is closed already.
  EXPECT_TRUE(folders[0]->changed());

  for (int round = 0; round < 2; ++round) {
    for (const auto& folder : folders) folder->touch(std::to_string(round) + ".tif");
    EXPECT_TRUE(folders[0]->changed());
    EXPECT_TRUE(folders[3]->changed());
  }
  EXPECT_FALSE(folders[2]->directory);
}

TEST(FolderWatching, NothingIsReportedOnceAFolderIsClosed) {
  const TemporaryFolder parent;
  constexpr int folderCount = 8;
  for (int index = 0; index < folderCount; ++index) fs::create_directory(parent.path / std::to_string(index));
  std::atomic<bool> writing = true;
  std::thread writer([&] {
    for (int turn = 0; writing; ++turn) {
      const fs::path file = parent.path / std::to_string(turn % folderCount) / "frame.tif";
      std::ofstream(file) << turn;
      fs::remove(file);
    }
  });

  std::atomic<int> late = 0;
  for (int round = 0; round < 200; ++round) {
    // Captured by value as a shared pointer, so that a report arriving after its round could still
    // read the flag and be counted as late.
    const auto closed = std::make_shared<std::atomic<bool>>(false);
    auto directory = std::make_unique<FSDirectory>(pathToUtf8(parent.path / std::to_string(round % folderCount)));
    directory->onChange.connect([closed, &late] { late += *closed ? 1 : 0; });
    // Waits 0 to 490 µs, in steps of 10 that start over every 50 rounds, so that the close falls
    // at different moments of the writer's work.
    std::this_thread::sleep_for(std::chrono::microseconds(round * 10 % 500));
    directory.reset();
    *closed = true;
  }
  writing = false;
  writer.join();
  EXPECT_EQ(late, 0);
}

TEST(FolderWatching, OpeningAnOpenFolderMakesNoSecondWatch) {
  const TemporaryFolder parent;
  const auto directory = ProcessFileDirectory::open(parent / "roll", 2);
  for (const std::string& spelling : {parent / "roll/", parent / "roll/../roll/."}) {
    std::shared_ptr<ProcessFileDirectory> again;
    EXPECT_THAT(printedBy([&] { again = ProcessFileDirectory::open(spelling, 2); }), Not(HasSubstr("FSDirectory")));
    EXPECT_EQ(again, directory);
  }
}

TEST(FolderWatching, StoppingEndsTheThreadAndALaterFolderIsWatchedAgain) {
  const TemporaryFolder parent;
  auto folders = watchFolders(parent, 2);
#ifdef __linux__
  const std::size_t threadsWatching = threadCount();
#endif
  stopWatchingFolders();
#ifdef __linux__
  EXPECT_LE(threadCountSettlingTo(threadsWatching - 1), threadsWatching - 1);
#endif
  // With the watcher stopped, a folder opened before must still close cleanly.
  folders[0]->touch("a.tif");
  folders[0]->close();

  WatchedFolder later(parent.path / "later");
  later.touch("a.tif");
  folders[1]->touch("a.tif");
  EXPECT_TRUE(later.changed());
  // Folder 1 was opened before the stop, and the thread started for the later folder must not take
  // it up again.
  EXPECT_FALSE(folders[1]->changed(200ms));
}

}  // namespace
}  // namespace tonvella::test
