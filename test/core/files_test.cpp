/*
 * Checks that a save puts new content in place whole or not at all, and leaves no temporary
 * behind. `replaceFile` overwrites the file that is there, while `writeFileIfUnchanged` writes
 * only if the path still matches the stamp it is given. To make single steps fail, tests swap
 * entries of the table behind `detail::fileCalls()` through `Failing`, which puts the system's
 * calls back at its end. The later tests cover the check that runs right before the rename, and
 * the folder lock that makes another save wait.
 */
#include "tonvella/core/files.h"

#include <chrono>
#include <thread>

#include <sys/stat.h>

#include "file_calls.h"
#include "support/testing.h"

namespace tonvella::test {
namespace {

namespace fs = std::filesystem;

TEST(Files, ReplacingKeepsThePermissionsAndLeavesNoTemporary) {
  const TemporaryFolder folder;
  const fs::path path = pathFromUtf8(folder / "négatif.tvlp");
  // Read and write for the owner alone: narrower than what a new file usually gets, so a
  // replacement that didn't carry the permissions over would show.
  const auto permissions = fs::perms::owner_read | fs::perms::owner_write;
  replaceFile(path, "a longer first version");
  fs::permissions(path, permissions);

  replaceFile(path, "second");
  EXPECT_EQ(readFile(path), "second");
  EXPECT_EQ(fs::status(path).permissions(), permissions);
  EXPECT_THAT(folder.names(), ElementsAre("négatif.tvlp"));
}

TEST(Files, AFailedReplacementThrowsAndLeavesEverythingAsItWas) {
  const TemporaryFolder folder;
  replaceFile(folder / "file", "old");
  fs::create_directory(folder / "folder");
  {
    const FullDisk fullDisk(100);
    EXPECT_THROW(replaceFile(folder / "file", std::string(200, 'x')), fs::filesystem_error);
  }
  EXPECT_THROW(replaceFile(folder / "folder", "new"), fs::filesystem_error);
  EXPECT_THROW(replaceFile(folder / "missing/file", "new"), fs::filesystem_error);
  EXPECT_EQ(readFile(folder / "file"), "old");
  EXPECT_THAT(folder.names(), ElementsAre("file", "folder"));
}

TEST(Files, AConditionalWriteGivesWayToWhoeverCameFirst) {
  const TemporaryFolder folder;
  // An empty stamp stands for a path where there is nothing, so the second such write is refused.
  const std::optional<FileStamp> first = writeFileIfUnchanged(folder / "file", "first", {});
  EXPECT_EQ(first, stampOf(folder / "file"));
  EXPECT_FALSE(writeFileIfUnchanged(folder / "file", "also new", {}));
  // A link to nowhere still occupies its name, though `fs::exists`, which follows links, says
  // false for it.
  fs::create_symlink("nowhere", folder / "dangling");
  EXPECT_FALSE(writeFileIfUnchanged(folder / "dangling", "new", {}));

  EXPECT_TRUE(writeFileIfUnchanged(folder / "file", "later", first));
  EXPECT_FALSE(writeFileIfUnchanged(folder / "file", "stale", first));
  EXPECT_EQ(readFile(folder / "file"), "later");

  // A link is replaced, not followed: where it leads is the caller's to judge.
  fs::create_symlink("file", folder / "link");
  // The stamp of the link's target is accepted for the link: the comparison looks through links
  // even though the write doesn't.
  EXPECT_TRUE(writeFileIfUnchanged(folder / "link", "own", stampOf(folder / "file")));
  EXPECT_FALSE(fs::is_symlink(folder / "link"));
  EXPECT_EQ(readFile(folder / "file"), "later");
  EXPECT_THAT(folder.names(), ElementsAre("dangling", "file", "link"));
}

// A copy, not a reference: it keeps the system's calls within reach while the table holds
// replacements, and the table is restored from it.
const detail::FileCalls systemCalls = detail::fileCalls();

std::int64_t failWithIO() {
  errno = EIO;
  return -1;
}

/// The system's calls, but for one that fails, for as long as this lives.
class Failing {
 public:
  explicit Failing(const std::function<void(detail::FileCalls&)>& replace) { replace(detail::fileCalls()); }
  Failing(const Failing&) = delete;
  Failing& operator=(const Failing&) = delete;
  // Puts the whole table back, whatever was replaced, so two of these can't be nested: the end of
  // the inner one would also undo the outer.
  ~Failing() { detail::fileCalls() = systemCalls; }
};

// Tells the two uses of `flushToDisk` apart, since the call sees only a descriptor: the flush of
// the file and that of its folder.
bool isFolder(int file) {
  struct stat status {};
  return fstat(file, &status) == 0 && S_ISDIR(status.st_mode);
}

struct Step {
  const char* name;
  void (*replace)(detail::FileCalls&);
  // False where the new content already has its name when the step fails: the save still throws,
  // but the path holds the new content.
  bool beforeTheRename = true;
};

int failWith(int error) {
  errno = error;
  return -1;
}

const Step steps[] = {
    {"open",
     [](auto& calls) {
       calls.createUnnamed = [](const fs::path&) { return static_cast<int>(failWithIO()); };
       // Both ways of opening must fail, or a save through a hidden file could get past this step.
       calls.createNew = calls.createUnnamed;
     }},
    {"write", [](auto& calls) { calls.write = [](int, const char*, std::size_t) { return failWithIO(); }; }},
    {"write, after a part",
     [](auto& calls) {
       calls.write = [](int file, const char* bytes, std::size_t count) {
         // If the caller asks for all that is left each time, the 10,012 bytes of `next` go in 4
         // at a time for 2502 calls, and the last 4 are refused.
         return count > 4 ? systemCalls.write(file, bytes, 4) : failWithIO();
       };
     }},
    {"file's fsync",
     [](auto& calls) {
       calls.flushToDisk = [](int file) { return isFolder(file) ? systemCalls.flushToDisk(file) : int(failWithIO()); };
     }},
    {"close",
     [](auto& calls) {
       calls.close = [](int file) {
         // Closes the descriptor for real before reporting the failure, or each such round would
         // leak one.
         systemCalls.close(file);
         return static_cast<int>(failWithIO());
       };
     }},
    {"link and rename",
     [](auto& calls) {
       // A save may take its name through either call, depending on whether the name is free and
       // links work, so failing one alone could leave the other way open.
       calls.link = [](const fs::path&, const fs::path&) { return static_cast<int>(failWithIO()); };
       calls.rename = calls.link;
     }},
    {"folder's fsync",
     [](auto& calls) {
       calls.flushToDisk = [](int file) { return isFolder(file) ? int(failWithIO()) : systemCalls.flushToDisk(file); };
     },
     false},
};

/// Where the bytes go until they take the file's place.
struct Way {
  const char* name;
  void (*replace)(detail::FileCalls&);
};

// Other tests take `ways[1]` by its index, so the order matters. Its EOPNOTSUPP sends the save on
// to a named temporary.
const Way ways[] = {
    {"an unnamed file", [](auto&) {}},
    {"a hidden file beside it",
     [](auto& calls) { calls.createUnnamed = [](const fs::path&) { return failWith(EOPNOTSUPP); }; }},
};

TEST(Files, EveryStepOfASaveCanFailAndLeavesTheFileWholeAndNothingElse) {
  const std::string old = "the old settings";
  const std::string next = std::string(10'000, 'n') + " and the new";
  const struct Save {
    const char* name;
    std::function<void(const fs::path&, const std::optional<FileStamp>&)> save;
    bool overAnOldOne = true;
  } saves[] = {
      {"replacement", [&](const fs::path& path, const auto&) { replaceFile(path, next); }},
      {"edit", [&](const fs::path& path, const auto& stamp) { writeFileIfUnchanged(path, next, stamp); }},
      {"creation", [&](const fs::path& path, const auto&) { writeFileIfUnchanged(path, next, {}); }, false},
  };
  for (const Way& way : ways) {
    for (const Save& save : saves) {
      for (const Step& step : steps) {
        SCOPED_TRACE(std::string(save.name) + " through " + way.name + ", failing at the " + step.name);
        const TemporaryFolder folder;
        const fs::path path = folder / "a.tvlp";
        if (save.overAnOldOne) replaceFile(path, old);
        {
          const Failing failing([&](detail::FileCalls& calls) {
            way.replace(calls);
            step.replace(calls);
          });
          EXPECT_THROW(save.save(path, stampOf(path)), fs::filesystem_error);
        }
        const std::optional<std::string> before = save.overAnOldOne ? std::optional(old) : std::nullopt;
        EXPECT_EQ(fs::exists(path) ? std::optional(readFile(path)) : std::nullopt,
                  step.beforeTheRename ? before : std::optional(next));
        // `Each` also holds for an empty folder, which is what a failed creation leaves; a
        // forgotten temporary has another name and fails it.
        EXPECT_THAT(folder.names(), testing::Each("a.tvlp")) << "and no temporary";
      }
    }
  }
}

/// What a kill would leave in the folder, seen from inside the write.
fs::path watchedFolder;
// Global, like the folder, because the lambda that replaces `write` captures nothing. It is
// emptied at each write, so the view from the last one remains.
std::vector<std::string> namesWhileWriting;

TEST(Files, WhereTheFileSystemAllowsTheBytesHaveNoNameUntilTheyAreWhole) {
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "with unnamed files" : "without");
    const TemporaryFolder folder;
    watchedFolder = folder.path;
    replaceFile(folder / "a.tvlp", "old");
    {
      const Failing watching([&](detail::FileCalls& calls) {
        if (!unnamed) ways[1].replace(calls);
        calls.write = [](int file, const char* bytes, std::size_t count) {
          namesWhileWriting.clear();
          for (const auto& entry : fs::directory_iterator(watchedFolder)) {
            namesWhileWriting.push_back(pathToUtf8(entry.path().filename()));
          }
          return systemCalls.write(file, bytes, count);
        };
      });
      replaceFile(folder / "a.tvlp", "new");
    }
    EXPECT_EQ(namesWhileWriting.size(), unnamed ? 1 : 2);
    EXPECT_THAT(namesWhileWriting, testing::Contains("a.tvlp"));
    EXPECT_EQ(readFile(folder / "a.tvlp"), "new");
    EXPECT_THAT(folder.names(), ElementsAre("a.tvlp"));
  }
}

TEST(Files, ACheckRightBeforeTheRenameCanStopAReplacement) {
  const TemporaryFolder folder;
  replaceFile(folder / "a.jpg", "a source");
  const auto refuse = []() -> std::vector<FolderLock> { throw std::runtime_error("it is a source"); };
  EXPECT_THROW(replaceFile(folder / "a.jpg", "a print", refuse), std::runtime_error);
  EXPECT_EQ(readFile(folder / "a.jpg"), "a source");
  EXPECT_THAT(folder.names(), ElementsAre("a.jpg"));

  int asked = 0;
  replaceFile(folder / "a.jpg", "a print", [&] {
    EXPECT_EQ(readFile(folder / "a.jpg"), "a source");
    ++asked;
    return std::vector<FolderLock>();
  });
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(readFile(folder / "a.jpg"), "a print");

  // A file that is to take a free name likewise.
  const auto changed = [] { throw std::runtime_error("a.jpg has changed"); };
  EXPECT_THROW(writeFileIfUnchanged(folder / "a.tvlp", "names a.jpg", {}, changed), std::runtime_error);
  EXPECT_THAT(folder.names(), ElementsAre("a.jpg"));
}

TEST(Files, ASaveThatNamesAFileWaitsWhileAReplacementHoldsTheFolder) {
  const TemporaryFolder folder;
  replaceFile(folder / "a.jpg", "a source");
  std::string seenOnceNamed, seenRightBefore;
  std::thread creation;
  replaceFile(folder / "a.jpg", "a print", [&] {
    // The lock is taken before the thread starts and is handed to `replaceFile`, to be held beyond
    // this check. Were it dropped on return, the save could still read "a source" just before the
    // rename.
    std::vector<FolderLock> held;
    held.emplace_back(folder.path);
    creation = std::thread([&] {
      const auto look = [&] { seenRightBefore = readFile(folder / "a.jpg"); };
      EXPECT_TRUE(writeFileIfUnchanged(folder / "a.tvlp", "names a.jpg", {}, look));
      seenOnceNamed = readFile(folder / "a.jpg");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // far longer than the save takes
    return held;
  });
  // Joined only here: inside the check, the thread would wait for the lock and the check for the
  // thread.
  creation.join();
  EXPECT_EQ(seenRightBefore, "a print");
  EXPECT_EQ(seenOnceNamed, "a print");
}

TEST(Files, ASaveWithoutLinksTakesAFreeNameByRenaming) {
  const TemporaryFolder folder;
  const Failing noLinks([](auto& calls) {
    ways[1].replace(calls);  // a file system without links has no unnamed files either
    // Without links to claim a free name the save has to rename, which by itself would overwrite
    // silently; the second write must still be refused.
    calls.link = [](const fs::path&, const fs::path&) { return failWith(EPERM); };
  });
  EXPECT_TRUE(writeFileIfUnchanged(folder / "a.tvlp", "new", {}));
  EXPECT_FALSE(writeFileIfUnchanged(folder / "a.tvlp", "also new", {}));
  EXPECT_EQ(readFile(folder / "a.tvlp"), "new");
  EXPECT_THAT(folder.names(), ElementsAre("a.tvlp"));
}

TEST(Files, APathWithANulIsRefused) {
  using namespace std::string_view_literals;
  // The `sv` literal keeps all 16 characters; as a C string the path would end at the nul and name
  // source.jpg itself.
  EXPECT_THROW(pathFromUtf8("source.jpg\0.tvlp"sv), std::invalid_argument);
}

}  // namespace
}  // namespace tonvella::test
