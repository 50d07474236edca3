#include "tonvella/core/files.h"

#include "support/testing.h"

namespace tonvella::test {
namespace {

namespace fs = std::filesystem;

TEST(Files, ReplacingKeepsThePermissionsAndLeavesNoTemporary) {
  const TemporaryFolder folder;
  const fs::path path = pathFromUtf8(folder / "négatif.tvlp");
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
  const std::optional<FileStamp> first = writeFileIfUnchanged(folder / "file", "first", {});
  EXPECT_EQ(first, stampOf(folder / "file"));
  EXPECT_FALSE(writeFileIfUnchanged(folder / "file", "also new", {}));
  fs::create_symlink("nowhere", folder / "dangling");
  EXPECT_FALSE(writeFileIfUnchanged(folder / "dangling", "new", {}));

  EXPECT_TRUE(writeFileIfUnchanged(folder / "file", "later", first));
  EXPECT_FALSE(writeFileIfUnchanged(folder / "file", "stale", first));
  EXPECT_EQ(readFile(folder / "file"), "later");

  // A link is replaced, not followed: where it leads is the caller's to judge.
  fs::create_symlink("file", folder / "link");
  EXPECT_TRUE(writeFileIfUnchanged(folder / "link", "own", stampOf(folder / "file")));
  EXPECT_FALSE(fs::is_symlink(folder / "link"));
  EXPECT_EQ(readFile(folder / "file"), "later");
  EXPECT_THAT(folder.names(), ElementsAre("dangling", "file", "link"));
}

TEST(Files, APathWithANulIsRefused) {
  using namespace std::string_view_literals;
  EXPECT_THROW(pathFromUtf8("source.jpg\0.tvlp"sv), std::invalid_argument);
}

}  // namespace
}  // namespace tonvella::test
