#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tonvella {

/// Throws `std::invalid_argument` for a text with a NUL in it, which the system would read as another, shorter path.
std::filesystem::path pathFromUtf8(std::string_view text);
std::string pathToUtf8(const std::filesystem::path& path);

/// For work that is done later: the path, spelt so that a change of the working folder leaves its meaning alone. An
/// empty one stays empty.
std::string anchoredPath(const std::string& path);

/// The bytes of a regular file. Throws `std::filesystem::filesystem_error`, also for one of more than `maxSize` bytes.
std::string readFile(const std::filesystem::path& path, std::uintmax_t maxSize = UINTMAX_MAX);

/// Tells one state of a file from any other, whoever wrote it: which file it is, its size and its times.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::uint64_t written = 0;
  std::uint64_t changed = 0;  ///< moves even where a restored backup brings its own time of writing

  bool operator==(const FileStamp&) const = default;
};

/// Through symbolic links. Nothing if there is no file to be found.
std::optional<FileStamp> stampOf(const std::filesystem::path& path);

/// Asked right before a file takes the place of another, once its bytes are safe on disk: what it throws stops that.
using ReplacementCheck = std::function<void()>;

/// Creates or replaces a file all-or-nothing: whatever happens meanwhile, the path holds the old bytes or the new.
/// A write-protected file is refused; another keeps its permissions and, where the system allows, its owner and group.
/// A symbolic link is replaced, not followed.
///
/// A failure throws `std::filesystem::filesystem_error`, or what the check threw, and leaves nothing behind. Where the
/// file system allows, the bytes have no name until the moment before they take the path, so that even a kill leaves
/// nothing; elsewhere a kill can leave the hidden ".tmp" file that they were going to. A failure to flush the folder
/// comes after the rename, when the path holds the new bytes already, but may not after a power cut.
void replaceFile(const std::filesystem::path& path, std::string_view bytes, const ReplacementCheck& check = {});

/// Likewise, but only if the file still has the stamp; without one, only if nothing has that name. Answers the new
/// stamp, or nothing if somebody else came first. A link is replaced, as above: to write where it leads, pass that.
std::optional<FileStamp> writeFileIfUnchanged(const std::filesystem::path& path, std::string_view bytes,
                                              const std::optional<FileStamp>& stamp);

/// The contents of a contiguous container of bytes.
template <class Bytes>
std::string_view asChars(const Bytes& bytes) {
  static_assert(sizeof(typename Bytes::value_type) == 1);
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace tonvella
