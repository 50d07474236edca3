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
/// A process file holds a few hundred maps, arrays and strings, and is mostly its preview: under 4 MB however grainy
/// the picture. Decoded, each of those costs about a hundred bytes for as long as the file is open, and more while it
/// is read, so a document far larger than the engine writes is refused before it is decoded. A number costs sixteen,
/// and older files hold their preview, of up to a megabyte, as one number for each byte.
inline constexpr std::size_t maxCborContainers = 20'000;
inline constexpr std::size_t maxCborItems = 1 << 20;
inline constexpr std::uintmax_t maxCborFileSize = 16 << 20;

/// Exactly one CBOR item, without tags. Throws a `std::exception` for anything else, or if it is nested too deeply,
/// and `std::length_error` if it holds more than `maxCborItems`, or more maps, arrays and strings than
/// `maxCborContainers`.
Json parseCbor(std::string_view bytes);

/// An envelope as CBOR. Throws `std::length_error` for one that `readSerializableCbor` would refuse.
std::string toCbor(const Json& envelope);
/// The object's envelope as CBOR, likewise.
std::string toCbor(const Serializable& object);

/// Never throws. False, with the object as it was, if the file is missing, damaged, larger than `maxCborFileSize` or
/// refused by `deserialize`. The envelope, if it is asked for, is what a file that could be decoded holds.
bool readSerializableCbor(Serializable& object, const std::filesystem::path& path, Json* envelope = nullptr);

/// All-or-nothing. Throws `std::filesystem::filesystem_error`.
void writeSerializableCbor(const Serializable& object, const std::filesystem::path& path);

}  // namespace tonvella
