/*
 * Wraps an object's properties in an envelope with its class name and system version, and reads
 * such envelopes back. deserialize turns away another class or a later version, sends an older
 * envelope through upgrade first, and hands the properties to fromJson by way of applyEnvelope.
 */
#include "tonvella/core/serializable.h"

namespace tonvella {
namespace {

int versionOf(const Json& envelope) {
  // Stays 1 where the envelope gives no version, so it then counts as the oldest.
  int savedSystemVersion = 1;
  tryLoadField(envelope, "systemVersion", savedSystemVersion);
  return savedSystemVersion;
}

}  // namespace

bool namesClass(const Json& envelope) { return envelope.contains("class") && envelope["class"].is_string(); }

bool isOfOtherClass(const Json& envelope, const std::string& className) {
  // Stays empty where no class is given, and such an envelope isn't refused.
  std::string savedClassName;
  tryLoadField(envelope, "class", savedClassName);
  return !savedClassName.empty() && savedClassName != className;
}

bool isOfLaterVersion(const Json& envelope) { return versionOf(envelope) > TONVELLA_VERSION; }

Json Serializable::serialize() const {
  Json envelope = {{"class", className()}, {"systemVersion", TONVELLA_VERSION}};
  envelope["properties"] = toJson();
  return envelope;
}

bool Serializable::deserialize(const Json& envelope) {
  if (isOfOtherClass(envelope, className())) return false;
  const int savedSystemVersion = versionOf(envelope);
  if (savedSystemVersion > TONVELLA_VERSION) return false;
  if (savedSystemVersion < TONVELLA_VERSION) return applyEnvelope(upgrade(envelope, savedSystemVersion));
  return applyEnvelope(envelope);
}

bool Serializable::applyEnvelope(const Json& envelope) {
  const auto properties = envelope.find("properties");
  if (properties == envelope.end() || !properties->is_object()) return false;
  // Only fromJson is covered: what upgrade throws reaches the caller of deserialize.
  try {
    return fromJson(*properties);
  } catch (const std::exception& error) {
    printLine("Error applying properties to ", className(), ": ", error.what());
    return false;
  }
}

}  // namespace tonvella
