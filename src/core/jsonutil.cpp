/*
 * Carries values through JSON that it has no direct form for: byte strings, negative integers
 * below the 64-bit range, and OpenCV matrices, points and sizes. Such a negative integer, -1 - n,
 * travels as an 8-byte binary value with a subtype of its own, and toText turns it into a nearby
 * double only for display. Byte strings are shown as maps with "bytes" and "subtype", which
 * parseShownText recognizes and folds back. The cv functions at the end are the conversion hooks
 * that the JSON library finds by argument type.
 */
#include "tonvella/core/jsonutil.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace tonvella {
namespace {

// Reads the bytes most significant first, as negativeBeyondIntegers writes them. 0x80 followed by
// seven zero bytes gives 2^63, which stands for -9223372036854775809. The caller must have checked
// that there are 8 bytes.
std::uint64_t beyondIntegersArgument(const Json& negative) {
  std::uint64_t n = 0;
  for (const std::uint8_t byte : negative.get_binary()) n = n << 8 | byte;
  return n;
}

bool holdsNegativeBeyondIntegers(const Json& value) {
  // Iterating over a plain value yields the value itself, so without this test the recursion would
  // never end.
  if (!value.is_structured()) return isNegativeBeyondIntegers(value);
  return std::ranges::any_of(value, holdsNegativeBeyondIntegers);
}

/// A copy in which each of them is the nearest double; long double holds -1 - n exactly.
Json withNearestNumbers(const Json& value) {
  if (isNegativeBeyondIntegers(value)) {
    return static_cast<double>(-1.0L - static_cast<long double>(beyondIntegersArgument(value)));
  }
  if (!value.is_structured() || !holdsNegativeBeyondIntegers(value)) return value;
  Json copy(value.type());  // filled member by member, so that no member is copied twice
  for (auto member = value.begin(); member != value.end(); ++member) {
    if (value.is_object()) {
      copy[member.key()] = withNearestNumbers(member.value());
    } else {
      copy.push_back(withNearestNumbers(member.value()));
    }
  }
  return copy;
}

/// Builds the document as the library's own parser does, but gathers the numbers of an array under "bytes" as bytes
/// for as long as they are bytes.
class ShownTextReader final : public nlohmann::json_sax<Json> {
 public:
  explicit ShownTextReader(int maxDepth) : maxDepth(maxDepth) {}

  Json document;

  bool null() override { return add(nullptr); }
  bool boolean(bool value) override { return add(value); }
  bool number_integer(std::int64_t value) override { return add(value); }
  bool number_unsigned(std::uint64_t value) override {
    // Bytes skip place(), which would end the gathering. For [1, 2, 300], 1 and 2 are gathered,
    // then 300 goes through add, place() turns the two into numbers, and the array continues as an
    // ordinary one.
    if (!open.empty() && open.back().gathersBytes && value <= 255) {
      open.back().bytes.push_back(static_cast<std::uint8_t>(value));
      return true;
    }
    return add(value);
  }
  bool number_float(double value, const std::string& /*text*/) override { return add(value); }
  bool string(std::string& value) override { return add(std::move(value)); }
  bool binary(Json::binary_t& value) override { return add(std::move(value)); }
  bool key(std::string& value) override {
    key_ = std::move(value);
    return true;
  }
  bool start_object(std::size_t /*count*/) override { return start(Json::object()); }
  bool start_array(std::size_t /*count*/) override { return start(Json::array()); }
  bool end_object() override {
    const bool gathered = open.back().holdsGatheredBytes;
    Json& object = *open.back().value;
    open.pop_back();
    if (!gathered || !object["bytes"].is_binary()) return true;  // a later key of the same name won
    // Only the exact shape that showBytesAsMaps writes becomes a byte string. With another key
    // beside it, or a subtype that isn't null, the map stays a map and its bytes become numbers
    // again.
    if (object.size() == 2 && object.contains("subtype") && object["subtype"].is_null()) {
      object = Json::binary(std::move(object["bytes"].get_binary()));
    } else {
      object["bytes"] = numbersOf(object["bytes"].get_binary());  // not a byte string after all
    }
    return true;
  }
  bool end_array() override {
    const bool gathered = open.back().gathersBytes;
    // An empty array under "bytes" comes here too and becomes an empty byte string for now.
    // end_object makes the final choice, once all keys of the map are known.
    if (gathered) *open.back().value = Json::binary(std::move(open.back().bytes));
    open.pop_back();
    if (gathered) open.back().holdsGatheredBytes = true;  // an array under "bytes" is always in a map
    return true;
  }
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& error) override {
    throw std::invalid_argument(error.what());
  }

 private:
  struct Open {
    // Points into the parent container, or at the document. It stays valid because a parent gets
    // no new members while one of its children is open.
    Json* value;
    bool gathersBytes = false;  ///< an array under "bytes", of bytes so far, which `bytes` holds
    std::vector<std::uint8_t> bytes;
    bool holdsGatheredBytes = false;  ///< a map whose "bytes" were gathered, for now as a byte string
  };

  static Json numbersOf(const Json::binary_t& bytes) { return Json::array_t(bytes.begin(), bytes.end()); }

  /// Where the next value goes; an array that gathered bytes holds them as numbers from now on.
  Json* place() {
    if (open.empty()) return &document;
    Open& container = open.back();
    if (container.gathersBytes) {
      *container.value = numbersOf(container.bytes);
      container.gathersBytes = false;
      container.bytes = {};
    }
    Json& value = *container.value;
    if (value.is_array()) return &value.emplace_back();
    return &value[key_];
  }

  bool add(Json value) {
    *place() = std::move(value);
    return true;
  }

  bool start(Json container) {
    // With a maxDepth of 2, [[1]] is read, but a third opening bracket throws before anything is
    // stored.
    if (open.size() >= static_cast<std::size_t>(maxDepth))
      throw std::invalid_argument("The settings are nested too deeply");
    // Must be worked out before the container is moved from below, since it asks whether that is
    // an array.
    const bool underBytes = container.is_array() && !open.empty() && open.back().value->is_object() && key_ == "bytes";
    Json* value = place();
    *value = std::move(container);
    open.push_back({value, underBytes, {}, false});
    return true;
  }

  int maxDepth;
  // One key is enough for all levels: the value after a key uses it at once, before a nested map
  // can replace it.
  std::string key_;
  std::vector<Open> open;
};

}  // namespace

Json parseShownText(std::string_view text, int maxDepth) {
  ShownTextReader reader(maxDepth);
  // The returned flag carries no news, because every handler returns true and parse_error throws.
  Json::sax_parse(text, &reader);
  return std::move(reader.document);
}

void showBytesAsMaps(Json& value) {
  // Negative integers kept as binary values are left alone, so that toText can still show them as
  // numbers.
  if (value.is_binary() && !isNegativeBeyondIntegers(value)) {
    const Json::binary_t& bytes = value.get_binary();
    value = {{"bytes", Json::array_t(bytes.begin(), bytes.end())}, {"subtype", nullptr}};
  }
  if (value.is_structured()) {
    for (Json& member : value) showBytesAsMaps(member);
  }
}

Json negativeBeyondIntegers(std::uint64_t n) {
  // A smaller n needs no special form: for 2^63 - 1, the value -1 - n is -2^63, the lowest that a
  // signed 64-bit integer holds.
  TONVELLA_EXPECT(n >= std::uint64_t{1} << 63);
  Json::binary_t bytes(std::vector<std::uint8_t>(8), negativeBeyondIntegersSubtype);
  // Fills from the last byte back, so the lowest 8 bits of n end up at index 7.
  for (int index = 7; index >= 0; --index, n >>= 8) bytes[index] = static_cast<std::uint8_t>(n);
  return Json::binary(std::move(bytes));
}

bool isNegativeBeyondIntegers(const Json& value) {
  return value.is_binary() && value.get_binary().has_subtype() &&
         value.get_binary().subtype() == negativeBeyondIntegersSubtype && value.get_binary().size() == 8;
}

std::string toText(const Json& value) {
  // Writes a single line. Invalid UTF-8 in a string is replaced by a substitute character, where
  // the library's default would throw.
  constexpr auto dump = [](const Json& shown) { return shown.dump(-1, ' ', false, Json::error_handler_t::replace); };
  return holdsNegativeBeyondIntegers(value) ? dump(withNearestNumbers(value)) : dump(value);
}

}  // namespace tonvella

namespace cv {
namespace {

using tonvella::Json;

/// Divides instead of multiplying, so that no claimed size can overflow.
bool fitsData(std::uint64_t rows, std::uint64_t cols, int type, std::size_t byteCount) {
  constexpr std::uint64_t maxSide = std::numeric_limits<int>::max();
  if (rows == 0 || cols == 0 || rows > maxSide || cols > maxSide || type < 0 || type > 255) return false;
  // With both sides within int and a small element size, this product fits 64 bits. For 2 rows of
  // 3 pixels of CV_8UC3 a row takes 9 bytes, so exactly 18 bytes are accepted.
  const std::uint64_t rowBytes = cols * CV_ELEM_SIZE(type);
  return byteCount % rowBytes == 0 && byteCount / rowBytes == rows;
}

}  // namespace

void to_json(Json& json, const Mat& m) {
  // The bytes are read as one block from m.data, which padding between rows would break.
  TONVELLA_EXPECT(m.isContinuous() || m.empty());
  const std::span<const std::uint8_t> bytes(m.data, m.total() * m.elemSize1() * m.channels());
  json = {{"type", m.type()}, {"rows", m.rows}, {"cols", m.cols}, {"data", Json::array_t(bytes.begin(), bytes.end())}};
}

void from_json(const Json& json, Mat& m) {
  std::uint64_t rows = 0;
  std::uint64_t cols = 0;
  int type = 0;
  tonvella::tryLoadField(json, "rows", rows);
  tonvella::tryLoadField(json, "cols", cols);
  tonvella::tryLoadField(json, "type", type);

  const auto data = json.find("data");
  if (rows != 0 && cols != 0 && data != json.end() && (data->is_array() || data->is_binary())) {
    const auto numbers = data->get<Json::array_t>();  // binary data fails here, with the library's type error
    if (fitsData(rows, cols, type, numbers.size())) {
      Mat result(static_cast<int>(rows), static_cast<int>(cols), type);
      std::transform(numbers.begin(), numbers.end(), result.data, tonvella::fromJsonValue<std::uint8_t>);
      // Assigned only after every number was converted, so an exception on the way leaves m as it
      // was.
      m = result;
      return;
    }
  }
  // Data that is absent or doesn't fit is reported, not thrown, and m keeps its old contents. A
  // matrix with 0 rows or columns ends here as well.
  tonvella::printLine("Unable to load mat from JSON: ", tonvella::toText(json), " -> ", rows, " ", cols, " ", type);
}

void to_json(Json& json, const Point2d& point) { json = {{"x", point.x}, {"y", point.y}}; }

// Unlike the matrix reader above, at() throws when a key is absent.
void from_json(const Json& json, Point2d& point) { point = {json.at("x").get<double>(), json.at("y").get<double>()}; }

void to_json(Json& json, const Size2d& size) { json = {{"width", size.width}, {"height", size.height}}; }

void from_json(const Json& json, Size2d& size) {
  size = {json.at("width").get<double>(), json.at("height").get<double>()};
}

void to_json(Json& json, const Matx33d& matrix) {
  json = Json::array();
  for (int row = 0; row < 3; ++row) json.push_back({matrix(row, 0), matrix(row, 1), matrix(row, 2)});
}

void from_json(const Json& json, Matx33d& matrix) {
  const auto rows = json.get<std::array<std::array<double, 3>, 3>>();
  // The values are stored row by row: i = 5 takes row 1, column 2.
  for (int i = 0; i < 9; ++i) matrix.val[i] = rows[i / 3][i % 3];
}

}  // namespace cv
