#include "tonvella/core/unknown_parts.h"

#include <stdexcept>

#include "tonvella/core/serializable.h"

namespace tonvella {
namespace {

bool hasProperties(const Json& envelope) {
  return envelope.is_object() && envelope.contains("properties") && envelope["properties"].is_object();
}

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

void UnknownParts::compareMembers(const Json& given, const Json& loaded, const std::string& place, bool areStored,
                                  bool isEnvelope) {
  if (!given.is_object() || !loaded.is_object()) return;
  for (const auto& [key, theirs] : given.items()) {
    const std::string at = placeOf(place, key);
    if (const auto ours = loaded.find(key); ours == loaded.end()) {
      keep(at, theirs, areStored);
    } else {
      compare(theirs, *ours, at, areStored, isEnvelope && key == "properties");
    }
  }
}

void UnknownParts::compare(const Json& given, const Json& loaded, const std::string& place, bool areStored,
                           bool laidOver) {
  // What this version writes back unchanged holds nothing that it doesn't know; and the comparison below is slow, for
  // it names every element of an array on its way.
  if (areStored && given == loaded) return;
  if (hasProperties(loaded)) return compareEnvelopes(given, loaded, place, areStored);
  if ((areStored || laidOver) && given.is_object() && loaded.is_object()) {
    return compareMembers(given, loaded, place, areStored);
  }
  if (laidOver) return;  // properties that aren't an object give nothing
  if (!areStored) {
    // Settings give any other value whole, with what it holds that this version doesn't take.
    forgetInside(place);
    return compare(given, loaded, place, true, false);
  }
  if (given.is_array() && loaded.is_array() && given.size() == loaded.size()) {
    for (std::size_t index = 0; index < given.size(); ++index) {
      compare(given[index], loaded[index], placeOf(place, std::to_string(index)), true, false);
    }
  }
}

void UnknownParts::compareEnvelopes(const Json& given, const Json& loaded, const std::string& place, bool areStored) {
  if (isRefusedWork(given, loaded.value("class", ""))) return keep(place, given, areStored);
  if (hasProperties(given) || namesClass(given)) parts.erase(place);
  compareMembers(given, loaded, place, areStored, true);
}

/// Settings replace what is kept, but add nothing: what they hold that this version doesn't take isn't in the file.
void UnknownParts::keep(const std::string& place, const Json& value, bool isStored) {
  if (isStored || parts.contains(place)) parts[place] = std::make_shared<const Json>(value);
}

void UnknownParts::forgetInside(const std::string& place) {
  const std::string inside = place + '/';
  const auto first = parts.lower_bound(inside);
  auto last = first;
  while (last != parts.end() && last->first.starts_with(inside)) ++last;
  parts.erase(first, last);
}

void UnknownParts::requireAccepted(const std::string& key) const {
  if (!refused(key)) return;
  throw std::runtime_error("The stored \"" + key +
                           "\" is of an unknown class or a later version, so it won't be changed");
}

void UnknownParts::restoreIn(Json& json, const std::string& under) const {
  const std::string inside = under + '/';
  for (auto part = parts.lower_bound(inside); part != parts.end() && part->first.starts_with(inside); ++part) {
    const Json::json_pointer place(part->first.substr(under.size()));
    if (!json.contains(place.parent_pointer())) continue;  // an edit has replaced the value that held it
    if (json[place.parent_pointer()].is_object() || json.contains(place)) json[place] = *part->second;
  }
}

}  // namespace tonvella
