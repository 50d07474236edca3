#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tonvella/core/image.h"
#include "tonvella/core/unknown_parts.h"

namespace tonvella {

inline constexpr const char* processFileExtension = ".tvlp";

/// By the name alone. A cloud drive's placeholder for a process file counts as one.
bool isProcessFile(const std::filesystem::path& path);

// The form in process files: unlike `ImageFormat::toJson` it has the camera, and it is read whole or not at all.
void to_json(Json& json, const ImageMetadata& metadata);
void from_json(const Json& json, ImageMetadata& metadata);
void to_json(Json& json, const ImageFormat& format);
void from_json(const Json& json, ImageFormat& format);

namespace storage {

/// Milliseconds since 1970-01-01 UTC.
using Timestamp = std::int64_t;

/// The preview inside a process file, from which thumbnails and automatic settings are made without the source.
struct Thumbnail {
  static constexpr std::int32_t currentVersion = 3;
  static constexpr const char* currentMimeType = "image/x-exr";

  std::int32_t systemVersion = 0;
  std::int32_t width = 0;  ///< of the source as it was loaded, not of the preview
  std::int32_t height = 0;
  std::string mimeType;
  std::vector<std::uint8_t> data;
};

struct ProcessFileInput {
  Timestamp captured = 0;   ///< only kept, never set
  Timestamp created = 0;    ///< the source's last-write time
  std::string filename;     ///< relative to the process file's folder
  std::string contentHash;  ///< empty if the source couldn't be read
  ImageFormat format;
  Thumbnail thumbnail;
  UnknownParts unknown;  ///< of the map that it was read from; an input that is made anew has none
};

/// The present.
Timestamp now();

/// All that a process file holds. It starts as that of a new one.
struct ProcessFileContents final : Serializable {
  ProcessFileContents();

  std::string className() const override { return "ProcessFile"; }
  Json toJson() const override;
  bool fromJson(const Json& properties) override;

  /// Keeps what the envelope that these contents were read from holds beyond them.
  void keepUnknownOf(const Json& envelope);
  /// The envelope, with what this version doesn't know of the one that was read, as CBOR. Throws `std::length_error`
  /// for contents that could not be read back.
  std::string toCbor() const;

  std::string uuid;
  Timestamp createTime;
  Timestamp editTime;
  Json processorProperties;  ///< null until there are any
  std::vector<ProcessFileInput> inputs;
  bool inputsRefused = false;  ///< they couldn't be read, so writing this back would lose them
  UnknownParts unknown;        ///< of the envelope that was read, beside and in the properties
};

void to_json(Json& json, const Thumbnail& thumbnail);
void from_json(const Json& json, Thumbnail& thumbnail);
void to_json(Json& json, const ProcessFileInput& input);
/// Brings the colour records of older files up to date, and keeps what it doesn't know of the map.
void from_json(const Json& json, ProcessFileInput& input);

/// Strict JSON, with byte strings as `parseShownText` reads them. Throws a `std::exception` for a text that isn't, or
/// that is too deep to be read back from a file.
Json parseSettings(std::string_view text);

/// That many random bytes, in hexadecimal.
std::string generateUuid(int count);

/// The file's XXH3-128 hash in hexadecimal; empty if it can't be read.
std::string hashFileContents(const std::filesystem::path& path);

}  // namespace storage
}  // namespace tonvella
