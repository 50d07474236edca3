/*
 * Keeps the settings that processes share and moves them to and from JSON. A subclass supplies the
 * field descriptions; `fieldValues` holds just what has been set, and `getFieldValue` falls back
 * to the default for the rest. `adjustField` and `fromJson` report through `onChange` once the new
 * values are in place. For drawing, a subclass calls `prepareRenderer` to select its program, then
 * `setPrePasses`, and then sends its own uniforms.
 */
#include "tonvella/processes/process.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "uniforms.h"

namespace tonvella {
namespace {

template <class Key>
FieldDescription findField(const std::vector<FieldDescription>& fields, Key FieldDescription::*member, const Key& key) {
  const auto field = std::ranges::find(fields, key, member);
  // An unknown key gives a default description, which `adjustField` recognises by its invalid id.
  return field == fields.end() ? FieldDescription() : *field;
}

/// A field is stored as a number, or as {"value": number}.
std::optional<double> readFieldValue(const Json& stored) {
  const Json& value = stored.contains("value") ? stored["value"] : stored;
  // An empty result makes `fromJson` print a warning and leave the field as it was.
  if (!value.is_number() || !std::isfinite(value.get<double>())) return std::nullopt;
  return value.get<double>();
}

}  // namespace

FieldDescription Process::getFieldDescription(const std::string& name) const {
  return findField(fields, &FieldDescription::name, name);
}

FieldDescription Process::getFieldDescriptionById(FieldId id) const {
  return findField(fields, &FieldDescription::id, id);
}

double Process::getFieldValue(const std::string& name) const {
  const auto entry = fieldValues.find(name);
  return entry == fieldValues.end() ? getDefaultFieldValue(name) : entry->second;
}

double Process::getDefaultFieldValue(const std::string& name) const {
  return defaultFieldValue(getFieldDescription(name));
}

double Process::adjustField(const std::string& name, double delta) {
  const FieldDescription field = getFieldDescription(name);
  if (field.id == FieldId::invalid) {
    printLine("Warning, attempted to adjust invalid field ", name);
    return 0;
  }
  const double from = getFieldValue(name);
  // The delta counts steps, not units: 3 steps of 0.1 take 0.2 to 0.5.
  const double to = from + delta * field.step;
  if (!std::isfinite(to)) {
    printLine("Warning, attempted to adjust ", name, " to ", to);
    // The field keeps its value, and `onChange` is not called.
    return from;
  }
  printLine("Adjusting ", name, " from ", from, " to ", to);
  fieldValues[name] = to;
  (*onChange)();
  return getFieldValue(name);
}

double Process::adjustFieldById(FieldId id, double delta) {
  // More light darkens a print made from a negative, so these steps change sign: +1 on exposure
  // reaches `adjustField` as -1. Calling `adjustField` by name skips this reversal.
  const bool reversed = isNegativeProcess() && (id == FieldId::exposure || isColorField(id));
  return adjustField(getFieldDescriptionById(id).name, reversed ? -delta : delta);
}

void Process::applyAutoAdjustments() {
  // Going through the fields rather than the adjustments ignores entries for names that this
  // process lacks. Unlike `adjustField`, this does not call `onChange`.
  for (const FieldDescription& field : fields) {
    const auto found = autoAdjustments.find(field.name);
    if (found != autoAdjustments.end() && std::isfinite(found->second)) fieldValues[field.name] = found->second;
  }
}

Json Process::toJson() const {
  Json json = {{"autoAdjustments", autoAdjustments}, {"lastUsedImplementationVersion", getImplementationVersion()}};
  json["illuminant"] = illuminant.serialize();
  json["sensor"] = sensor.serialize();
  // Writes defaults out as well, so a saved process keeps its look if a default changes later.
  for (const FieldDescription& field : fields) json[field.name] = getFieldValue(field.name);
  return json;
}

bool Process::fromJson(const Json& properties) {
  if (properties.contains("illuminant")) illuminant.deserialize(properties["illuminant"]);
  if (properties.contains("sensor")) sensor.deserialize(properties["sensor"]);
  for (const FieldDescription& field : fields) {
    // A field missing from an object silently keeps its current value. If the properties are no
    // object at all, every field gets the warning below.
    if (properties.is_object() && !properties.contains(field.name)) continue;
    if (const auto value = properties.is_object() ? readFieldValue(properties[field.name]) : std::nullopt) {
      fieldValues[field.name] = *value;
    } else {
      printLine("WARNING, failed to load field ", field.name, ".");
    }
  }
  tryLoadField(properties, "autoAdjustments", autoAdjustments);
  (*onChange)();
  return true;
}

void Process::prepareRenderer(const ImageFormat& format, GLRenderer& renderer, const std::string& shaderName) {
  renderer.useShader(shaderName);
  renderer.setSourceFormat(GLRenderer::sourceSamplerName, format);
}

void Process::setPrePasses(GLRenderer& renderer) const {
  // Squaring makes the low end finer: the default of 0.08 gives 0.008 squared, or 0.000064, and
  // doubling the field quadruples the threshold.
  renderer.setDenoisingThreshold(checkedUniform("denoisingThreshold", std::pow(0.1 * getFieldValue("denoising"), 2)));
  renderer.setSharpeningAmount(checkedUniform("sharpeningAmount", getFieldValue("sharpening")));
}

const ColorSpaceRecord& Process::colorRecord(const ImageFormat& format, const Chromaticity& white) {
  // The picture's records and the white are the key, so the interpolation runs again only when one
  // of them has changed.
  return lastColorRecord.get(format.colorSpaceRecords, white,
                             [&] { return format.interpolatedColorSpaceRecord(white); });
}

}  // namespace tonvella
