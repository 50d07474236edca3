#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "tonvella/core/serializable.h"

namespace tonvella {

/// Decoding, copying and printing a document all recurse, so its depth has to be limited where it comes in.
inline constexpr int maxCborDepth = 128;

/// Exactly one CBOR item, without tags. Throws a `std::exception` for anything else, or if it is nested too deeply.
Json parseCbor(std::string_view bytes);

/// The object's envelope as CBOR.
std::string toCbor(const Serializable& object);

/// Never throws. False, with the object as it was, if the file is missing, damaged or refused by `deserialize`. The
/// envelope, if it is asked for, is what a file that could be decoded holds.
bool readSerializableCbor(Serializable& object, const std::filesystem::path& path, Json* envelope = nullptr);

/// All-or-nothing. Throws `std::filesystem::filesystem_error`.
void writeSerializableCbor(const Serializable& object, const std::filesystem::path& path);

}  // namespace tonvella
