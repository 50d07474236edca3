#pragma once

#include <map>
#include <memory>
#include <string>

#include "tonvella/core/jsonutil.h"

namespace tonvella {

/// What stored JSON holds that this version doesn't take: keys that it doesn't read, at any depth, and envelopes of
/// another class or a later version. They are somebody's work, of a later version or another program: whatever reads
/// them uses defaults in their place, but what it writes gets them back as they were, until an edit replaces the
/// object that holds them.
///
/// `loaded` is always what this version writes after reading the JSON in question. A key that it writes is never
/// brought back, so that what an edit takes away stays away.
class UnknownParts {
 public:
  UnknownParts() = default;
  UnknownParts(const Json& stored, const Json& loaded) { compareMembers(stored, loaded, {}, true); }

  /// Settings that are laid over the stored ones replace each part for which they give something: an envelope's
  /// properties key by key, like the top of the settings, and any other value whole.
  void giveWayTo(const Json& settings, const Json& loaded) { compareMembers(settings, loaded, {}, false); }
  /// Forgets those inside the place, a JSON pointer, whose value has been started anew.
  void forgetInside(const std::string& place);

  /// Whether the envelope of a top-level key was refused, and so stands whole.
  bool refused(const std::string& key) const { return parts.contains("/" + key); }
  /// Throws `std::runtime_error` if the envelope of a top-level key was refused, and so can't be changed.
  void requireAccepted(const std::string& key) const;

  /// Puts them back where their objects are still to be found. `json` holds what `under`, a JSON pointer, points to.
  void restoreIn(Json& json, const std::string& under = {}) const;

 private:
  void compareMembers(const Json& given, const Json& loaded, const std::string& place, bool areStored,
                      bool isEnvelope = false);
  void compare(const Json& given, const Json& loaded, const std::string& place, bool areStored, bool laidOver);
  void compareEnvelopes(const Json& given, const Json& loaded, const std::string& place, bool areStored);
  void keep(const std::string& place, const Json& value, bool isStored);

  /// By JSON pointer. Copies share the values, which may be as large as the file: a file is copied for each edit.
  std::map<std::string, std::shared_ptr<const Json>> parts;
};

}  // namespace tonvella
