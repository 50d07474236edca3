#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

/// A folder held open for a look at many of its files, which costs no more than a system call for each and builds no
/// path: a roll may hold thousands.
class FolderReader {
 public:
  struct Entry {
    std::string name;
    bool isLink = false;
    std::uint64_t inode = 0;  ///< as the folder lists it, which tells a file replaced under the name; 0 if unknown
  };

  /// Throws `std::filesystem::filesystem_error` if the folder can't be read.
  explicit FolderReader(const std::filesystem::path& folder);
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;
  ~FolderReader();

  /// In no particular order, without "." and "..".
  std::vector<Entry> entries() const;
  /// Of the name in the folder, through symbolic links, as `stampOf` gives it.
  std::optional<FileStamp> stampOf(const std::string& name) const;

 private:
  std::filesystem::path folder;
  int descriptor = -1;
};

/// While it lives, no other save of this host's engines names or replaces a file in the folder: it makes a look at the
/// folder and a rename one step. Saves hold it for no time, so one that is held for long is some other program's, and
/// isn't waited for beyond half a second. Where the folder can't be locked, nothing is. Between hosts it means nothing.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& folder);
  FolderLock(FolderLock&&) noexcept;
  FolderLock& operator=(FolderLock&&) noexcept;
  ~FolderLock();

 private:
  int descriptor = -1;
};

/// Asked right before a file takes the place of another, once its bytes are safe on disk: what it throws stops that.
/// The locks that it answers are held until the file has its place, so that what it saw of those folders holds then.
using ReplacementCheck = std::function<std::vector<FolderLock>()>;

/// Creates or replaces a file all-or-nothing: whatever happens meanwhile, the path holds the old bytes or the new.
/// A write-protected file is refused; another keeps its permissions and, where the system allows, its owner and group.
/// A symbolic link is replaced, not followed.
///
/// A failure throws `std::filesystem::filesystem_error`, or what the check threw, and leaves nothing behind. Where the
/// file system allows, the bytes have no name until the moment before they take the path, so that even a kill leaves
/// nothing; elsewhere a kill can leave the hidden ".tmp" file that they were going to. A failure to flush the folder
/// comes after the rename, when the path holds the new bytes already, but may not after a power cut.
void replaceFile(const std::filesystem::path& path, std::string_view bytes, const ReplacementCheck& check = {});

/// Asked under the folder's lock right before a file is named there, so that what it sees still holds when the name
/// is taken, against every other save and export of this host: what it throws stops that.
using NamingCheck = std::function<void()>;

/// Likewise, but only if the file still has the stamp; without one, only if nothing has that name. Answers the new
/// stamp, or nothing if somebody else came first. A link is replaced, as above: to write where it leads, pass that.
std::optional<FileStamp> writeFileIfUnchanged(const std::filesystem::path& path, std::string_view bytes,
                                              const std::optional<FileStamp>& stamp, const NamingCheck& check = {});

/// The contents of a contiguous container of bytes.
template <class Bytes>
std::string_view asChars(const Bytes& bytes) {
  static_assert(sizeof(typename Bytes::value_type) == 1);
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace tonvella
