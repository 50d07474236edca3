#pragma once

// Inside the core layer, and for its tests: no other layer includes this.

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace tonvella::detail {

/// The system calls through which a file is saved. Each answers as POSIX does, −1 with `errno` for a failure, so that a
/// test can put a failing one in the place of each in turn, as SQLite's tests do with its commits.
struct FileCalls {
  /// A new file without a name, in the folder, open for writing: its descriptor. Not every system or file system has
  /// them.
  int (*createUnnamed)(const std::filesystem::path& folder);
  /// A new file, which must not exist yet, open for writing: its descriptor.
  int (*createNew)(const std::filesystem::path& path);
  /// How many bytes were written: possibly fewer than were given.
  std::int64_t (*write)(int file, const char* bytes, std::size_t count);
  /// Of a file or a folder, until its data is on the disk.
  int (*flushToDisk)(int file);
  int (*close)(int file);
  /// A second name for a file; a link to it, and so an unnamed file's entry in /proc, is followed.
  int (*link)(const std::filesystem::path& from, const std::filesystem::path& to);
  int (*rename)(const std::filesystem::path& from, const std::filesystem::path& to);
};

/// The calls in use; the system's unless a test has replaced them, while no file was being saved.
FileCalls& fileCalls();

}  // namespace tonvella::detail
