#include "tonvella/core/unknown_parts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "tonvella/core/serializable.h"

namespace tonvella {
namespace {

bool hasProperties(const Json& envelope) {
  return envelope.is_object() && envelope.contains("properties") && envelope["properties"].is_object();
}

/// Where this version writes an envelope, a stored one is judged as an envelope.
bool isEnvelopePlace(const Json& given, const Json& loaded) { return hasProperties(loaded) && given.is_object(); }

/// Which version of the engine wrote the values beside it: this version's to write, like an envelope's class and
/// version.
bool isStamp(const std::string& key) { return key == "lastUsedImplementationVersion"; }

/// A bare class name is nobody's work, whatever the class: it only asks for defaults.
bool isRefusedWork(const Json& envelope, const std::string& className) {
  if (!envelope.is_object()) return false;
  if (isOfLaterVersion(envelope)) return true;
  const bool otherClass = isOfOtherClass(envelope, className);
  for (const auto& [key, value] : envelope.items()) {
    if (key == "class" || key == "systemVersion" || value.is_null()) continue;
    if (otherClass || (key == "properties" && !value.is_object())) return true;
  }
  return false;
}

/// Whether a float holds exactly the integer, as the library's equality, which rounds the integer, doesn't tell.
bool holdsInteger(double number, const Json& integer) {
  if (number != std::trunc(number) || !(number >= -0x1p63 && number < 0x1p64)) return false;
  if (integer.is_number_unsigned())
    return number >= 0 && static_cast<std::uint64_t>(number) == integer.get<std::uint64_t>();
  return number < 0x1p63 && static_cast<std::int64_t>(number) == integer.get<std::int64_t>();
}

/// Equal to the last bit, whatever their types: NaN is NaN, and an integer is no float that rounds to it.
bool isSameNumber(const Json& a, const Json& b) {
  if (a.is_number_float() && b.is_number_float()) {
    const double x = a.get<double>();
    const double y = b.get<double>();
    return x == y || (std::isnan(x) && std::isnan(y));
  }
  if (a.is_number_float()) return holdsInteger(a.get<double>(), b);
  if (b.is_number_float()) return holdsInteger(b.get<double>(), a);
  if (a.is_number_unsigned() == b.is_number_unsigned()) return a == b;
  const Json& signedOne = a.is_number_unsigned() ? b : a;
  const Json& unsignedOne = a.is_number_unsigned() ? a : b;
  return signedOne.get<std::int64_t>() >= 0 &&
         static_cast<std::uint64_t>(signedOne.get<std::int64_t>()) == unsignedOne.get<std::uint64_t>();
}

/// The library's equality, but for numbers, which are compared by `isSameNumber`.
bool isSame(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) return isSameNumber(a, b);
  if (a.type() != b.type() || !a.is_structured() || a.size() != b.size()) return a == b;
  if (a.is_array()) {
    for (std::size_t index = 0; index < a.size(); ++index) {
      if (!isSame(a[index], b[index])) return false;
    }
    return true;
  }
  for (auto member = a.begin(), other = b.begin(); member != a.end(); ++member, ++other) {  // both sorted by key
    if (member.key() != other.key() || !isSame(member.value(), other.value())) return false;
  }
  return true;
}

/// Where this version writes a byte string, older files hold one number for each byte.
bool holdsBytes(const Json& numbers, const Json::binary_t& bytes) {
  if (numbers.size() != bytes.size() || bytes.has_subtype()) return false;
  for (std::size_t index = 0; index < bytes.size(); ++index) {
    if (!isSameNumber(numbers[index], Json(bytes[index]))) return false;
  }
  return true;
}

/// How a number counts as read: stored, only if it is written back to the last bit; given by settings, which are
/// text, as whatever finite number the field holds nearest to it.
enum class Numbers { exact, nearest };

bool readsNumber(const Json& value, const Json& loaded, Numbers numbers) {
  if (numbers == Numbers::nearest) return std::isfinite(value.get<double>()) || !std::isfinite(loaded.get<double>());
  return isSameNumber(value, loaded);
}

/// Whether this version read the value where it wrote the loaded one, which it did only if it writes it back as it
/// was: the same value, an array of numbers where it writes the same bytes, numbers as `Numbers` says. A name that a
/// named value doesn't list, a null, a number beyond a field's range, read as this version's default or nearest,
/// are written back otherwise, and so weren't read. Keys that this version doesn't know are kept on their own, and
/// envelopes by their own rules.
bool writesBackAs(const Json& value, const Json& loaded, Numbers numbers) {
  if (hasProperties(loaded)) return value.is_object();
  if (value.is_array() && loaded.is_binary()) return holdsBytes(value, loaded.get_binary());
  if (value.is_number() && loaded.is_number()) return readsNumber(value, loaded, numbers);
  if (value.type() != loaded.type()) return false;
  if (value.is_object()) {
    for (auto member = loaded.begin(); member != loaded.end(); ++member) {
      const auto found = value.find(member.key());
      if (found == value.end() || !writesBackAs(*found, member.value(), numbers)) return false;
    }
    return true;
  }
  if (value.is_array()) {
    if (value.size() != loaded.size()) return false;
    for (std::size_t index = 0; index < value.size(); ++index) {
      if (!writesBackAs(value[index], loaded[index], numbers)) return false;
    }
    return true;
  }
  return value == loaded;
}

/// What the text of a value that holds no others shows once JavaScript has read it, every number as a double.
Json shownToJavaScript(const Json& value) {
  Json shown = Json::parse(toText(value));
  return shown.is_number() ? Json(shown.get<double>()) : shown;
}

/// Whether the given value is the map that JSON text shows the stored byte string as, read back.
bool showsBytes(const Json& given, const Json& stored) {
  if (!stored.is_binary() || !given.is_object() || given.size() != 2 || !given.contains("bytes")) return false;
  const Json& bytes = given["bytes"];
  return given.contains("subtype") && given["subtype"].is_null() && bytes.is_array() &&
         holdsBytes(bytes, stored.get_binary());
}

/// Whether JSON text shows the value as a number, a string, a boolean or null. A byte string it shows as a map, and
/// the text of a large one is not made again for each comparison.
bool isShownAsScalar(const Json& value) {
  return !value.is_structured() && (!value.is_binary() || isNegativeBeyondIntegers(value));
}

/// The key escaped as a JSON pointer's step, for a key may hold a slash.
std::string placeOf(const std::string& parent, const std::string& key) {
  std::string place = parent + '/';
  for (const char c : key) {
    if (c == '~') {
      place += "~0";
    } else if (c == '/') {
      place += "~1";
    } else {
      place += c;
    }
  }
  return place;
}

}  // namespace

UnknownParts::UnknownParts(const Json& stored, const Json& loaded) {
  // A process file is an envelope itself; settings and inputs are fields.
  if (hasProperties(loaded)) {
    compareEnvelopes(stored, loaded, {}, true);
  } else {
    compareMembers(stored, loaded, {}, true, Role::field);
  }
}

void UnknownParts::compareMembers(const Json& given, const Json& loaded, const std::string& place, bool areStored,
                                  Role role, bool isEnvelope) {
  if (!given.is_object() || !loaded.is_object()) return;
  for (const auto& [key, theirs] : given.items()) {
    const std::string at = placeOf(place, key);
    if (const auto ours = loaded.find(key); ours == loaded.end()) {
      keep(at, theirs, areStored);
    } else if (isStamp(key)) {
      continue;
    } else if (!isEnvelope || key == "properties") {  // an envelope's class and version are this version's to write
      compare(theirs, *ours, at, areStored, isEnvelope ? Role::properties : role);
    }
  }
}

void UnknownParts::compare(const Json& given, const Json& loaded, const std::string& place, bool areStored, Role role) {
  // What this version writes back unchanged holds nothing that it doesn't know; and the comparison below is slow, for
  // it names every element of an array on its way.
  if (areStored && isSame(given, loaded)) return;
  // Settings that give an unread value back as it was stored, as the get's text does once its stored values are put
  // back, give nothing that this version reads there: it stays, with what this version now holds in its place.
  if (!areStored && givesBackUnread(given, place)) return keep(place, given, true, &loaded);
  // A null is nothing that this version reads, in place of a value or of an envelope.
  if (given.is_null() || (role == Role::field && !isEnvelopePlace(given, loaded) &&
                          !writesBackAs(given, loaded, areStored ? Numbers::exact : Numbers::nearest))) {
    // A stored one stays until an edit changes what this version holds in its place; one that settings give is passed
    // over, as the processor passed it over.
    if (areStored) keep(place, given, true, &loaded);
    return;
  }
  if (isEnvelopePlace(given, loaded)) return compareEnvelopes(given, loaded, place, areStored);
  if (role == Role::properties) return compareMembers(given, loaded, place, areStored, Role::field);
  if (!areStored) {
    // Settings give any other value whole, with what it holds that this version doesn't take.
    forgetAt(place);
    return compare(given, loaded, place, true, Role::inner);
  }
  if (given.is_object() && loaded.is_object()) return compareMembers(given, loaded, place, true, Role::inner);
  if (given.is_array() && loaded.is_array() && given.size() == loaded.size()) {
    for (std::size_t index = 0; index < given.size(); ++index) {
      compare(given[index], loaded[index], placeOf(place, std::to_string(index)), true, Role::inner);
    }
  }
}

void UnknownParts::compareEnvelopes(const Json& given, const Json& loaded, const std::string& place, bool areStored) {
  if (isRefusedWork(given, loaded.value("class", ""))) return keep(place, given, areStored);
  if (hasProperties(given) || namesClass(given)) parts.erase(place);
  compareMembers(given, loaded, place, areStored, Role::properties, true);
}

/// Settings replace what is kept, but add nothing: what they hold that this version doesn't take isn't in the file.
void UnknownParts::keep(const std::string& place, const Json& value, bool isStored, const Json* standIn) {
  if (!isStored && !parts.contains(place)) return;
  parts[place] = {std::make_shared<const Json>(value), standIn ? std::make_shared<const Json>(*standIn) : nullptr};
}

bool UnknownParts::givesBackUnread(const Json& given, const std::string& place) const {
  const auto part = parts.find(place);
  return part != parts.end() && part->second.standIn && isSame(given, *part->second.value);
}

void UnknownParts::forgetAt(const std::string& place) {
  parts.erase(place);
  forgetInside(place);
}

void UnknownParts::forgetInside(const std::string& place) {
  const std::string inside = place + '/';
  const auto first = parts.lower_bound(inside);
  auto last = first;
  while (last != parts.end() && last->first.starts_with(inside)) ++last;
  parts.erase(first, last);
}

bool UnknownParts::refused(const std::string& key) const {
  const auto part = parts.find("/" + key);
  return part != parts.end() && !part->second.standIn;
}

void UnknownParts::requireAccepted(const std::string& key) const {
  if (!refused(key)) return;
  throw std::runtime_error("The stored \"" + key +
                           "\" is of an unknown class or a later version, so it won't be changed");
}

void UnknownParts::follow(const Json& before, const Json& after, const std::string& under) {
  const auto isAtOrInside = [&](const std::string& place) { return place == under || place.starts_with(under + '/'); };
  for (auto part = parts.lower_bound(under); part != parts.end() && isAtOrInside(part->first); ++part) {
    auto& standIn = part->second.standIn;
    const Json::json_pointer place(part->first.substr(under.size()));
    if (standIn && before.contains(place) && after.contains(place) && isSame(before[place], *standIn)) {
      standIn = std::make_shared<const Json>(after[place]);
    }
  }
}

void UnknownParts::restoreIn(Json& json, const std::string& under) const {
  const std::string inside = under + '/';
  for (auto part = parts.lower_bound(inside); part != parts.end() && part->first.starts_with(inside); ++part) {
    const Json::json_pointer place(part->first.substr(under.size()));
    if (!json.contains(place.parent_pointer())) continue;  // an edit has replaced the value that held it
    const auto& [value, standIn] = part->second;
    const bool isThere = json.contains(place);
    // An unread value goes back only where this version still holds what it had in its place.
    if (standIn ? isThere && json[place] == *standIn : isThere || json[place.parent_pointer()].is_object()) {
      json[place] = *value;
    }
  }
}

void UnknownParts::restoreShown(Json& given, const Json& stored) {
  // Numbers that are equal may still be of different types.
  if (isSame(given, stored) || showsBytes(given, stored) ||
      (isShownAsScalar(stored) && given == shownToJavaScript(stored))) {
    given = stored;
  } else if (given.is_object() && stored.is_object()) {
    for (auto member = given.begin(); member != given.end(); ++member) {
      const auto found = stored.find(member.key());
      found != stored.end() ? restoreShown(member.value(), *found) : showBytesAsMaps(member.value());
    }
  } else if (given.is_array() && stored.is_array()) {
    for (std::size_t index = 0; index < given.size(); ++index) {
      index < stored.size() ? restoreShown(given[index], stored[index]) : showBytesAsMaps(given[index]);
    }
  } else {
    showBytesAsMaps(given);  // a byte string as text showed it, but none is stored there
  }
}

}  // namespace tonvella
