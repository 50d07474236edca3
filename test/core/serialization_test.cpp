/*
 * Checks how formats, byte strings and matrices travel through JSON, and above all what unfit
 * input does. The envelope around an object is accepted or refused as a whole, while a field
 * inside it that can't be read warns and lets the others load. `parseShownText` and
 * `showBytesAsMaps` are checked as opposites, and a matrix must declare sizes that fit its data.
 */
#include "support/testing.h"
#include "tonvella/core/image.h"

namespace tonvella::test {
namespace {

TEST(Envelope, IsAcceptedOrRefusedWhole) {
  // A missing or empty class passes, and so does a version of 1 or below, even as text. 4294967297
  // is 2^32 + 1 and would pass as 1 if cut to 32 bits. An orientation of 6.9 is read as 6.
  const std::pair<const char*, bool> cases[] = {
      {R"({"class": "ImageFormat", "systemVersion": 1, "properties": {"orientation": 6}})", true},
      {R"({"class": "", "systemVersion": -3, "properties": {"orientation": 6.9}})", true},
      {R"({"systemVersion": "1", "properties": {"orientation": 6}})", true},
      {R"({"class": "imageformat", "properties": {"orientation": 6}})", false},
      {R"({"systemVersion": 2, "properties": {"orientation": 6}})", false},
      {R"({"systemVersion": 4294967297, "properties": {"orientation": 6}})", false},
      {R"({"properties": []})", false},
      {R"([{"orientation": 6}])", false}};
  for (const auto& [text, accepted] : cases) {
    ImageFormat format;
    EXPECT_EQ(format.deserialize(Json::parse(text)), accepted) << text;
    EXPECT_EQ(format.orientation, accepted ? 6 : 1) << text;
  }
}

TEST(Envelope, CarriesAFormatThereAndBack) {
  ImageFormat format(PixelOrder::bgr);
  format.colorSpace = ColorSpace::RAW;
  ImageFormat copy;
  // The two must differ first, or the equality below would prove nothing.
  EXPECT_NE(copy, format);
  EXPECT_TRUE(copy.deserialize(format.serialize()));
  EXPECT_EQ(copy, format);
  EXPECT_EQ(copy.colorSpaceRecords, format.colorSpaceRecords);
  EXPECT_EQ(toText(ImageFormat().serialize()),
            R"({"class":"ImageFormat","properties":{"colorSpace":"sRGB","colorSpaceRecords":[],"orientation":1,)"
            R"("pixelOrder":"rgb"},"systemVersion":1})");
}

TEST(Fields, AnUnreadableOneWarnsAndKeepsItsValueWhileTheOthersLoad) {
  ImageFormat format(PixelOrder::bgr);
  const std::string printed = printedBy([&] {
    format.fromJson(R"({"orientation": "6", "colorSpace": "srgb", "pixelOrder": "BGR",
                        "colorSpaceRecords": [{}, {"cm": [[1, 0, 0], [0, 1, 0], [0, 0, 1]]}]})"_json);
  });
  EXPECT_THAT(printed, HasSubstr("WARNING, failed to load field orientation: [json.exception.type_error"));
  EXPECT_EQ(format.orientation, 1);
  // The record without a matrix is dropped, the other one kept.
  EXPECT_EQ(format.colorSpaceRecords.size(), 1U);
  // An unknown name doesn't count as unreadable: case matters, so "srgb" and "BGR" load as XYZ and
  // rgb, and the earlier bgr is lost.
  EXPECT_EQ(format.colorSpace, ColorSpace::XYZ);
  EXPECT_EQ(format.pixelOrder, PixelOrder::rgb);
}

TEST(ShownText, ReadsTheMapsThatShowByteStringsAsByteStrings) {
  const Json bytes = Json::binary({1, 2, 255});
  // A map shows a byte string if it has just the keys `bytes` and `subtype`, in either order, with
  // integers from 0 to 255 and a null. Where such a map is itself the `bytes` of another, only the
  // inner one is turned. Of a repeated key the last value counts.
  const std::pair<const char*, Json> cases[] = {
      {R"({"bytes":[1,2,255],"subtype":null})", bytes},
      {R"({"subtype":null,"bytes":[1,2,255]})", bytes},
      {R"([{"bytes":[],"subtype":null},{"a":{"bytes":[1,2,255],"subtype":null}}])", {Json::binary({}), {{"a", bytes}}}},
      {R"({"bytes":{"bytes":[1,2,255],"subtype":null},"subtype":null})", {{"bytes", bytes}, {"subtype", nullptr}}},
      // Maps that show no byte string.
      {R"({"bytes":[1,2,256],"subtype":null})", R"({"bytes":[1,2,256],"subtype":null})"_json},
      {R"({"bytes":[1,2,-1],"subtype":null})", R"({"bytes":[1,2,-1],"subtype":null})"_json},
      {R"({"bytes":[1,2.5],"subtype":null})", R"({"bytes":[1,2.5],"subtype":null})"_json},
      {R"({"bytes":[1,[2]],"subtype":null})", R"({"bytes":[1,[2]],"subtype":null})"_json},
      {R"({"bytes":[1,2],"subtype":0})", R"({"bytes":[1,2],"subtype":0})"_json},
      {R"({"bytes":[1,2],"subtype":null,"x":1})", R"({"bytes":[1,2],"subtype":null,"x":1})"_json},
      {R"({"bytes":[1,2]})", R"({"bytes":[1,2]})"_json},
      {R"({"bytes":[1,2],"subtype":null,"bytes":3})", R"({"bytes":3,"subtype":null})"_json},
      {R"({"data":[1,2],"subtype":null})", R"({"data":[1,2],"subtype":null})"_json},
      {R"([1,2,255])", {1, 2, 255}}};
  for (const auto& [text, read] : cases) {
    const Json shown = parseShownText(text, 8);
    // CBOR also shows the kind of each number, where `==` takes 1 and 1.0 for equal.
    EXPECT_EQ(Json::to_cbor(shown), Json::to_cbor(read)) << text;
    Json asMaps = shown;
    showBytesAsMaps(asMaps);
    EXPECT_EQ(asMaps, Json::parse(text)) << text;
  }
  // The limit counts nested brackets: four may be open at once, a fifth is refused.
  EXPECT_NO_THROW(parseShownText("[[[[]]]]", 4));
  EXPECT_THROW(parseShownText("[[[[[]]]]]", 4), std::invalid_argument);
  EXPECT_THROW(parseShownText(R"({"bytes":[1,2)", 4), std::invalid_argument);
}

TEST(MatrixJson, HoldsTheBytesInMemoryOrder) {
  // On a little-endian machine 0x0302 lies in memory as 2, 3; type 2 is CV_16UC1.
  const cv::Mat matrix = (cv::Mat_<std::uint16_t>(1, 2) << 1, 0x0302);
  const Json json = matrix;
  EXPECT_EQ(json, R"({"type": 2, "rows": 1, "cols": 2, "data": [1, 0, 2, 3]})"_json);
  EXPECT_EQ(cv::norm(json.get<cv::Mat>(), matrix), 0);
}

TEST(MatrixJson, SizesThatDoNotFitTheDataAreRefused) {
  // Some of these would fit only after an overflow: 2^32 + 1 rows cut to 32 bits are 1, 2^32 times
  // 2^32 is 0 in 64 bits, and -1 times -1 is 1. The first needs 8 bytes for its two floats and has
  // 4. A matrix of 0 x 0 is refused as well.
  for (const char* text :
       {R"({"type": 5, "rows": 1, "cols": 2, "data": [0, 0, 0, 0]})",
        R"({"type": 0, "rows": 4294967297, "cols": 1, "data": [0]})",
        R"({"type": 0, "rows": 4294967296, "cols": 4294967296, "data": []})",
        R"({"type": 6, "rows": 2147483647, "cols": 2147483647, "data": [0]})",
        R"({"type": 256, "rows": 1, "cols": 1, "data": [0]})", R"({"type": 0, "rows": -1, "cols": -1, "data": [0]})",
        R"({"type": 0, "rows": 0, "cols": 0, "data": []})"}) {
    cv::Mat matrix;
    EXPECT_THAT(printedBy([&] { matrix = Json::parse(text).get<cv::Mat>(); }), HasSubstr("Unable to load mat")) << text;
    EXPECT_TRUE(matrix.empty()) << text;
  }
  cv::Matx33d rotation = cv::Matx33d::eye();
  // The last row is one number short; the fives read before it must not end up in `rotation`.
  EXPECT_FALSE(tryLoadField(R"({"m": [[5, 5, 5], [5, 5, 5], [5, 5]]})"_json, "m", rotation));
  EXPECT_EQ(rotation, cv::Matx33d::eye());
}

}  // namespace
}  // namespace tonvella::test
