/*
 * Keeps JSON envelopes that were refused on loading, so that they can be written back unchanged.
 * `compare` walks what was given beside what was loaded and files refused envelopes under their
 * JSON-pointer paths. `restoreIn` puts them back at those paths, and `requireAccepted` throws for
 * a key that is still refused.
 */
#include "tonvella/pipeline/refused_envelopes.h"

#include <stdexcept>

#include "tonvella/core/serializable.h"

namespace tonvella {
namespace {

bool hasProperties(const Json& envelope) {
  return envelope.contains("properties") && envelope["properties"].is_object();
}

/// A bare class name is nobody's work, whatever the class: it only asks for defaults.
bool isRefusedWork(const Json& envelope, const std::string& className) {
  if (!envelope.is_object()) return false;
  if (isOfLaterVersion(envelope)) return true;
  const bool otherClass = isOfOtherClass(envelope, className);
  // Null entries count as absent. For the right class only a `properties` that isn't an object is
  // refused; for another class any further entry is.
  for (const auto& [key, value] : envelope.items()) {
    if (key == "class" || key == "systemVersion" || value.is_null()) continue;
    if (otherClass || (key == "properties" && !value.is_object())) return true;
  }
  return false;
}

}  // namespace

void RefusedEnvelopes::compare(const Json& given, const Json& loaded, const std::string& parent, bool areStored) {
  for (const auto& [key, ours] : loaded.items()) {
    if (!hasProperties(ours) || !given.contains(key)) continue;
    const Json& theirs = given[key];
    const std::string place = parent + '/' += key;
    if (isRefusedWork(theirs, ours["class"])) {
      // What isn't stored is kept only where a refused envelope was already noted, which it then
      // replaces.
      if (areStored || envelopes.contains(place)) envelopes[place] = theirs;
    } else if (hasProperties(theirs)) {
      envelopes.erase(place);
      // Another class with properties was refused above, so both sides share a class here.
      compare(theirs["properties"], ours["properties"], place + "/properties", areStored);
    } else if (namesClass(theirs)) {
      envelopes.erase(place);
    }
  }
}

void RefusedEnvelopes::forgetInside(const std::string& key) {
  // The closing slash spares the entry for the key itself, and for "curves" also "/curves2/x".
  std::erase_if(envelopes, [inside = "/" + key + "/"](const auto& entry) { return entry.first.starts_with(inside); });
}

void RefusedEnvelopes::requireAccepted(const std::string& key) const {
  if (!contains(key)) return;
  throw std::runtime_error("The stored \"" + key +
                           "\" is of an unknown class or a later version, so it won't be changed");
}

void RefusedEnvelopes::restoreIn(Json& settings) const {
  for (const auto& [place, envelope] : envelopes) settings[Json::json_pointer(place)] = envelope;
}

}  // namespace tonvella
