#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tonvella {

/// Throws `std::invalid_argument` for a text with a NUL in it, which the system would read as another, shorter path.
std::filesystem::path pathFromUtf8(std::string_view text);
std::string pathToUtf8(const std::filesystem::path& path);

/// The bytes of a regular file. Throws `std::filesystem::filesystem_error`.
std::string readFile(const std::filesystem::path& path);

/// Creates or replaces a file all-or-nothing: whatever happens meanwhile, the path holds the old bytes or the new.
/// A failure throws `std::filesystem::filesystem_error` and leaves nothing behind; only a kill can leave the hidden
/// ".tmp" file that the bytes were going to.
void replaceFile(const std::filesystem::path& path, std::string_view bytes);

/// The contents of a contiguous container of bytes.
template <class Bytes>
std::string_view asChars(const Bytes& bytes) {
  static_assert(sizeof(typename Bytes::value_type) == 1);
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace tonvella
