/*
 * Converts the fields that profiles have in common to and from JSON, and leaves the rest to two
 * functions of the subclass.
 */
#include "tonvella/profiles/base_profile.h"

#include <utility>

namespace tonvella {

BaseProfile::BaseProfile(std::string id, std::string name, std::string shortName, std::string description)
    : id(std::move(id)), name(std::move(name)), shortName(std::move(shortName)), description(std::move(description)) {}

Json BaseProfile::toJson() const {
  Json json = {
      {"id", id}, {"name", name}, {"shortName", shortName}, {"description", description}, {"version", version}};
  // Both sets of fields share one flat object, so a subclass must not reuse these five keys.
  json.update(propertiesToJson());
  return json;
}

bool BaseProfile::fromJson(const Json& properties) {
  tryLoadField(properties, "id", id);
  tryLoadField(properties, "name", name);
  tryLoadField(properties, "shortName", shortName);
  tryLoadField(properties, "description", description);
  tryLoadField(properties, "version", version);
  // Only the subclass decides the result; the common fields may have changed even when it is
  // false.
  return applyProperties(properties);
}

}  // namespace tonvella
