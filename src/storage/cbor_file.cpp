#include "tonvella/storage/cbor_file.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tonvella/core/files.h"

namespace tonvella {
namespace {

/// The start of a CBOR item (RFC 8949, section 3).
struct Head {
  enum Major { negative = 1, byteString = 2, textString = 3, array = 4, map = 5, tag = 6, simple = 7 };

  int major = 0;
  bool indefinite = false;
  std::uint64_t argument = 0;

  bool isBreak() const { return major == simple && indefinite; }
  bool isString() const { return major == byteString || major == textString; }
  bool isCollection() const { return major == array || major == map; }
  /// A negative integer that the JSON library wraps round into a positive one.
  bool isBeyondIntegers() const { return major == negative && argument >= std::uint64_t{1} << 63; }
};

/// Nothing if the bytes end first.
std::optional<Head> takeHead(std::string_view& bytes) {
  if (bytes.empty()) return {};
  const auto first = static_cast<std::uint8_t>(bytes.front());
  const int info = first & 31;
  const std::size_t width = info >= 24 && info <= 27 ? 1U << (info - 24) : 0;
  if (bytes.size() <= width) return {};

  Head head{first >> 5, info == 31, info < 24 ? static_cast<std::uint64_t>(info) : 0};
  for (const char byte : bytes.substr(1, width)) head.argument = head.argument << 8 | static_cast<std::uint8_t>(byte);
  bytes.remove_prefix(1 + width);
  return head;
}

/// Walks the heads alone, without recursion, and counts them. The library's own parser recurses even into the chunks of
/// a string, where no callback could stop it. What else is wrong with the bytes is left for that parser to say. True if
/// they hold a negative integer below -2^63.
bool checkShape(std::string_view bytes) {
  constexpr std::int64_t untilBreak = -1;
  std::vector<std::int64_t> itemsLeft;  // for each item that is open
  std::size_t items = 0;
  std::size_t containers = 0;
  bool beyondIntegers = false;
  while (const std::optional<Head> head = takeHead(bytes)) {
    beyondIntegers |= head->isBeyondIntegers();
    if (++items > maxCborItems) {
      throw std::length_error("it holds more than " + std::to_string(maxCborItems) + " items");
    }
    if ((head->isString() || head->isCollection()) && ++containers > maxCborContainers) {
      throw std::length_error("it holds more than " + std::to_string(maxCborContainers) + " maps, arrays and strings");
    }
    if (head->major == Head::tag) throw std::runtime_error("it holds a tag");
    if (head->isBreak()) {
      if (itemsLeft.empty() || itemsLeft.back() != untilBreak) return beyondIntegers;
      itemsLeft.back() = 0;
    } else if (!itemsLeft.empty() && itemsLeft.back() > 0) {
      --itemsLeft.back();
    }

    if (head->isString() || head->isCollection()) {
      if (head->argument > bytes.size()) throw std::runtime_error("an item is longer than the input");
      const auto length = static_cast<std::int64_t>(head->argument);
      if (head->indefinite) {
        itemsLeft.push_back(untilBreak);
      } else if (head->isCollection()) {
        itemsLeft.push_back(head->major == Head::map ? 2 * length : length);
      } else {
        bytes.remove_prefix(length);
      }
    }
    if (itemsLeft.size() > maxCborDepth) throw std::runtime_error("items are nested too deeply");
    while (!itemsLeft.empty() && itemsLeft.back() == 0) itemsLeft.pop_back();
    if (itemsLeft.empty()) return beyondIntegers;
  }
  return beyondIntegers;
}

constexpr char byteOf(unsigned value) { return static_cast<char>(value); }
/// A negative integer of eight bytes, and the tag that the JSON library reads and writes as a byte string's subtype.
constexpr char eightByteNegative = byteOf(Head::negative << 5 | 27);
constexpr std::array<char, 4> taggedEightBytes = {
    byteOf(Head::tag << 5 | 25), byteOf(negativeBeyondIntegersSubtype >> 8),
    byteOf(negativeBeyondIntegersSubtype & 255), byteOf(Head::byteString << 5 | 8)};

/// Where each head that passes the test begins, in bytes that `checkShape` has passed: a flat walk, for a string's
/// bytes are skipped and every other head is followed by the next.
template <class Test>
std::vector<std::size_t> headsWhere(std::string_view bytes, const Test& test) {
  std::vector<std::size_t> found;
  const std::size_t size = bytes.size();
  for (std::size_t at = 0; const std::optional<Head> head = takeHead(bytes); at = size - bytes.size()) {
    if (std::invoke(test, *head)) found.push_back(at);
    if (head->isString() && !head->indefinite)
      bytes.remove_prefix(std::min<std::uint64_t>(head->argument, bytes.size()));
  }
  return found;
}

/// The bytes with the first `length` bytes of each head replaced by `by`.
std::string replacingHeads(std::string_view bytes, const std::vector<std::size_t>& heads, std::size_t length,
                           std::string_view by) {
  std::string result;
  result.reserve(bytes.size() + heads.size() * by.size());
  std::size_t copied = 0;
  for (const std::size_t head : heads) {
    result.append(bytes.substr(copied, head - copied)).append(by);
    copied = head + length;
  }
  return result.append(bytes.substr(copied));
}

/// The library wraps a negative integer below -2^63 round into a positive one; tagged, it reads the eight bytes of its
/// argument as they are.
Json parseWithNegativesBeyondIntegers(std::string_view bytes) {
  const auto heads = headsWhere(bytes, &Head::isBeyondIntegers);
  const std::string tagged = replacingHeads(bytes, heads, 1, {taggedEightBytes.data(), taggedEightBytes.size()});
  return Json::from_cbor(tagged, true, true, Json::cbor_tag_handler_t::store);
}

/// The library writes them as it read them, tagged; the file holds them as they were.
void untagNegativesBeyondIntegers(std::string& bytes) {
  const std::string_view tagged(taggedEightBytes.data(), taggedEightBytes.size());
  if (std::string_view(bytes).find(tagged) == std::string_view::npos) return;  // as in nearly every file, none
  const auto heads = headsWhere(bytes, [](const Head& head) {
    return head.major == Head::tag && head.argument == negativeBeyondIntegersSubtype;
  });
  if (!heads.empty()) bytes = replacingHeads(bytes, heads, tagged.size(), {&eightByteNegative, 1});
}

}  // namespace

Json parseCbor(std::string_view bytes) {
  return checkShape(bytes) ? parseWithNegativesBeyondIntegers(bytes) : Json::from_cbor(bytes);
}

/// Settings come from the application, which may store more than a file may hold when it is read back.
std::string toCbor(const Json& envelope) {
  std::string bytes;
  Json::to_cbor(envelope, bytes);
  untagNegativesBeyondIntegers(bytes);
  try {
    if (bytes.size() > maxCborFileSize) {
      throw std::length_error("it is larger than " + std::to_string(maxCborFileSize) + " bytes");
    }
    checkShape(bytes);
  } catch (const std::length_error& error) {
    throw std::length_error(std::string("The process file would be refused when read back: ") + error.what());
  }
  return bytes;
}

std::string toCbor(const Serializable& object) { return toCbor(object.serialize()); }

bool readSerializableCbor(Serializable& object, const std::filesystem::path& path, Json* envelope) {
  printLine("Attempting to load serialized data from path", pathToUtf8(path));
  try {
    if (std::filesystem::exists(path)) {
      Json read = parseCbor(readFile(path, maxCborFileSize));
      return object.deserialize(envelope ? (*envelope = std::move(read)) : read);
    }
    printLine("Error reading cbor from ", pathToUtf8(path), ", the file does not exist.");
  } catch (const std::exception& error) {
    printLine("Error parsing cbor from file ", pathToUtf8(path), ": ", error.what());
  }
  return false;
}

void writeSerializableCbor(const Serializable& object, const std::filesystem::path& path) {
  replaceFile(path, toCbor(object));
}

}  // namespace tonvella
