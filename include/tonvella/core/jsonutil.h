#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "tonvella/core/diagnostics.h"

namespace tonvella {

using Json = nlohmann::json;

/// CBOR holds negative integers down to -2^64, the JSON library's only down to -2^63. One beyond stands in a document
/// as a byte string of this subtype, which nothing that a file holds is given (files hold no tags): the eight bytes of
/// n, big-endian, for -1 - n.
inline constexpr std::uint64_t negativeBeyondIntegersSubtype = 0x7476;

/// -1 - n, for n of 2^63 or more.
Json negativeBeyondIntegers(std::uint64_t n);
bool isNegativeBeyondIntegers(const Json& value);

/// Compact JSON text. Bytes that are not UTF-8 (a camera's name, say) become replacement characters, and a negative
/// integer beyond the library's the nearest double, as a large positive one does.
std::string toText(const Json& value);

/// JSON text as `toText` wrote it and JavaScript gave it back, nested no deeper than `maxDepth`. Each map that
/// shows a byte string as its text does, {"bytes": [...], "subtype": null}, comes back as that byte string, which
/// costs one byte for each where an array of numbers would cost sixteen: where it turns out to stand for no stored
/// byte string, `UnknownParts::restoreShown` makes it the map again. Throws a `std::exception` for a text that isn't
/// JSON or is nested too deeply.
Json parseShownText(std::string_view text, int maxDepth);

/// The map that JSON text shows a byte string as, for each in the value.
void showBytesAsMaps(Json& value);

/// Converts by the JSON library's rules, except that a number beyond an integer type's range saturates. Wrapping round
/// would turn an absurd size or version into a plausible one.
template <class T>
T fromJsonValue(const Json& value) {
  if constexpr (std::integral<T> && !std::same_as<T, bool>) {
    using Limits = std::numeric_limits<T>;
    if (value.is_number()) {
      const auto number = value.get<double>();
      if (number >= static_cast<double>(Limits::max())) return Limits::max();
      if (!(number > static_cast<double>(Limits::min()))) return Limits::min();
    }
  }
  return value.get<T>();
}

/// Reads one optional key. False, with the field as it was, when the key is missing or (with a warning) unreadable.
template <class T>
bool tryLoadField(const Json& object, const std::string& key, T& field) {
  const auto entry = object.find(key);
  if (entry == object.end()) return false;
  try {
    field = fromJsonValue<T>(*entry);
    return true;
  } catch (const Json::exception& error) {
    printLine("WARNING, failed to load field ", key, ": ", error.what());
    return false;
  }
}

}  // namespace tonvella

// The JSON library finds these in the namespace of the type.
namespace cv {

/// {"type", "rows", "cols", "data"}, the data one number for each byte. The matrix must be continuous.
void to_json(tonvella::Json& json, const Mat& m);
/// Prints a line and leaves the matrix as it was unless the sizes, the type and the data fit each other.
void from_json(const tonvella::Json& json, Mat& m);

void to_json(tonvella::Json& json, const Point2d& point);
void from_json(const tonvella::Json& json, Point2d& point);

void to_json(tonvella::Json& json, const Size2d& size);
void from_json(const tonvella::Json& json, Size2d& size);

/// Three arrays of three numbers, row by row.
void to_json(tonvella::Json& json, const Matx33d& matrix);
void from_json(const tonvella::Json& json, Matx33d& matrix);

}  // namespace cv
