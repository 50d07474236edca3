// A folder that came from elsewhere may hold links to anywhere. Those that stay inside it work; the others are not
// followed, whatever the name is used for.

#include "storage_fixture.h"

namespace tonvella::test {
namespace {

/// A roll whose folder has a neighbour, "outside", with a picture and a process file in it.
class FolderLinks : public FolderTest {
 protected:
  FolderLinks() {
    fs::create_directory(outside.path / "roll");
    cv::imwrite(outside / "private.tif", cv::Mat(cv::Size(80, 40), CV_8UC3, cv::Scalar(0, 0, 255)));
    ProcessFile elsewhere(outside / "c.tvlp");
    elsewhere.setProcessorProperties({{"process", {{"class", "process.Digital"}}}});
    elsewhere.save();
  }

  void link(const fs::path& target, const std::string& name) const { fs::create_symlink(target, folder / name); }

  const TemporaryFolder outside;
};

TEST(FollowInFolder, FollowsLinksThatStayInsideAndNoOthers) {
  const TemporaryFolder parent;
  const fs::path roll = parent.path / "roll";
  fs::create_directories(roll / "sub");
  fs::create_directory(parent.path / "elsewhere");
  replaceFile(roll / "sub/a.tif", "");
  replaceFile(parent.path / "elsewhere/a.tif", "");
  const std::pair<const char*, fs::path> links[] = {
      {"inside", "sub"},
      {"a.tif", "sub/a.tif"},
      {"self", "."},
      {"absolute", roll / "sub"},
      {"roundabout", "../roll/sub"},
      {"hop", "inside"},
      {"out", "../elsewhere"},
      {"outside.tif", "../elsewhere/a.tif"},
      {"far", parent.path / "elsewhere"},
      {"parent", ".."},
      {"outHop", "out"},
      {"dangling", "nowhere"},
      {"loop", "loop"},
  };
  for (const auto& [name, target] : links) fs::create_symlink(target, roll / name);
  fs::create_symlink("roll", parent.path / "via");

  // Each name, and where it leads in the folder; nowhere if it is refused.
  const std::pair<std::string, const char*> cases[] = {
      {"sub/a.tif", "sub/a.tif"},
      {"inside/a.tif", "sub/a.tif"},
      {"a.tif", "sub/a.tif"},
      {"self/self/a.tif", "sub/a.tif"},
      {"absolute/a.tif", "sub/a.tif"},
      {"roundabout/a.tif", "sub/a.tif"},
      {"hop/a.tif", "sub/a.tif"},
      {"new/b.tif", "new/b.tif"},
      {"inside/new.tif", "sub/new.tif"},
      {"./inside/a.tif", "sub/a.tif"},
      {"out/a.tif", nullptr},
      {"out", nullptr},
      {"outside.tif", nullptr},
      {"far/a.tif", nullptr},
      {"parent/roll/a.tif", nullptr},
      {"outHop/a.tif", nullptr},
      {"inside/../out/a.tif", nullptr},
      {"dangling", nullptr},
      {"loop", nullptr},
      {"../roll/a.tif", nullptr},
      {pathToUtf8(roll / "a.tif"), nullptr},
  };
  for (const fs::path& folder : {roll, parent.path / "via", parent.path / "via/."}) {
    for (const auto& [name, reached] : cases) {
      SCOPED_TRACE(pathToUtf8(folder) + " " + name);
      const std::optional<fs::path> followed = followInFolder(folder, name);
      ASSERT_EQ(followed.has_value(), reached != nullptr);
      if (!reached) {
        EXPECT_THROW(pathInFolder(folder, name), std::invalid_argument);
        continue;
      }
      EXPECT_EQ(followed->lexically_normal(), canonicalFolder(roll) / reached);
      EXPECT_EQ(pathInFolder(folder, name), folder / name);
    }
  }
}

TEST_F(FolderLinks, AProcessFileThatLeadsOutIsNeitherReadNorWritten) {
  const std::string elsewhere = readFile(outside.path / "c.tvlp");
  link(outside.path / "c.tvlp", "c.tvlp");
  const auto linked = ProcessFile::at(folder / "c.tvlp");
  linked->load();
  EXPECT_TRUE(linked->getProcessorProperties().is_null());
  EXPECT_THROW(linked->rotateClockwise(Saving::now), std::runtime_error);
  EXPECT_THROW(directory->getProcessFile("c.tvlp"), std::invalid_argument);
  directory->reload();
  EXPECT_THAT(listed(), IsEmpty());
  EXPECT_TRUE(readFile(outside.path / "c.tvlp") == elsewhere);

  // One that has been read turns into a link meanwhile: the next edit neither reads nor writes through it.
  const auto replaced = addPicture("d.tif");
  fs::remove(folder / "d.tvlp");
  link(outside.path / "c.tvlp", "d.tvlp");
  EXPECT_THROW(replaced->rotateClockwise(Saving::now), std::runtime_error);
  EXPECT_TRUE(readFile(outside.path / "c.tvlp") == elsewhere);

  // Inside the folder, a link is followed, and stays a link.
  fs::create_directory(folder / "archive");
  fs::remove(folder / "d.tvlp");
  replaceFile(folder / "archive/c.tvlp", elsewhere);
  link("archive/c.tvlp", "d.tvlp");
  directory->getProcessFile("d.tvlp")->rotateClockwise(Saving::now);
  EXPECT_EQ(settingsOnDisk("archive/c.tvlp")["cropRotate"]["properties"]["orientation"], 6);
  EXPECT_TRUE(fs::is_symlink(folder / "d.tvlp"));
}

TEST_F(FolderLinks, AStoredInputThatLeadsOutIsNeitherLoadedNorEmbedded) {
  // Made where the input was a folder of the roll's own, with a preview of an older kind.
  fs::create_directory(folder / "link");
  addSource("link/a.tif");
  const std::string made = directory->makeProcessFileForSourceFile("link/a.tif", Json::object(), false, nullptr);
  Json old = onDisk(made);
  old["properties"]["inputs"][0]["thumbnail"]["systemVersion"] = 2;
  writeCbor(made, old);
  fs::remove_all(folder / "link");
  link(outside.path, "link");
  fs::rename(outside / "private.tif", outside / "a.tif");

  const std::string before = readFile(folder / made);
  const auto file = directory->getProcessFile(made);
  EXPECT_EQ(file->getInputImage(0).mat.cols, 48);  // the stored preview, not the picture outside
  EXPECT_TRUE(readFile(folder / made) == before);
  EXPECT_EQ(file->addInputFile("link/a.tif", nullptr, 1), -1);
  EXPECT_THROW(file->getInputPath("link/a.tif"), std::invalid_argument);
  EXPECT_THROW(directory->makeProcessFileForSourceFile("link/a.tif", Json::object(), false, nullptr),
               std::invalid_argument);
  EXPECT_TRUE(file->remove(true));
  EXPECT_TRUE(fs::exists(outside / "a.tif"));
}

TEST_F(FolderLinks, ASourceThatLeadsOutIsNotListedAndGetsNoProcessFile) {
  link(outside / "private.tif", "private.tif");
  fs::create_directory(folder / "sub");
  addSource("sub/b.tif");
  link("sub/b.tif", "b.tif");
  addSource("e.tif");
  link(outside / "c.tvlp", "e.tvlp");  // the name that a new process file would take
  directory->reload();
  EXPECT_THAT(listed(), ElementsAre("b.tif<b.tif", "e.tif<e.tif"));
  EXPECT_THROW(directory->getProcessFile("private.tif"), std::invalid_argument);

  // Reached through a link, the folder is the same, and so are its links.
  fs::create_symlink(folder.path, outside.path / "roll/via");
  const auto via = ProcessFileDirectory::open(outside / "roll/via", 2);
  EXPECT_EQ(via, directory);
  EXPECT_EQ(via->getProcessFile("b.tif")->getInputImage(0).mat.cols, 48);
  EXPECT_EQ(via->getProcessFile("e.tif")->getFilename(), "e-2.tvlp");
  EXPECT_THAT(folder.names(), ElementsAre("b.tif", "b.tvlp", "e-2.tvlp", "e.tif", "e.tvlp", "private.tif", "sub"));
  EXPECT_THAT(outside.names(), ElementsAre("c.tvlp", "private.tif", "roll"));
}

}  // namespace
}  // namespace tonvella::test
