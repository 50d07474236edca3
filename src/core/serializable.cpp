#include "tonvella/core/serializable.h"

namespace tonvella {

Json Serializable::serialize() const {
  Json envelope = {{"class", className()}, {"systemVersion", TONVELLA_VERSION}};
  envelope["properties"] = toJson();
  return envelope;
}

bool Serializable::deserialize(const Json& envelope) {
  std::string savedClassName;
  tryLoadField(envelope, "class", savedClassName);
  if (!savedClassName.empty() && savedClassName != className()) return false;

  int savedSystemVersion = 1;
  tryLoadField(envelope, "systemVersion", savedSystemVersion);
  if (savedSystemVersion > TONVELLA_VERSION) return false;
  if (savedSystemVersion < TONVELLA_VERSION) return applyEnvelope(upgrade(envelope, savedSystemVersion));
  return applyEnvelope(envelope);
}

bool Serializable::applyEnvelope(const Json& envelope) {
  const auto properties = envelope.find("properties");
  if (properties == envelope.end() || !properties->is_object()) return false;
  try {
    return fromJson(*properties);
  } catch (const std::exception& error) {
    printLine("Error applying properties to ", className(), ": ", error.what());
    return false;
  }
}

}  // namespace tonvella
