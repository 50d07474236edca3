/*
 * Checks the bytes of a process file on disk and the limits within which CBOR is read and written.
 * The Format tests work in a folder fixture: they store bytes or JSON, load them through the
 * directory or a record type, and compare what comes back. The Cbor tests call parseCbor, toCbor
 * and toText directly on items encoded by hand. The limits on depth and on the number of items are
 * tried from both sides, with the largest input that passes and one that doesn't.
 */
#include "storage_fixture.h"
#include "tonvella/pipeline/image_processor.h"
#include "tonvella/storage/cbor_file.h"

namespace tonvella::test {
namespace {

using namespace std::string_literals;
using Format = FolderTest;

// The count is a copy that runs down, so zero or a negative count gives an empty string.
std::string repeated(const std::string& text, int times) {
  std::string result;
  while (times-- > 0) result += text;
  return result;
}

// A load and a save must give back the same bytes: map keys in alphabetical order, each number and
// length in its own head. For example, \x65 announces five characters of text, "class". The
// literals are split because a hex escape would otherwise swallow a following letter such as the
// c, and the s suffix keeps the string from ending at its first zero byte.
TEST_F(Format, IsTheseBytes) {
  // clang-format off
  const std::string bytes =
      "\xA3\x65" "class" "\x6B" "ProcessFile" "\x6A" "properties" "\xA5"
      "\x6A" "createTime" "\x1B\0\0\1\0\0\0\0\0" "\x68" "editTime" "\x07" "\x66" "inputs" "\x81\xA6"
      "\x68" "captured" "\x05" "\x6B" "contentHash" "\x61h" "\x67" "created" "\x06"
      "\x68" "filename" "\x65" "a.tif" "\x66" "format" "\xA5" "\x6A" "colorSpace" "\x63RAW"
      "\x71" "colorSpaceRecords" "\x80" "\x68" "metadata" "\xA4" "\x6B" "displayMake" "\x61M"
      "\x6C" "displayModel" "\x61N" "\x64" "make" "\x61m" "\x65" "model" "\x61n"
      "\x6B" "orientation" "\x08" "\x6A" "pixelOrder" "\x63" "bgr" "\x69" "thumbnail" "\xA5"
      "\x64" "data" "\x42\1\2" "\x66" "height" "\x02" "\x68" "mimeType" "\x6B" "image/x-exr"
      "\x6D" "systemVersion" "\x03" "\x65" "width" "\x04" "\x73" "processorProperties" "\xF6"
      "\x64" "uuid" "\x61u" "\x6D" "systemVersion" "\x01"s;
  // clang-format on
  replaceFile(folder / "a.tvlp", bytes);
  directory->getProcessFile("a.tvlp")->saveTo(folder / "copy.tvlp");
  EXPECT_EQ(readFile(folder / "copy.tvlp"), bytes);
}

// A name that changes in both reading and writing is caught too: the stored key is then not
// understood, and the processor drops it.
TEST_F(Format, KeepsItsStoredNames) {
  const Json stored = projectJson("test/data/process-file.json");
  writeCbor("a.tvlp", stored);
  const auto file = directory->getProcessFile("a.tvlp");
  ImageProcessor processor;  // which, unlike an edit's, keeps nothing that it hasn't understood
  processor.fromJson(file->getProcessorProperties());
  EXPECT_EQ(processor.toJson(), stored["properties"]["processorProperties"]);

  Json written = file->serialize();
  written["properties"]["inputs"][0]["thumbnail"]["data"] = Json::array();  // JSON has no bytes
  EXPECT_EQ(written, stored);
}

TEST_F(Format, ANewFileDescribesItsSource) {
  addPicture("a.tif", {2160, 30});
  const Json properties = onDisk("a.tvlp")["properties"];
  const Json& input = properties["inputs"].at(0);
  EXPECT_THAT(properties["uuid"].get<std::string>(), testing::MatchesRegex("[0-9a-f]{32}"));
  EXPECT_EQ(properties["createTime"], lastWriteTime(folder / "a.tif").count());
  // std::time counts seconds and the field milliseconds; the tolerance is one minute.
  EXPECT_NEAR(input["created"], std::time(nullptr) * 1000.0, 60000);
  EXPECT_EQ(input["contentHash"], hashFileContents(folder / "a.tif"));
  // The thumbnail records the width of the source, 2160, while the picture decoded from it below
  // is 1080 wide.
  EXPECT_EQ(input["thumbnail"]["width"], 2160);

  const Image preview = directory->getProcessFile("a.tvlp")->getInputImage(0);
  EXPECT_EQ(preview.mat.cols, 1080);
  EXPECT_EQ(preview.format.pixelOrder, PixelOrder::bgr);
  EXPECT_THAT(colorAt(preview.mat, 5, 5), AllNear({50 / 255., 100 / 255., 200 / 255.}, 0.02));
}

TEST_F(Format, TheContentHashIsXXH128) {
  replaceFile(folder / "empty", "");
  EXPECT_EQ(hashFileContents(folder / "empty"), "99aa06d3014798d86001c324468d497f");  // xxHash's own test vector
  EXPECT_EQ(hashFileContents(folder / "missing"), "");
  // The two files differ in their 9001st byte alone, so a hash of just the first 9000 would take
  // them for the same.
  replaceFile(folder / "a", std::string(9000, 'x') + "a");
  replaceFile(folder / "b", std::string(9000, 'x') + "b");
  EXPECT_NE(hashFileContents(folder / "a"), hashFileContents(folder / "b"));
}

// What the second record gets depends on the colour space and on the first record. In RAW, a first
// record without asShotIlluminant moves the stored light to the third value and puts D65 second; a
// first record that has it leaves the light second. In sRGB all three values become the light.
TEST_F(Format, OlderRecordsAreUpgradedAsTheyAreRead) {
  const Chromaticity light{0.4, 0.41};
  const Json oldRecord = {{"illuminant", light}};
  const Json newRecord = {{"illuminant", light}, {"asShotIlluminant", d50WhiteXY}};
  const struct {
    const char* colorSpace;
    Json firstRecord;
    ColorSpaceRecord second;
  } cases[] = {{"RAW", oldRecord, {d50WhiteXY, d65WhiteXY, light}},
               {"sRGB", oldRecord, {light, light, light}},
               {"RAW", newRecord, {d50WhiteXY, light, d65WhiteXY}}};
  for (const auto& c : cases) {
    const Json input = {{"format", {{"colorSpace", c.colorSpace}, {"colorSpaceRecords", {c.firstRecord, oldRecord}}}},
                        {"thumbnail", {{"data", {1, 2, 300}}}}};
    EXPECT_EQ(input.get<ProcessFileInput>().format.colorSpaceRecords.at(1), c.second);
    // Numbers in an array are cut to a byte each: 300 - 256 = 44.
    EXPECT_THAT(input.get<ProcessFileInput>().thumbnail.data, ElementsAre(1, 2, 44));
  }
  // Metadata that isn't a map costs the format its stored orientation: 6 is given, and 1 is read.
  EXPECT_EQ(R"({"format": {"orientation": 6, "metadata": 1}})"_json.get<ProcessFileInput>().format.orientation, 1);
}

TEST(Cbor, RefusesEveryWayOfNestingTooDeeply) {
  EXPECT_NO_THROW(parseCbor(repeated("\x81", 128) + "\x01"));
  // Each of the 500 items closes what it opens, so the depth never passes four. A count that only
  // went up would refuse this.
  EXPECT_NO_THROW(parseCbor("\x9F" + repeated("\x82\x80\x9F\x7F\x61x\xFF\xFF", 500) + "\xFF"));  // wide, not deep
  EXPECT_ANY_THROW(parseCbor(repeated("\x81", 129) + "\x01"));
  const std::string endless =
      "\x9B\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF";  // the library takes this length for "until a break"
  // Each string opens a level and leaves it open, by arrays, maps, texts or byte strings, of known
  // or open length. At 300000 levels, a parser that recursed without a limit would run out of
  // stack and crash before it could throw.
  for (const std::string& level :
       {"\x81"s, "\x9F"s, "\xA1\x60"s, "\x7F"s, "\x5F"s, "\x82\x80"s, "\x82" + endless + "\xFF"}) {
    EXPECT_ANY_THROW(parseCbor(repeated(level, 300000)));
  }
  // The input must be a single item: a second one after it is refused, and so is a tag.
  EXPECT_ANY_THROW(parseCbor("\x01\x01"));
  EXPECT_ANY_THROW(parseCbor("\xC2\x41\x01"));
}

TEST(Cbor, ANegativeIntegerBeyondTheEnginesStaysAsItWasAndShowsAsTheNearestNumber) {
  // The number is rounded from -1 - n and not from n. In the third row n is 2^63 + 1024, halfway
  // between two doubles, and would round to 2^63; the 1 more takes it past halfway, to 2^63 +
  // 2048.
  const struct {
    std::string argument;  // n, for -1 - n
    std::string shown;
  } integers[] = {{"\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s, "-9223372036854775808"},  // the engine's own
                  {"\x80\x00\x00\x00\x00\x00\x00\x00"s, "-9.223372036854776e+18"},
                  {"\x80\x00\x00\x00\x00\x00\x04\x00"s, "-9.223372036854778e+18"},
                  {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s, "-1.8446744073709552e+19"}};
  for (const auto& [argument, number] : integers) {
    const std::string item = "\x3B" + argument;
    // The item is nine bytes long, hence the head \x49 below. The byte string and the integer must
    // print differently although they hold the same bytes.
    const std::string bytesShown = toText(Json::binary(std::vector<std::uint8_t>(item.begin(), item.end())));
    // Alone, in an array after a byte string that holds the same bytes, and in a map.
    const std::pair<std::string, std::string> places[] = {
        {item, number},
        {"\x83\x49" + item + item + "\x01", "[" + bytesShown + "," + number + ",1]"},
        {"\xA1\x61k" + item, R"({"k":)" + number + "}"}};
    for (const auto& [bytes, shown] : places) {
      SCOPED_TRACE(shown);
      const Json read = parseCbor(bytes);
      EXPECT_EQ(toCbor(read), bytes);
      EXPECT_EQ(toText(read), shown);
    }
  }
  // Another program's tag is still refused, whatever it tags.
  for (const std::string& tagged : {"\xD9\x74\x76\x48\x80\x00\x00\x00\x00\x00\x00\x00"s, "\xC2\x41\x01"s}) {
    EXPECT_ANY_THROW(parseCbor(tagged));
  }
}

TEST(Cbor, RefusesMoreItemsThanAProcessFileCouldHold) {
  // The head \x9A takes the count as four bytes, highest first; each cast keeps the lowest eight
  // bits of its shifted value.
  const auto array = [](std::size_t count, const std::string& item) {
    return "\x9A" + std::string{char(count >> 24), char(count >> 16), char(count >> 8), char(count)} +
           repeated(item, static_cast<int>(count));
  };
  // With the array's own head, just as many.
  EXPECT_NO_THROW(parseCbor(array(maxCborItems - 1, "\xF6")));
  EXPECT_NO_THROW(parseCbor(array(maxCborContainers - 1, "\xA0")));
  // Half as many maps are too many once each has an entry, and the empty chunks of a single byte
  // string are counted as well.
  for (const std::string& tooMany :
       {array(maxCborItems, "\xF6"), array(maxCborContainers, "\xA0"), array(maxCborContainers / 2, "\xA1\x60\x01"),
        "\x5F" + repeated("\x40", maxCborContainers) + "\xFF"}) {
    EXPECT_THROW(parseCbor(tooMany), std::length_error);
  }
}

TEST_F(Format, AFileFarLargerThanTheEngineWritesReadsAsDamagedAndIsNeverWritten) {
  cv::Mat grain(720, 1080, CV_8UC3);
  cv::randn(grain, 128, 4);
  cv::imwrite(folder / "a.tif", grain);
  const auto file = directory->getProcessFile(directory->makeProcessFileForSourceFile("a.tif", {}, false, nullptr));
  const std::string saved = readFile(folder / "a.tvlp");
  Json older = onDisk("a.tvlp");
  Json& preview = older["properties"]["inputs"][0]["thumbnail"]["data"];
  const std::vector<std::uint8_t> bytes = preview.get_binary();
  preview = std::vector<int>(bytes.begin(), bytes.end());  // an array of numbers, one for each byte
  // Plain numbers don't count as containers, or this file would be refused. The noise in the
  // picture makes the preview long enough to show that.
  ASSERT_GT(preview.size(), maxCborContainers);
  writeCbor("older.tvlp", older);
  Json many = onDisk("a.tvlp");
  many["properties"]["processorProperties"]["notes"] = Json::array();
  for (std::size_t i = 0; i < maxCborContainers; ++i) many["properties"]["processorProperties"]["notes"].push_back("");
  writeCbor("many.tvlp", many);
  replaceFile(folder / "large.tvlp", saved + std::string(maxCborFileSize, '\0'));
  directory->reload();
  EXPECT_THAT(listed(), ElementsAre("a.tvlp<a.tif", "large.tvlp<", "many.tvlp<", "older.tvlp<a.tif"));
  EXPECT_EQ(directory->getProcessFile("older.tvlp")->getInputImage(0).mat.size(), grain.size());

  // With Saving::now the edit itself throws; the one after it is accepted and fails only at
  // save(). Neither may touch the bytes on disk.
  EXPECT_THROW(file->setProcessorProperties(many["properties"]["processorProperties"], Saving::now), std::length_error);
  file->setProcessorProperties({{"notes", std::string(maxCborFileSize, 'x')}});
  EXPECT_THROW(file->save(), std::length_error);
  EXPECT_TRUE(readFile(folder / "a.tvlp") == saved);
}

TEST_F(Format, TheDeepestSettingsThatAreAcceptedCanBeReadBack) {
  const auto nested = [](int depth) { return repeated("{\"a\":", depth) + "1" + repeated("}", depth); };
  // In the file the settings lie inside two more maps, the root and "properties". So 126 levels
  // make 128, the deepest that parseCbor takes, and 127 would make a file that couldn't be read
  // again.
  EXPECT_ANY_THROW(parseSettings(nested(127)));
  const auto file = addPicture("a.tif");
  file->setProcessorProperties(parseSettings(nested(126)));
  file->save();
  ProcessFile copy(folder / "a.tvlp");
  copy.load();
  EXPECT_EQ(copy, *file);
}

}  // namespace
}  // namespace tonvella::test
