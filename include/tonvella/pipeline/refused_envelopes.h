#pragma once

#include <map>
#include <string>

#include "tonvella/core/jsonutil.h"

namespace tonvella {

/// The envelopes in stored settings that are of another class or a later version, at whatever depth. They are
/// somebody's work: the engine uses defaults in their place, but writes them back as they were.
///
/// `loaded` is always what the engine would store after loading the settings in question, which tells the classes that
/// it takes at each place.
class RefusedEnvelopes {
 public:
  RefusedEnvelopes() = default;
  RefusedEnvelopes(const Json& stored, const Json& loaded) { compare(stored, loaded, {}, true); }

  /// Settings that are laid over the stored ones replace each envelope for which they have a new one.
  void giveWayTo(const Json& settings, const Json& loaded) { compare(settings, loaded, {}, false); }
  /// Forgets those inside the envelope of a top-level key, which has been started anew.
  void forgetInside(const std::string& key);

  bool contains(const std::string& key) const { return envelopes.contains("/" + key); }
  /// Throws `std::runtime_error` if the envelope of a top-level key was refused, and so can't be changed.
  void requireAccepted(const std::string& key) const;

  void restoreIn(Json& settings) const;

 private:
  void compare(const Json& given, const Json& loaded, const std::string& parent, bool areStored);

  std::map<std::string, Json> envelopes;  ///< by JSON pointer
};

}  // namespace tonvella
