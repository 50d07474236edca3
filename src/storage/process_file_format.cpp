/*
 * Converts a process file's contents between its structs and JSON or CBOR, and supplies the
 * timestamps, ids and content hashes kept in them. Reading is lenient: many fields are loaded one
 * by one, and older forms of thumbnail data and colour records are brought up to date on the way.
 * What a file holds beyond the known fields is set aside in UnknownParts after loading and put
 * back on writing, so loading has to come first.
 */
#include "tonvella/storage/process_file_format.h"

#include <array>
#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <span>

#include <xxhash.h>

#include "tonvella/storage/cbor_file.h"
#include "tonvella/storage/fs_directory.h"

namespace tonvella {

// The placeholder part of the name is stripped first, so that a file still in the cloud is
// recognized too.
bool isProcessFile(const std::filesystem::path& path) {
  return storage::stripCloudPlaceholder(path).extension() == processFileExtension;
}

void to_json(Json& json, const ImageMetadata& metadata) {
  json = {{"make", metadata.make},
          {"model", metadata.model},
          {"displayMake", metadata.displayMake},
          {"displayModel", metadata.displayModel}};
}

// A missing key gives an empty string, but a value of another type throws.
void from_json(const Json& json, ImageMetadata& metadata) {
  metadata = {json.value("make", ""), json.value("model", ""), json.value("displayMake", ""),
              json.value("displayModel", "")};
}

void to_json(Json& json, const ImageFormat& format) {
  json = format.toJson();
  json["metadata"] = format.metadata;
}

// A missing key takes the value of a default ImageFormat, not what the target held before.
void from_json(const Json& json, ImageFormat& format) {
  const ImageFormat defaults;
  format.colorSpace = json.value("colorSpace", defaults.colorSpace);
  format.orientation = fromJsonValue<std::int32_t>(json.value("orientation", Json(defaults.orientation)));
  format.pixelOrder = json.value("pixelOrder", defaults.pixelOrder);
  format.colorSpaceRecords = json.value("colorSpaceRecords", defaults.colorSpaceRecords);
  format.metadata = json.value("metadata", defaults.metadata);
}

namespace storage {
namespace {

std::string toHex(std::span<const std::uint8_t> bytes) {
  constexpr std::string_view digits = "0123456789abcdef";
  std::string text;
  // The high half comes first: 0xAF gives 10 and 15, and so "af".
  for (const std::uint8_t byte : bytes) text += {digits[byte >> 4], digits[byte & 15]};
  return text;
}

/// Records once had a single illuminant, which meant the scene's light.
bool hasOldRecords(const Json& format) {
  // Only the first record is looked at, and it decides for the whole list. A format that is no
  // map, such as the null of an input without one, finds nothing and counts as not old.
  const auto records = format.find("colorSpaceRecords");
  return records != format.end() && records->is_array() && !records->empty() &&
         records->front().contains("illuminant") && !records->front().contains("asShotIlluminant");
}

void upgradeRecords(ImageFormat& format) {
  const bool raw = format.colorSpace == ColorSpace::RAW;
  for (ColorSpaceRecord& record : format.colorSpaceRecords) {
    // The old illuminant must be copied before it is overwritten below. A raw picture ends up with
    // its old value as asShotIlluminant, D50 as the adapted white and D65 as the illuminant; in
    // others all three are the old value.
    record.asShotIlluminant = record.illuminant;
    record.adaptedWhitePointXY = raw ? d50WhiteXY : record.illuminant;
    if (raw) record.illuminant = d65WhiteXY;
  }
}

/// Older files hold an array of numbers.
std::vector<std::uint8_t> bytesOf(const Json& data) {
  // Data that is neither binary nor an array gives no bytes.
  if (data.is_binary()) return data.get_binary();
  std::vector<std::uint8_t> bytes;
  if (!data.is_array()) return bytes;
  for (const Json& number : data) bytes.push_back(static_cast<std::uint8_t>(fromJsonValue<int>(number)));
  return bytes;
}

}  // namespace

Timestamp now() {
  // Whole milliseconds since the epoch of the system clock, rounded down.
  return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()).time_since_epoch().count();
}

// The edit time is copied from the creation time, as a second call of now() could give a later
// one. The uuid has 32 hex digits for its 16 bytes.
ProcessFileContents::ProcessFileContents() : uuid(generateUuid(16)), createTime(now()), editTime(createTime) {}

Json ProcessFileContents::toJson() const {
  Json properties = {{"uuid", uuid},
                     {"createTime", createTime},
                     {"editTime", editTime},
                     {"processorProperties", processorProperties},
                     {"inputs", inputs}};
  // The unknown parts were taken from the whole envelope, so the path picks out those that lay
  // under its properties.
  unknown.restoreIn(properties, "/properties");
  return properties;
}

bool ProcessFileContents::fromJson(const Json& properties) {
  tryLoadField(properties, "uuid", uuid);
  tryLoadField(properties, "createTime", createTime);
  tryLoadField(properties, "editTime", editTime);
  // Settings that are no map are passed over, and processorProperties stays as it was.
  if (const auto settings = properties.find("processorProperties");
      settings != properties.end() && settings->is_object()) {
    processorProperties = *settings;
  }
  // True only for inputs that are there but can't be loaded. A file without the key has simply no
  // inputs to refuse.
  inputsRefused = !tryLoadField(properties, "inputs", inputs) && properties.contains("inputs");
  return true;
}

// To be called once the contents are loaded from the same envelope, since what counts as unknown
// is found by comparing it with what these contents write.
void ProcessFileContents::keepUnknownOf(const Json& envelope) {
  unknown = {};
  unknown = UnknownParts(envelope, serialize());
}

std::string ProcessFileContents::toCbor() const {
  Json envelope = serialize();
  unknown.restoreIn(envelope);
  return tonvella::toCbor(envelope);
}

void to_json(Json& json, const Thumbnail& thumbnail) {
  json = {{"systemVersion", thumbnail.systemVersion},
          {"width", thumbnail.width},
          {"height", thumbnail.height},
          {"mimeType", thumbnail.mimeType},
          {"data", Json::binary(thumbnail.data)}};
}

void from_json(const Json& json, Thumbnail& thumbnail) {
  tryLoadField(json, "systemVersion", thumbnail.systemVersion);
  tryLoadField(json, "width", thumbnail.width);
  tryLoadField(json, "height", thumbnail.height);
  tryLoadField(json, "mimeType", thumbnail.mimeType);
  try {
    // An exception from the JSON library is caught here, so that bad preview data doesn't cost the
    // input its other fields.
    if (json.contains("data")) thumbnail.data = bytesOf(json["data"]);
  } catch (const Json::exception& error) {
    printLine("Error loading thumbnail data: ", error.what());
  }
}

void to_json(Json& json, const ProcessFileInput& input) {
  json = {{"captured", input.captured},       {"created", input.created}, {"filename", input.filename},
          {"contentHash", input.contentHash}, {"format", input.format},   {"thumbnail", input.thumbnail}};
  input.unknown.restoreIn(json);
}

void from_json(const Json& json, ProcessFileInput& input) {
  const Json format = json.value("format", Json());  // the type error for an input that is no map fails the whole list
  if (json.contains("format")) printLine("loading json", toText(format));
  tryLoadField(json, "format", input.format);
  // Asks the JSON, not the loaded records, because only the JSON still shows which keys were
  // present.
  if (hasOldRecords(format)) upgradeRecords(input.format);
  printLine("Upgraded image format: ", toText(input.format.serialize()));

  tryLoadField(json, "captured", input.captured);
  tryLoadField(json, "created", input.created);
  tryLoadField(json, "filename", input.filename);
  tryLoadField(json, "contentHash", input.contentHash);
  tryLoadField(json, "thumbnail", input.thumbnail);
  // Cleared first, because Json(input) goes through to_json, which would put earlier unknown parts
  // back into the very JSON that is compared. It comes last, when all known fields are loaded.
  input.unknown = {};
  input.unknown = UnknownParts(json, Json(input));
}

Json parseSettings(std::string_view text) {
  return parseShownText(text, maxCborDepth - 2);  // a file wraps them in its envelope and its properties
}

// Gives two hex digits for each byte, without dashes or version bits.
std::string generateUuid(int count) {
  std::random_device device;
  std::vector<std::uint8_t> bytes(count);
  // The shift by 56 leaves the top eight of 64 bits, a number from 0 to 255.
  for (std::uint8_t& byte : bytes) byte = std::mt19937_64(device())() >> 56;
  return toHex(bytes);
}

// Gives 32 hex digits, or an empty string if the file can't be read to its end or the hashing
// fails. An empty file is no failure and has a hash of its own.
std::string hashFileContents(const std::filesystem::path& path) {
  const std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(), XXH3_freeState);
  std::ifstream file(path, std::ios::binary);
  if (!state || XXH3_128bits_reset(state.get()) != XXH_OK) return "";

  std::array<char, 8192> chunk{};
  while (file) {
    file.read(chunk.data(), chunk.size());
    // The last read is usually short, so gcount says how much to hash: 10000 bytes come as 8192
    // and then 1808. That second read also ends the loop.
    if (XXH3_128bits_update(state.get(), chunk.data(), file.gcount()) != XXH_OK) return "";
  }
  // The loop also stops when the file didn't open or a read failed, and a hash of only a part must
  // not pass for that of the file.
  if (!file.eof()) return "";

  XXH128_canonical_t canonical;
  // The canonical form has a fixed byte order, so the text is the same on every machine.
  XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(state.get()));
  return toHex(canonical.digest);
}

}  // namespace storage
}  // namespace tonvella
