#pragma once

#include <map>
#include <memory>
#include <string>

#include "tonvella/core/jsonutil.h"

namespace tonvella {

/// What stored JSON holds that this version doesn't take: keys that it doesn't read, at any depth; values of the keys
/// that it reads which it can't read, since it would write them back otherwise (a name that it doesn't list, a null, a
/// number beyond what the field holds, a shape of its own); and envelopes of another class or a later version. They are
/// somebody's work, of a later version or another program: whatever reads them uses defaults in their place, but what
/// it writes gets them back as they were, until an edit replaces the object that holds them or, for a value of a known
/// key, changes what this version holds in its place.
///
/// `loaded` is always what this version writes after reading the JSON in question. Nothing is brought back over what an
/// edit has written, so that what an edit takes away stays away; an edit that would have to change a refused envelope
/// throws instead.
class UnknownParts {
 public:
  UnknownParts() = default;
  UnknownParts(const Json& stored, const Json& loaded);

  /// Settings that are laid over the stored ones replace each part for which they give something that this version
  /// reads: an envelope's properties key by key, like the top of the settings, and any other value whole. An unread
  /// value that they give back as it was stored is nothing that this version reads, and stays.
  void giveWayTo(const Json& settings, const Json& loaded) { compareMembers(settings, loaded, {}, false, Role::field); }
  /// Forgets those inside the place, a JSON pointer, whose value has been started anew.
  void forgetInside(const std::string& place);

  /// Whether the envelope of a top-level key was refused, and so stands whole.
  bool refused(const std::string& key) const;
  /// Throws `std::runtime_error` if the envelope of a top-level key was refused, and so can't be changed.
  void requireAccepted(const std::string& key) const;

  /// What this version holds in place of an unread value may change with no edit, where it fills in what a picture or
  /// a renderer needs: the picture's orientation, a film to print with. The value then stands where the filled-in one
  /// is. `before` and `after` hold what `under`, a JSON pointer, points to.
  void follow(const Json& before, const Json& after, const std::string& under);

  /// Puts them back where their objects are still to be found. `json` holds what `under`, a JSON pointer, points to.
  void restoreIn(Json& json, const std::string& under = {}) const;

  /// JSON text can't carry everything that a file may store: byte strings, NaN and infinities, integers beyond a
  /// double's, whole numbers stored as floating ones, text that isn't UTF-8. Where settings given as text hold, in a
  /// place, exactly what the text of the stored ones showed there, once JavaScript has read it, the stored value is put
  /// back in its own type. Settings read by `parseShownText` hold no byte string afterwards that isn't stored there.
  static void restoreShown(Json& given, const Json& stored);

 private:
  /// What a value is to this version, which reads fields one by one and other values whole.
  enum class Role {
    field,       ///< a key at the top, or in the properties of an envelope
    properties,  ///< the properties of an envelope
    inner,       ///< inside a field's value
  };

  struct Part {
    std::shared_ptr<const Json> value;
    /// For a value of a known key, what this version wrote in its place after failing to read it; otherwise null.
    std::shared_ptr<const Json> standIn;
  };

  void compareMembers(const Json& given, const Json& loaded, const std::string& place, bool areStored, Role role,
                      bool isEnvelope = false);
  void compare(const Json& given, const Json& loaded, const std::string& place, bool areStored, Role role);
  void compareEnvelopes(const Json& given, const Json& loaded, const std::string& place, bool areStored);
  void keep(const std::string& place, const Json& value, bool isStored, const Json* standIn = nullptr);
  void forgetAt(const std::string& place);
  bool givesBackUnread(const Json& given, const std::string& place) const;

  /// By JSON pointer. Copies share the values, which may be as large as the file: a file is copied for each edit.
  std::map<std::string, Part> parts;
};

}  // namespace tonvella
