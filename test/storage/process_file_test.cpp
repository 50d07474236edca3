/*
 * Tests how a process file is loaded, edited, rendered and saved, and above all what must survive
 * each of these. Typically addPicture makes a.tif and its a.tvlp, writeCbor or replaceFile then
 * changes the file behind the open object's back, an edit runs, and onDisk or settingsOnDisk reads
 * the result. An edit given Saving::now has written the file when it returns; otherwise the tests
 * call save() or look at the settings in memory. The larger tests are tables that pair edits with
 * the places they may change, and every other stored value must come back as it was. Where JSON
 * equality is too loose, storedAs compares CBOR bytes.
 */
#include <csignal>
#include <random>

#include <sys/wait.h>
#include <unistd.h>

#include "storage_fixture.h"
#include "support/dng_writer.h"
#include "tonvella/imageio/exr.h"
#include "tonvella/pipeline/image_processor.h"
#include "tonvella/storage/cbor_file.h"
#include "tonvella/storage/process_file_format.h"

namespace tonvella::test {
namespace {

using ProcessFileTest = FolderTest;

// Each call adds 1 to the exposure, which starts at 0 in a new file, so the tests use the exposure
// to count the edits that survived.
void raiseExposure(ImageProcessor& processor) { processor.adjustFieldById(FieldId::exposure, 10); }

TEST_F(ProcessFileTest, EditsFromManyThreadsAllCount) {
  addPicture("a.tif");
  // The added empty part ends the path in a slash: the same folder, spelled another way. Together
  // with "./a.tvlp" and the full path below, the threads reach one file by different names.
  const auto sameFolder = ProcessFileDirectory::open(folder / "", 2);
  const auto edit = [&](int thread) {
    for (int i = 0; i < 10; ++i) {
      for (const char* other : {"x.tvlp", "y.tvlp"}) directory->getProcessFile(other);  // evicts it
      const auto file = thread % 2 ? sameFolder->getProcessFile("./a.tvlp")
                                   : ProcessFileDirectory::getProcessFileAtPath(folder / "a.tvlp");
      // Thread 0 edits by way of the renderer and the others without it; both kinds must count,
      // which makes 4 × 10 = 40.
      if (thread == 0) file->updateProcessorWithRenderer([](ImageProcessor& p, GLRenderer&) { raiseExposure(p); });
      if (thread != 0) file->updateProcessor(raiseExposure);
      file->save();
    }
  };
  std::vector<std::future<void>> threads(4);
  for (int i = 0; i < 4; ++i) threads[i] = std::async(std::launch::async, edit, i);
  // get() waits for the thread and throws again whatever it threw, so a failed save shows as
  // itself and not just as a lower count.
  for (auto& thread : threads) thread.get();
  EXPECT_EQ(fieldOf(settingsOnDisk("a.tvlp"), "exposure"), 40);
}

TEST_F(ProcessFileTest, LongWorkNeitherDelaysNorUndoesAnEdit) {
  const auto file = addPicture("a.tif");
  file->useProcessor([&](ImageProcessor& processor) {
    processor.rotateClockwise();
    // The inner edit has to finish while the outer work is still going on. If useProcessor kept
    // other threads from editing until it returned, this get() would wait forever.
    std::async(std::launch::async, [&] { file->updateProcessor(raiseExposure); }).get();
  });
  // The outer processor was taken before the edit and still has the old exposure, which mustn't be
  // put back when the work ends.
  EXPECT_EQ(fieldOf(file->getProcessorProperties(), "exposure"), 1);

  // With no edit in between, what the work changes is kept: 1 becomes 2.
  file->useProcessor(raiseExposure);
  EXPECT_EQ(fieldOf(file->getProcessorProperties(), "exposure"), 2);
}

TEST_F(ProcessFileTest, AFileThatCouldNotBeReadIsNeverSavedOver) {
  addPicture("a.tif");
  const Json good = onDisk("a.tvlp");
  const auto with = [&](const char* pointer, const Json& value) {
    Json changed = good;
    // A pointer one past the end of an array appends to it, so /properties/inputs/1 adds a second
    // input after the only one.
    changed[Json::json_pointer(pointer)] = value;
    return std::string(asChars(Json::to_cbor(changed)));
  };
  // Four ways to be unreadable: cut off after 300 bytes, of a later version, with an input that
  // isn't a map, and empty. In each case edits and saves throw an error that names the file, and
  // the bytes stay.
  for (const std::string& bytes : {readFile(folder / "a.tvlp").substr(0, 300), with("/systemVersion", 2),
                                   with("/properties/inputs/1", "no map"), std::string()}) {
    replaceFile(folder / "b.tvlp", bytes);
    const auto file = directory->getProcessFile("b.tvlp");
    const auto namesIt = ThrowsMessage<std::runtime_error>(HasSubstr("b.tvlp"));
    EXPECT_THAT([&] { file->rotateClockwise(); }, namesIt);
    EXPECT_THAT([&] { file->setProcessorProperties(Json::object()); }, namesIt);
    EXPECT_THAT([&] { file->save(); }, namesIt);
    EXPECT_EQ(readFile(folder / "b.tvlp"), bytes);
    // Reverting is still possible for such a file. It deletes the file, so the next round starts
    // without one.
    directory->revertFile("b.tvlp");
    EXPECT_FALSE(fs::exists(folder / "b.tvlp"));
  }
}

TEST_F(ProcessFileTest, AFileThatTurnsUpLaterIsReadAndNotReplaced) {
  addPicture("a.tif");
  // This object is made while there is no b.tvlp. Its save must notice the file that has appeared
  // since and throw, or it would replace it with an empty start.
  const auto early = directory->getProcessFile("b.tvlp");
  fs::copy_file(folder / "a.tvlp", folder / "b.tvlp");
  EXPECT_THROW(early->save(), std::runtime_error);
  EXPECT_EQ(directory->getProcessFile("b.tvlp")->getInputFilename(0), "a.tif");
}

TEST_F(ProcessFileTest, AnEditThatAnotherProgramOvertakesIsMadeAgainOnItsWork) {
  const auto file = addPicture("a.tif");
  ProcessFile otherProgram(folder / "a.tvlp");
  otherProgram.load();
  bool overtaken = false;
  const auto edit = [&](ImageProcessor& processor) {
    // The edit runs twice. In the first run the other program saves its contrast, so this edit's
    // save finds a changed file, and the edit is made again on the new contents. The flag keeps
    // the second run from overtaking itself. The exposure ends at 1 and not 2, as the first run's
    // result is dropped; a function passed to updateProcessor must therefore bear being called
    // more than once.
    if (!std::exchange(overtaken, true)) otherProgram.applySettings(withField("contrast", 0.5), false, Saving::now);
    raiseExposure(processor);
  };
  file->updateProcessor(edit, Saving::now);
  // A bare save() has no edit that could be made again, so with outdated contents it can only
  // refuse.
  EXPECT_THROW(otherProgram.save(), std::runtime_error);
  EXPECT_EQ(fieldOf(settingsOnDisk("a.tvlp"), "contrast"), 0.5);
  EXPECT_EQ(fieldOf(settingsOnDisk("a.tvlp"), "exposure"), 1);
}

TEST_F(ProcessFileTest, EditsFromTwoProgramsAtOnceAllCount) {
  addPicture("a.tif");
  // Each call has a ProcessFile of its own, as a separate program would, so the two share nothing
  // but the file on disk. 80 edits from each make 160 if none is lost.
  const auto program = [&] {
    ProcessFile file(folder / "a.tvlp");
    file.load();
    for (int i = 0; i < 80; ++i) file.updateProcessor(raiseExposure, Saving::now);
  };
  auto other = std::async(std::launch::async, program);
  program();
  other.get();
  EXPECT_EQ(fieldOf(settingsOnDisk("a.tvlp"), "exposure"), 160);
}

TEST_F(ProcessFileTest, ARefusedEnvelopeStaysUntilAnEditGivesAnother) {
  const auto file = addPicture("a.tif");
  const auto rotate = [&] { file->rotateClockwise(); };
  const std::function<void()> editsOfTheProcess[] = {[&] { file->updateProcessor(raiseExposure); },
                                                     [&] { file->applySettings(withField("contrast", 1), false); },
                                                     [&] { file->applySettings(nullptr, true); }};
  const Json later = R"({"systemVersion": 2, "properties": {"iron": 2}})"_json;
  const Json unknown = R"({"class": "Cyanotype", "properties": {"iron": 2}})"_json;
  // toJson writes the process out in full, with the film profile, sensor and illuminant that the
  // places below point into.
  const Json negative = ImageProcessor(R"({"process": {"class": "process.ColorNegative.2023"}})"_json).toJson();

  for (const std::string place : {"/process", "/cropRotate", "/inputFalloff", "/process/properties/filmProfile",
                                  "/process/properties/sensor", "/process/properties/illuminant"}) {
    for (const Json& envelope : {later, unknown}) {
      SCOPED_TRACE(place + toText(envelope));
      const Json::json_pointer pointer(place);
      Json settings = negative;
      // update() replaces whole keys at this level. A later envelope keeps its class but loses all
      // its properties to "iron"; an unknown one keeps its other keys and changes its class.
      settings[pointer].update(envelope);
      file->setProcessorProperties(settings);

      // An edit is refused only if the envelope it would change is itself the refused one. With a
      // refused film profile, for instance, the place is not "/process", so an exposure edit goes
      // through and the profile stays as stored.
      const auto expectAnswer = [&](const std::function<void()>& edit, const char* changes) {
        if (place != changes) return edit();
        EXPECT_THAT(edit, ThrowsMessage<std::runtime_error>(HasSubstr("won't be changed")));
      };
      expectAnswer(rotate, "/cropRotate");
      for (const auto& edit : editsOfTheProcess) expectAnswer(edit, "/process");
      // Work that changes nothing, and settings given back as they were read, must not disturb the
      // refused envelope either.
      file->useProcessor([](ImageProcessor&) {});
      file->applySettings(file->getProcessorProperties(), false);
      EXPECT_EQ(file->getProcessorProperties()[pointer], settings[pointer]);

      // A complete envelope that can be read takes the place of the refused one. The refused
      // settings are then put back, to try the same with nothing but the name of another process,
      // which must give that process with its defaults.
      file->applySettings(negative, false);
      EXPECT_EQ(file->getProcessorProperties()[pointer], negative[pointer]);

      file->setProcessorProperties(settings);
      file->applySettings({{"process", {{"class", "process.Digital"}}}}, false);
      EXPECT_EQ(file->getProcessorProperties()["process"], ImageProcessor().toJson()["process"]);
    }
  }
}

TEST_F(ProcessFileTest, WhatALaterVersionWroteStaysUntilAnEditReplacesWhatHoldsIt) {
  const std::string settings = "/properties/processorProperties";
  const std::string process = settings + "/process";
  const std::string crop = settings + "/cropRotate/properties";
  const std::string input = "/properties/inputs/0";
  const std::vector<std::string> places = {"/signature",
                                           "/properties/rating",
                                           input + "/exif",
                                           input + "/format/lens",
                                           input + "/format/metadata/serial",
                                           input + "/thumbnail/note",
                                           settings + "/retouch",
                                           settings + "/inputFalloff/properties/radius",
                                           process + "/note",
                                           process + "/properties/grain~1size",  // a key with a slash
                                           process + "/properties/illuminant/properties/cri",
                                           crop + "/keystone",
                                           crop + "/cropSize/depth"};
  const auto file = addPicture("a.tif");
  addSource("b.tif");
  Json stored = onDisk("a.tvlp");
  // Each value names its own place, so one that ended up under another key would not pass for the
  // right one.
  for (const std::string& place : places) stored[Json::json_pointer(place)] = {{"writtenAt", place}};

  const auto applied = [&](const Json& given) {
    return [&, given] { file->applySettings(given, false, Saving::now); };
  };
  // The given cropSize replaces the stored one whole, and "depth" goes with it; its neighbour
  // "keystone" stays.
  const Json crops = {{"cropRotate", {{"properties", {{"cropSize", {{"width", 0.5}, {"height", 0.5}}}}}}}};
  const struct {
    std::string edit;
    std::function<void()> make;
    std::string replaced;  // the value that holds whatever goes, if anything does
  } edits[] = {
      {"adjustment", [&] { file->updateProcessor(raiseExposure, Saving::now); }, ""},
      {"turn", [&] { file->rotateClockwise(Saving::now); }, ""},
      {"flip", [&] { file->flipHorizontally(Saving::now); }, ""},
      {"automatic adjustment", [&] { file->applySettings(nullptr, true, Saving::now); }, ""},
      {"rotation", applied({{"cropRotate", {{"properties", {{"rotationZ", 0.1}}}}}}), ""},
      {"its own settings",
       [&] {
         // writeCbor changed the file without this object's knowledge, so it is loaded first;
         // otherwise the settings given back would be those of the previous round.
         file->load();
         applied(file->getProcessorProperties())();
       },
       ""},
      {"export, then a save",
       [&] {
         file->useProcessor([](ImageProcessor&) {});
         file->save();
       },
       ""},
      {"crop", applied(crops), crop + "/cropSize"},
      {"another process", applied({{"process", {{"class", "process.RA4"}}}}), process},
      {"new settings", [&] { file->setProcessorProperties(Json::object(), Saving::now); }, settings},
      {"new source",
       [&] {
         file->load();
         file->addInputFile("b.tif", nullptr, 0);
         file->save();
       },
       input},
  };
  for (const auto& [edit, make, replaced] : edits) {
    SCOPED_TRACE(edit);
    writeCbor("a.tvlp", stored);
    make();
    const Json written = onDisk("a.tvlp");
    for (const std::string& place : places) {
      const Json::json_pointer pointer(place);
      const bool kept = written.contains(pointer) && written.at(pointer) == stored.at(pointer);
      // A place must be gone exactly if it lies below the replaced value. The slash keeps a key
      // that merely starts with the same letters from matching, and the test for empty is needed
      // because "" + "/" would match every place.
      EXPECT_EQ(kept, replaced.empty() || !place.starts_with(replaced + "/")) << place;
    }
  }
}

/// The bytes of CBOR, which tell the types of numbers apart, and NaN from NaN.
std::vector<std::uint8_t> storedAs(const Json& value) { return Json::to_cbor(value); }

TEST_F(ProcessFileTest, WhatJsonTextCantCarryStaysWhereItsTextIsGivenBack) {
  const auto file = addPicture("a.tif");
  const double infinity = std::numeric_limits<double>::infinity();
  const std::tuple<Json, const char*, bool> values[] = {
      // Stored; as JavaScript gives back the text of it, having read it; whether a double, as the exposure, holds it.
      {Json::binary({1, 2, 3}), R"({"bytes":[1,2,3],"subtype":null})", false},
      {std::numeric_limits<double>::quiet_NaN(), "null", false},
      {infinity, "null", false},
      {-infinity, "null", false},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709552000", false},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854776000", true},
      {9007199254740993, "9007199254740992", false},
      {1.0, "1", true},
      {"Ilford\xA0HP5", "\"Ilford\uFFFDHP5\"", false},  // Latin-1
  };
  // The places cover a key unknown to the settings, an element of an array, an unknown key and a
  // known field of the process, and a key inside a known value.
  const std::string places[] = {"/retouch", "/layers/1", "/process/properties/grain", "/process/properties/exposure",
                                "/cropRotate/properties/cropSize/depth"};
  const std::pair<std::string, std::function<void(const Json&)>> ways[] = {
      {"set", [&](const Json& given) { file->setProcessorProperties(given, Saving::now); }},
      {"laid over", [&](const Json& given) { file->applySettings(given, false, Saving::now); }},
  };
  for (const auto& [value, text, isHeldByADouble] : values) {
    for (const auto& [way, giveBack] : ways) {
      SCOPED_TRACE(way + " " + text);
      Json stored = onDisk("a.tvlp");
      Json& settings = stored["properties"]["processorProperties"];
      settings["layers"] = {1, 2, 3};
      for (const std::string& place : places) settings[Json::json_pointer(place)] = value;
      writeCbor("a.tvlp", stored);

      // Plays the caller in JavaScript: it takes the settings as text, puts each value in the form
      // that JavaScript would print, and makes one change. For 9007199254740993, which is 2^53 +
      // 1, that form ends in 2, since a double can't hold the odd number.
      const auto givenBack = [&](const char* at, const char* changedTo) {
        file->load();
        Json given = Json::parse(toText(file->getProcessorProperties()));
        for (const std::string& place : places) given[Json::json_pointer(place)] = Json::parse(text);
        given[Json::json_pointer(at)] = Json::parse(changedTo);
        return given;
      };
      // The element is 3 already, so nothing has changed, and the rounded or null values have to
      // be recognised as the stored ones and not written in their place.
      giveBack(givenBack("/layers/2", "3"));
      if (way == "set") {
        EXPECT_EQ(storedAs(settingsOnDisk("a.tvlp")), storedAs(settings));
      }
      for (const std::string& place : places) {
        // Settings that are laid over are read, and a number in a field is then the processor's own; one that it
        // can't read stays, for it was given back as it was stored.
        const bool isRead = way != "set" && place.ends_with("exposure") && isHeldByADouble;
        EXPECT_EQ(storedAs(settingsOnDisk("a.tvlp")[Json::json_pointer(place)]),
                  storedAs(isRead ? Json(value.get<double>()) : value))
            << place;
      }

      // Now one element really changes. It alone takes the new value, while the untouched
      // "retouch" is still the stored one, to the byte.
      giveBack(givenBack("/layers/1", "4"));
      EXPECT_EQ(settingsOnDisk("a.tvlp")["layers"], Json({1, 4, 3}));
      EXPECT_EQ(storedAs(settingsOnDisk("a.tvlp")["retouch"]), storedAs(value));

      // A number that the caller changes in a field that is laid over is then the processor's own.
      giveBack(givenBack("/process/properties/exposure", "9007199254740995"));
      // 9007199254740995 lies halfway between two doubles and rounds to the even one, which ends
      // in 6. Settings that are set keep the integer; those laid over pass through the processor's
      // double.
      const Json exposure = settingsOnDisk("a.tvlp")["process"]["properties"]["exposure"];
      EXPECT_EQ(storedAs(exposure), storedAs(way == "set" ? Json(9007199254740995) : Json(9007199254740996.0)));
    }
  }
}

TEST_F(ProcessFileTest, AValueThatThisVersionCantReadStaysUntilAnEditChangesIt) {
  const std::string settings = "/properties/processorProperties";
  const std::string process = settings + "/process/properties";
  const std::string crop = settings + "/cropRotate/properties";
  const std::string input = "/properties/inputs/0";
  // Each value has a shape that its field can't take, such as a map or a word for a number, two
  // rows of a matrix for three, or a size without its height.
  const std::vector<std::pair<std::string, Json>> unread = {
      {process + "/exposure", {{"ev", 1.5}, {"zone", "V"}}},
      {process + "/contrast", "soft"},
      {process + "/sharpening", std::numeric_limits<double>::quiet_NaN()},
      {process + "/illuminant", "tungsten"},
      {crop + "/cropCenter", {0.4, 0.6}},
      {crop + "/cropSize", {{"width", 0.5}}},
      {crop + "/xyRotationMatrix", {{1, 0, 0}, {0, 1, 0}}},
      {crop + "/horizontalFlip", 1},
      {settings + "/inputFalloff", "none"},
      {input + "/format", {{"colorSpace", "sRGB"}, {"orientation", "six"}}},
      {"/properties/createTime", "yesterday"},
  };
  const auto file = addPicture("a.tif");
  addSource("b.tif");
  Json stored = onDisk("a.tvlp");
  for (const auto& [place, value] : unread) stored[Json::json_pointer(place)] = value;

  const auto applied = [&](const Json& given) {
    return [&, given] { file->applySettings(given, false, Saving::now); };
  };
  const Json newCrop = {{"cropRotate", {{"properties", {{"cropCenter", {{"x", 0.3}, {"y", 0.3}}}}}}}};
  // Only the value that an edit sets may go. Raising the exposure replaces the unreadable map
  // there and leaves the contrast "soft"; giving a contrast of true, which can't be read either,
  // changes nothing.
  const struct {
    std::string edit;
    std::function<void()> make;
    std::vector<std::string> changed;  // the values that hold whatever goes
  } edits[] = {
      {"turn", [&] { file->rotateClockwise(Saving::now); }, {}},
      {"adjustment of exposure", [&] { file->updateProcessor(raiseExposure, Saving::now); }, {process + "/exposure"}},
      {"automatic adjustment, which resets to what was read",
       [&] { file->applySettings(nullptr, true, Saving::now); },
       {}},
      {"settings that can't be read either", applied({{"process", {{"properties", {{"contrast", true}}}}}}), {}},
      {"its own settings",
       [&] {
         file->load();
         applied(file->getProcessorProperties())();
       },
       {}},
      {"export, then a save",
       [&] {
         file->useProcessor([](ImageProcessor&) {});
         file->save();
       },
       {}},
      {"crop", applied(newCrop), {crop + "/cropCenter"}},
      {"another process", applied({{"process", {{"class", "process.RA4"}}}}), {settings + "/process"}},
      {"new settings", [&] { file->setProcessorProperties(Json::object(), Saving::now); }, {settings}},
      {"new source",
       [&] {
         file->load();
         file->addInputFile("b.tif", nullptr, 0);
         file->save();
       },
       {input}},
  };
  for (const auto& [edit, make, changed] : edits) {
    SCOPED_TRACE(edit);
    writeCbor("a.tvlp", stored);
    make();
    const Json written = onDisk("a.tvlp");
    for (const auto& [place, value] : unread) {
      const Json::json_pointer pointer(place);
      // One of the values is NaN, which isn't equal to itself, so the comparison is of the encoded
      // bytes.
      const bool kept = written.contains(pointer) && storedAs(written.at(pointer)) == storedAs(value);
      const bool isChanged = std::ranges::any_of(
          changed, [&](const std::string& at) { return place == at || place.starts_with(at + "/"); });
      EXPECT_EQ(kept, !isChanged) << place;
    }
  }
}

TEST_F(ProcessFileTest, AValueOfAKnownTypeThatThisVersionCantReadStaysToo) {
  const std::string settings = "/properties/processorProperties";
  const std::string fields = settings + "/process/properties";
  const std::string film = fields + "/filmProfile";
  const std::string crop = settings + "/cropRotate";
  const std::string format = "/properties/inputs/0/format";
  const Json none = nullptr;
  const Json belowIntegers = negativeBeyondIntegers(~std::uint64_t{0});
  // Values that read as a default or the nearest this version holds, and so would be written back otherwise; the
  // groups are stored one at a time, since a whole envelope holds others. With some, nothing can be printed.
  const struct {
    std::vector<std::pair<std::string, Json>> values;
    bool printable = true;
  } groups[] = {{{{format + "/colorSpace", "Future"},
                  {format + "/pixelOrder", "gbr"},
                  {film + "/properties/colorBalance", "moonlight"},
                  {film + "/properties/grade", "amateur"},
                  {film + "/properties/iso", none},
                  {film + "/properties/name", none},
                  {fields + "/exposure", none},
                  {fields + "/yellowFilter", none},
                  {fields + "/sharpening", none},
                  {fields + "/autoAdjustments", none},
                  {fields + "/magentaFilter", 9007199254740993},  // beyond a double's integers
                  {fields + "/contrast", belowIntegers},
                  {crop + "/properties/cropCenter", none},
                  {crop + "/properties/rotationZ", none},
                  {crop + "/properties/horizontalFlip", none},
                  {crop + "/properties/orientation", "six"},
                  {"/properties/createTime", 1e300},
                  {settings + "/later", belowIntegers}}},
                {{{film, none}, {settings + "/inputFalloff", none}, {crop, none}}},
                {{{format + "/colorSpace", "srgb"}, {crop + "/properties/xyRotationMatrix/2/2", 1e300}}, false},
                {{{fields + "/illuminant/properties/spectralDistribution", none}, {format, none}}, false},
                {{{crop + "/properties/orientation", 1LL << 40}}, false},
                {{{fields + "/exposure", 9007199254740993},
                  {film + "/properties/iso", 400.5},
                  {film + "/properties/version", 1.5},
                  {film + "/properties/baseDensity/interval", -10},
                  {film + "/properties/baseDensity/start", ~std::uint64_t{0}},
                  {crop + "/properties/orientation", 6.5},
                  {crop + "/properties/rotationZ", ~std::uint64_t{0}},
                  {settings + "/inputFalloff/properties/brightnessMap/rows", -1}}}};

  const auto file = addPicture("a.tif");
  // The film profile and the filters belong to this process, so the file must have it before the
  // groups are stored into it. Every round starts from this copy.
  file->applySettings({{"process", {{"class", "process.ColorNegative.2023"}}}}, false, Saving::now);
  const Json made = parseCbor(readFile(folder / "a.tvlp"));
  const auto onDiskExactly = [&] { return parseCbor(readFile(folder / "a.tvlp")); };
  // Wraps the settings in the same outer maps as the file, so that the same pointers work on both.
  // The inputs and the creation time aren't in it.
  const auto inMemory = [&] { return Json{{"properties", {{"processorProperties", file->getProcessorProperties()}}}}; };
  const std::vector<std::string> autoSets = {fields + "/exposure", fields + "/yellowFilter", fields + "/magentaFilter",
                                             fields + "/autoAdjustments"};
  const struct {
    std::string edit;
    std::function<void()> make;
    std::function<Json()> written;
    std::vector<std::string> sets;  // places that the edit may set
    bool prints = false;
  } edits[] = {
      {"turn", [&] { file->rotateClockwise(Saving::now); }, onDiskExactly, {crop + "/properties/orientation"}},
      {"sharpening",
       [&] {
         file->updateProcessor([](ImageProcessor& p) { p.adjustFieldById(FieldId::sharpening, 1); }, Saving::now);
       },
       onDiskExactly,
       {fields + "/sharpening"}},
      {"round trip",
       [&] {
         // The file was replaced on disk, so it is read anew; the settings then go through text
         // and back, which mustn't cost them anything.
         file->load();
         file->setProcessorProperties(parseSettings(toText(file->getProcessorProperties())), Saving::now);
       },
       onDiskExactly,
       {}},
      {"the get's text, applied",
       [&] {
         file->load();
         file->applySettings(parseSettings(toText(file->getProcessorProperties())), false, Saving::now);
       },
       onDiskExactly,
       {}},
      {"automatic adjustment", [&] { file->applySettings(Json::object(), true, Saving::now); }, onDiskExactly, autoSets,
       true},
      {"automatic adjustment, answered before a save",
       [&] {
         file->load();
         file->applySettings(Json::object(), true, Saving::later);
       },
       inMemory, autoSets, true},
  };
  for (const auto& [group, printable] : groups) {
    for (const auto& [edit, make, written, sets, prints] : edits) {
      // Automatic adjustment has to make a print, so it is left out for the groups whose values
      // don't allow one.
      if (prints && !printable) continue;
      SCOPED_TRACE(edit + " of " + toText(group.front().second));
      Json stored = made;
      for (const auto& [place, value] : group) stored[Json::json_pointer(place)] = value;
      replaceFile(folder / "a.tvlp", toCbor(stored));
      make();
      const Json after = written();
      for (const auto& [place, value] : group) {
        // A place may change if the edit sets it, something above it or something inside it. The
        // last matters where a whole envelope is stored as null: a turn sets the orientation
        // inside cropRotate, so cropRotate itself can't stay null.
        const bool isSet = std::ranges::any_of(sets, [&](const std::string& at) {
          return place == at || place.starts_with(at + "/") || at.starts_with(place + "/");
        });
        const Json::json_pointer pointer(place);
        // Places outside the settings may be absent, as they are from the result taken from
        // memory; a place in the settings may not.
        if (isSet || (!after.contains(pointer) && !place.starts_with(settings))) continue;
        EXPECT_TRUE(after.contains(pointer) && storedAs(after.at(pointer)) == storedAs(value)) << place;
      }
    }
  }
}

/// Automatic adjustment searches from its own start, so that it repairs a print that the stored values spoil.
TEST_F(ProcessFileTest, AutomaticAdjustmentStartsFromItsOwnValuesWhateverIsStored) {
  const std::string fields = "/properties/processorProperties/process/properties";
  const auto file = addPicture("a.tif");
  file->applySettings({{"process", {{"class", "process.ColorNegative.2023"}}}}, false, Saving::now);
  const Json made = parseCbor(readFile(folder / "a.tvlp"));
  // Both are finite as doubles, but 1e39 is beyond the range of a float. A search that began at
  // either would have nothing usable to improve on.
  for (const auto& [field, value] : {std::pair{"/exposure", 1e300}, {"/yellowFilter", 1e39}}) {
    SCOPED_TRACE(field);
    Json stored = made;
    stored[Json::json_pointer(fields + field)] = value;
    replaceFile(folder / "a.tvlp", toCbor(stored));
    file->applySettings(Json::object(), true, Saving::now);
    const Json adjusted = parseCbor(readFile(folder / "a.tvlp")).at(Json::json_pointer(fields + field));
    EXPECT_TRUE(std::isfinite(adjusted.get<double>()) && std::abs(adjusted.get<double>()) < 10) << adjusted;
  }
}

TEST_F(ProcessFileTest, WhatThisVersionReadsIsEditedAsItReadsIt) {
  const std::string crop = "/cropRotate/properties";
  // Readable values are written back in the type the processor holds, so the integer 1 becomes
  // 1.0. The orientation 6.9 is read as 6, and a clockwise turn from 6 gives 3.
  const struct {
    std::string place;
    Json stored, afterATurn;
  } cases[] = {{"/process/properties/exposure", 1, 1.0},
               {"/process/properties/contrast", 0.25F, 0.25},
               {crop + "/orientation", 6.9, 3},
               {crop + "/rotationZ", 0, 0.0},
               {crop + "/cropCenter", {{"x", 1}, {"y", 0}}, {{"x", 1.0}, {"y", 0.0}}}};
  const auto file = addPicture("a.tif");
  Json stored = onDisk("a.tvlp");
  for (const auto& c : cases) stored["properties"]["processorProperties"][Json::json_pointer(c.place)] = c.stored;
  writeCbor("a.tvlp", stored);
  file->rotateClockwise(Saving::now);
  file->updateProcessor(raiseExposure, Saving::now);
  for (const auto& c : cases) {
    const Json written = settingsOnDisk("a.tvlp").at(Json::json_pointer(c.place));
    // The exposure goes through a second edit after the turn: 1 is read, 1 is added, and 2.0 is
    // stored.
    EXPECT_EQ(storedAs(written), storedAs(c.place.ends_with("exposure") ? Json(2.0) : c.afterATurn)) << c.place;
  }
}

TEST_F(ProcessFileTest, APortraitRawTurnsFromWhereItStands) {
  // The pixels are 64 wide and 48 high, and orientation 6 stands them upright, so the render is 24
  // × 32, half the size each way. A turn that started from orientation 1 instead of 6 would leave
  // the picture upright, and the second size would be wrong.
  writeDng(folder / "a.dng", {.pixels = cv::Mat(48, 64, CV_16UC3, cv::Scalar::all(9000)), .orientation = 6});
  const auto file = directory->getProcessFile(directory->makeProcessFileForSourceFile("a.dng", {}, false, nullptr));
  EXPECT_EQ(file->renderImage(0).mat.size(), cv::Size(24, 32));
  file->rotateClockwise();
  EXPECT_EQ(file->renderImage(0).mat.size(), cv::Size(32, 24));
}

TEST_F(ProcessFileTest, RendersFromAsMuchOfThePreviewAsTheCropNeeds) {
  const auto file = addPicture("a.tif", {108, 72});
  EXPECT_EQ(file->renderImage(54).mat.size(), cv::Size(54, 36));
  // The length asked for is an upper bound: a picture of 108 × 72 isn't enlarged to 500.
  EXPECT_EQ(file->renderImage(500).mat.size(), cv::Size(108, 72));
  file->applySettings({{"cropRotate", {{"properties", {{"cropSize", cv::Size2d(0.5, 1)}}}}}}, false);
  // Half the width leaves 54 × 72. Its longer side comes down to 48 and the other to 36, so the
  // preview must be scaled by the crop's longer side and not by its own.
  EXPECT_EQ(file->renderImage(48).mat.size(), cv::Size(36, 48));
}

TEST_F(ProcessFileTest, ACropBeyondThePictureIsRenderedNoLargerThanAPreview) {
  const auto file = addPicture("a.tif", {1080, 720});
  const auto cropTo = [&](cv::Size2d crop) {
    file->applySettings({{"cropRotate", {{"properties", {{"cropSize", crop}}}}}}, false);
  };
  // A crop of 2 × 2 would be 2160 × 1440 and is halved to fit 1080. One of 0.25 × 16 is 270 ×
  // 11520, which scales by 1080 / 11520 to 25 × 1080.
  for (const auto& [crop, size] : {std::pair{cv::Size2d(2, 2), cv::Size(1080, 720)}, {{0.25, 16}, {25, 1080}}}) {
    cropTo(crop);
    EXPECT_EQ(file->renderImage(0).mat.size(), size);
  }
  cropTo({2, 2});
  const cv::Mat print = file->renderImage(0).mat;  // the picture is its middle 540 × 360
  // The picture begins at row 180 and column 270. The first point lies just inside that corner,
  // the second just left of it and the third just above, where only the background shows.
  EXPECT_GT(colorAt(print, 181, 271)[0], 0.6);
  EXPECT_NEAR(colorAt(print, 181, 269)[0], GLRenderer::backgroundGrey, 0.001);
  EXPECT_NEAR(colorAt(print, 179, 271)[0], GLRenderer::backgroundGrey, 0.001);

  // These are refused and not rendered. In the second, 3000 heights come to 2160000 rows; brought
  // down to 1080, the width would be a small fraction of a pixel.
  for (const cv::Size2d crop : {cv::Size2d(10, 10), cv::Size2d(0.01, 3000)}) {
    cropTo(crop);
    EXPECT_THROW(file->renderImage(0), std::range_error);
  }
}

TEST_F(ProcessFileTest, AnOldPreviewIsRemadeFromItsSourceOrElseDecoded) {
  addPicture("a.tif");
  std::vector<uchar> jpeg;
  cv::imencode(".jpg", cv::Mat::zeros(8, 8, CV_8UC3), jpeg);
  const std::string netpbm = "P5 1 1 255 x";  // which OpenCV would decode, given the chance
  const struct {
    std::string source;
    std::vector<uchar> data;
    int previewWidth, versionSaved;
  } cases[] = {{"a.tif", jpeg, 48, 3},         {"gone.tif", jpeg, 8, 2},
               {"gone.tif", {}, 0, 2},         {"gone.tif", {netpbm.begin(), netpbm.end()}, 0, 2},
               {folder / "a.tif", jpeg, 8, 2}, {"../" + folder.path.filename().string() + "/a.tif", jpeg, 8, 2}};
  // The old preview claims 48 × 32 but holds 8 × 8, so the width tells where the image came from:
  // 48 is a preview remade from the source, 8 the stored one decoded, 0 neither. The absolute path
  // and the one through the parent folder both lead to a.tif, yet aren't followed as sources.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    Json old = onDisk("a.tvlp");
    old["properties"]["inputs"][0]["filename"] = c.source;
    old["properties"]["inputs"][0]["thumbnail"] = Thumbnail{2, 48, 32, "image/jpeg", c.data};
    writeCbor("old.tvlp", old);
    ProcessFile file(folder / "old.tvlp");
    file.load();
    EXPECT_EQ(file.getInputImage(0).mat.cols, c.previewWidth);
    // There is no save() here: asking for the image is enough to store a remade preview, as
    // version 3. A preview that was only decoded stays at version 2.
    EXPECT_EQ(onDisk("old.tvlp")["properties"]["inputs"][0]["thumbnail"]["systemVersion"], c.versionSaved);

    // Removing a file along with its source must not reach a.tif through the other names. The case
    // that does name it is left out, because the later rounds still need the picture.
    if (c.source != "a.tif") file.remove(true);
    EXPECT_TRUE(fs::exists(folder / "a.tif"));
  }
  EXPECT_TRUE(directory->getProcessFile("a.tvlp")->remove(true));
  EXPECT_THAT(folder.names(), IsEmpty());
}

TEST_F(ProcessFileTest, APreviewLongerThanThisProgramWritesIsNotDecoded) {
  addPicture("a.tif");
  const auto jpeg = [](cv::Size size) {
    std::vector<uchar> bytes;
    cv::imencode(".jpg", cv::Mat(size, CV_8UC3, cv::Scalar::all(90)), bytes);
    return bytes;
  };
  const std::string exr = writeEXRToMemory({cv::Mat(8, 1082, CV_8UC3, cv::Scalar::all(90)), {}}, EXRMode::piz);
  // All three claim 48 × 32, so the limit of 1080 has to be applied to the size of the encoded
  // picture, not to the stored numbers. They are of version 3, so they aren't remade from a.tif,
  // which is there.
  const std::pair<Thumbnail, cv::Size> cases[] = {
      {{3, 48, 32, "image/jpeg", jpeg({8, 1081})}, {}},
      {{3, 48, 32, Thumbnail::currentMimeType, {exr.begin(), exr.end()}}, {}},
      {{3, 48, 32, "image/jpeg", jpeg({8, 1080})}, {8, 1080}}};
  for (const auto& [preview, size] : cases) {
    Json stored = onDisk("a.tvlp");
    stored["properties"]["inputs"][0]["thumbnail"] = preview;
    writeCbor("b.tvlp", stored);
    ProcessFile file(folder / "b.tvlp");
    file.load();
    Image decoded;
    const std::string printed = printedBy([&] { decoded = file.getInputImage(0); });
    EXPECT_EQ(decoded.mat.size(), size);
    // A picture over the limit gives an empty image and a printed reason, not an exception.
    if (size.empty()) {
      EXPECT_THAT(printed, HasSubstr("unable to decode the thumbnail of a.tif: The picture is"));
    }
  }
}

TEST_F(ProcessFileTest, AFullDiskFailsTheEditAndLeavesNoTraceOfIt) {
  const auto file = addPicture("a.tif");
  const Json before = onDisk("a.tvlp");
  {
    // A failed edit must not be announced. The connection ends with this block, as does the full
    // disk, so the edit that succeeds below may be.
    const ScopedConnection announced = file->onChange.connect([](ProcessFile*) { ADD_FAILURE(); });
    const FullDisk fullDisk(1000);
    EXPECT_THROW(file->updateProcessor(raiseExposure, Saving::now), fs::filesystem_error);
  }
  EXPECT_EQ(onDisk("a.tvlp"), before);
  // The object in memory goes back too; otherwise the edit after this one would bring the exposure
  // to 2.
  EXPECT_EQ(file->serialize(), before);
  // No half-written file may be left beside the other two.
  EXPECT_THAT(folder.names(), ElementsAre("a.tif", "a.tvlp"));
  file->updateProcessor(raiseExposure, Saving::now);
  EXPECT_EQ(fieldOf(settingsOnDisk("a.tvlp"), "exposure"), 1);
}

TEST_F(ProcessFileTest, AWriterKilledAtAnyMomentLeavesAWholeFile) {
  const auto file = addPicture("a.tif");
  // The ballast makes each save write more, which gives the kill a better chance of landing in the
  // middle of one.
  file->setProcessorProperties({{"ballast", std::string(300000, 'x')}});
  file->save();
  std::mt19937 random(1);
  for (int round = 0; round < 40; ++round) {
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      // The child saves without end and leaves only by the signal, so it never runs on into the
      // rest of the test.
      for (file->load();;) file->save();
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
    kill(writer, SIGKILL);
    // Waits until the child is really gone, so that nothing is still being written when the file
    // is read.
    waitpid(writer, nullptr, 0);
    // Every save writes the same contents, so whichever one was cut short, the file has to equal
    // what the parent holds.
    ASSERT_EQ(onDisk("a.tvlp"), file->serialize());
  }
  // Whatever the killed writers may have left in the folder must not be listed as a process file.
  directory->reload();
  EXPECT_THAT(listed(), ElementsAre("a.tvlp<a.tif"));
}

}  // namespace
}  // namespace tonvella::test
