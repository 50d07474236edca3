#include "tonvella/core/jsonutil.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tonvella {
namespace {

std::uint64_t beyondIntegersArgument(const Json& negative) {
  std::uint64_t n = 0;
  for (const std::uint8_t byte : negative.get_binary()) n = n << 8 | byte;
  return n;
}

bool holdsNegativeBeyondIntegers(const Json& value) {
  if (!value.is_structured()) return isNegativeBeyondIntegers(value);
  return std::ranges::any_of(value, holdsNegativeBeyondIntegers);
}

/// A copy in which each of them is the nearest double; long double holds -1 - n exactly.
Json withNearestNumbers(const Json& value) {
  if (isNegativeBeyondIntegers(value)) {
    return static_cast<double>(-1.0L - static_cast<long double>(beyondIntegersArgument(value)));
  }
  if (!holdsNegativeBeyondIntegers(value)) return value;
  Json copy = value;
  for (auto member = copy.begin(); member != copy.end(); ++member) member.value() = withNearestNumbers(member.value());
  return copy;
}

}  // namespace

Json negativeBeyondIntegers(std::uint64_t n) {
  TONVELLA_EXPECT(n >= std::uint64_t{1} << 63);
  Json::binary_t bytes(std::vector<std::uint8_t>(8), negativeBeyondIntegersSubtype);
  for (int index = 7; index >= 0; --index, n >>= 8) bytes[index] = static_cast<std::uint8_t>(n);
  return Json::binary(std::move(bytes));
}

bool isNegativeBeyondIntegers(const Json& value) {
  return value.is_binary() && value.get_binary().has_subtype() &&
         value.get_binary().subtype() == negativeBeyondIntegersSubtype && value.get_binary().size() == 8;
}

std::string toText(const Json& value) {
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
  const std::uint64_t rowBytes = cols * CV_ELEM_SIZE(type);
  return byteCount % rowBytes == 0 && byteCount / rowBytes == rows;
}

}  // namespace

void to_json(Json& json, const Mat& m) {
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
      m = result;
      return;
    }
  }
  tonvella::printLine("Unable to load mat from JSON: ", tonvella::toText(json), " -> ", rows, " ", cols, " ", type);
}

void to_json(Json& json, const Point2d& point) { json = {{"x", point.x}, {"y", point.y}}; }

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
  for (int i = 0; i < 9; ++i) matrix.val[i] = rows[i / 3][i % 3];
}

}  // namespace cv
