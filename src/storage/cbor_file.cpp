#include "tonvella/storage/cbor_file.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tonvella/core/files.h"

namespace tonvella {
namespace {

/// The start of a CBOR item (RFC 8949, section 3).
struct Head {
  enum Major { byteString = 2, textString = 3, array = 4, map = 5, simple = 7 };

  int major = 0;
  bool indefinite = false;
  std::uint64_t argument = 0;

  bool isBreak() const { return major == simple && indefinite; }
  bool isString() const { return major == byteString || major == textString; }
  bool isCollection() const { return major == array || major == map; }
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
/// a string, where no callback could stop it. What else is wrong with the bytes is left for that parser to say.
void checkShape(std::string_view bytes) {
  constexpr std::int64_t untilBreak = -1;
  std::vector<std::int64_t> itemsLeft;  // for each item that is open
  std::size_t items = 0;
  std::size_t containers = 0;
  while (const std::optional<Head> head = takeHead(bytes)) {
    if (++items > maxCborItems) {
      throw std::length_error("it holds more than " + std::to_string(maxCborItems) + " items");
    }
    if ((head->isString() || head->isCollection()) && ++containers > maxCborContainers) {
      throw std::length_error("it holds more than " + std::to_string(maxCborContainers) + " maps, arrays and strings");
    }
    if (head->isBreak()) {
      if (itemsLeft.empty() || itemsLeft.back() != untilBreak) return;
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
    if (itemsLeft.empty()) return;
  }
}

}  // namespace

Json parseCbor(std::string_view bytes) {
  checkShape(bytes);
  return Json::from_cbor(bytes);
}

/// Settings come from the application, which may store more than a file may hold when it is read back.
std::string toCbor(const Json& envelope) {
  std::string bytes;
  Json::to_cbor(envelope, bytes);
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
