#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "tonvella/core/serializable.h"

namespace tonvella {

/// Decoding, copying and printing a document all recurse, so its depth has to be limited where it comes in.
inline constexpr int maxCborDepth = 128;
/// A process file holds a few hundred items, its preview being one, and is mostly that preview: under 4 MB however
/// grainy the picture. Each item decoded costs about a hundred bytes of memory, for as long as the file is open, and
/// more while it is read; so a document far larger than the engine writes is refused before it is decoded.
inline constexpr std::size_t maxCborItems = 20'000;
inline constexpr std::uintmax_t maxCborFileSize = 16 << 20;

/// Exactly one CBOR item, without tags. Throws a `std::exception` for anything else, or if it is nested too deeply or
/// holds more than `maxCborItems`.
Json parseCbor(std::string_view bytes);

/// The object's envelope as CBOR. Throws `std::length_error` for one that `readSerializableCbor` would refuse.
std::string toCbor(const Serializable& object);

/// Never throws. False, with the object as it was, if the file is missing, damaged, larger than `maxCborFileSize` or
/// refused by `deserialize`. The envelope, if it is asked for, is what a file that could be decoded holds.
bool readSerializableCbor(Serializable& object, const std::filesystem::path& path, Json* envelope = nullptr);

/// All-or-nothing. Throws `std::filesystem::filesystem_error`.
void writeSerializableCbor(const Serializable& object, const std::filesystem::path& path);

}  // namespace tonvella
