#include "tonvella/core/files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "file_calls.h"

namespace tonvella {
namespace {

namespace fs = std::filesystem;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

int asSystemCall(const std::error_code& error) {
  if (!error) return 0;
  errno = error.default_error_condition().value();
  return -1;
}

int renameFile(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  return asSystemCall(error);
}

#ifdef _WIN32
int linkFile(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::create_hard_link(from, to, error);
  return asSystemCall(error);
}
File openToRead(const fs::path& path) { return File(_wfopen(path.c_str(), L"rbN")); }
int createUnnamedFile(const fs::path& /*folder*/) {
  errno = ENOTSUP;
  return -1;
}
int createNewFile(const fs::path& path) {
  return _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
std::int64_t writeFile(int file, const char* bytes, std::size_t count) {
  return _write(file, bytes, static_cast<unsigned>(std::min<std::size_t>(count, 1 << 30)));
}
int descriptorOf(std::FILE* file) { return _fileno(file); }
bool mayWrite(const fs::path& path) { return _waccess(path.c_str(), 2) == 0; }
/// A file that may be written is one that isn't read-only, which is all that Windows would copy.
void copyOwnership(const fs::path& /*from*/, int /*to*/) {}
constexpr detail::FileCalls systemCalls{createUnnamedFile, createNewFile, writeFile, _commit, _close,
                                        linkFile,          renameFile};
#else
/// Following a link is how a file without a name gets one, through its entry in /proc.
int linkFile(const fs::path& from, const fs::path& to) {
  return linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW);
}
File openToRead(const fs::path& path) { return File(std::fopen(path.c_str(), "rbe")); }
/// Only where the file can be given its name later, through /proc.
int createUnnamedFile(const fs::path& folder) {
#ifdef O_TMPFILE
  static const bool canBeNamed = access("/proc/self/fd", X_OK) == 0;
  if (canBeNamed) return ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
#endif
  errno = ENOTSUP;
  return -1;
}
int createNewFile(const fs::path& path) { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }
std::int64_t writeFile(int file, const char* bytes, std::size_t count) { return ::write(file, bytes, count); }
int descriptorOf(std::FILE* file) { return fileno(file); }
bool mayWrite(const fs::path& path) { return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0; }
/// Also true where the file system has no locks.
bool tryLock(int folder) { return flock(folder, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK; }

/// The permissions of a file that is replaced, and its owner and group where the system allows: only the superuser may
/// give a file away, but anybody may give it one of their own groups. Some file systems have none of these. A link
/// lends nothing, since it is replaced, not followed.
void copyOwnership(const fs::path& from, int to) {
  struct stat status {};
  if (lstat(from.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return;
  std::ignore = fchmod(to, status.st_mode & 07777);
  if (fchown(to, status.st_uid, status.st_gid) == 0) return;
  std::ignore = fchown(to, static_cast<uid_t>(-1), status.st_gid);
}
constexpr detail::FileCalls systemCalls{createUnnamedFile, createNewFile, writeFile, fsync, close,
                                        linkFile,          renameFile};
#endif

detail::FileCalls& calls() { return detail::fileCalls(); }

[[noreturn]] void throwLastError(const char* what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

/// Closes what a failed save leaves open.
class Descriptor {
 public:
  explicit Descriptor(int file) : file(file) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (file >= 0) calls().close(file);
  }

  int get() const { return file; }
  bool close() { return calls().close(std::exchange(file, -1)) == 0; }

 private:
  int file;
};

bool writeAll(int file, std::string_view bytes) {
  while (!bytes.empty()) {
    const std::int64_t written = calls().write(file, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      if (written == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

/// Not derived from the file's own name, which may be as long as a name can be.
fs::path temporaryBeside(const fs::path& path) {
  std::random_device random;
  return path.parent_path() / (".tonvella-" + std::to_string(random()) + "-" + std::to_string(random()) + ".tmp");
}

fs::path folderOf(const fs::path& path) { return path.has_parent_path() ? path.parent_path() : "."; }

/// A rename asks only for the folder's leave, and the superuser needs nobody's.
void requireWritable(const fs::path& path) {
  using enum fs::perms;
  std::error_code ignored;
  const fs::file_status old = fs::symlink_status(path, ignored);
  if (!fs::is_regular_file(old)) return;
  if ((old.permissions() & (owner_write | group_write | others_write)) != none && mayWrite(path)) return;
  throw fs::filesystem_error("cannot write file", path, std::make_error_code(std::errc::permission_denied));
}

void discard(const fs::path& temporary) {
  std::error_code ignored;
  fs::remove(temporary, ignored);
}

/// The new bytes, safe on disk and fit to take the place of the file. Where the file system allows, they have no name
/// until they are about to take it, so that a kill meanwhile leaves nothing behind; elsewhere they are written to a
/// hidden file beside it. Whatever has been named and not renamed goes with the object.
class Successor {
 public:
  explicit Successor(const fs::path& path) : path(path), file(create()) { copyOwnership(path, file.get()); }
  Successor(const Successor&) = delete;
  Successor& operator=(const Successor&) = delete;
  ~Successor() {
    if (temporary) discard(*temporary);
  }

  void write(std::string_view bytes) {
    if (!writeAll(file.get(), bytes) || calls().flushToDisk(file.get()) != 0) throwLastError("cannot write file", path);
  }

  /// The hidden name beside the file, from which it is renamed into place.
  const fs::path& name() {
    if (!temporary) {
      const fs::path unnamed = "/proc/self/fd/" + std::to_string(file.get());
      fs::path chosen = temporaryBeside(path);
      if (calls().link(unnamed, chosen) != 0) throwLastError("cannot write file", path);
      temporary = std::move(chosen);
    }
    if (file.get() >= 0 && !file.close()) throwLastError("cannot write file", path);
    return *temporary;
  }

 private:
  int create() {
    requireWritable(path);
    if (const int unnamed = calls().createUnnamed(folderOf(path)); unnamed >= 0) return unnamed;
    temporary = temporaryBeside(path);
    const int named = calls().createNew(*temporary);
    if (named >= 0) return named;
    temporary.reset();  // whatever has that name is somebody else's
    throwLastError("cannot write file", path);
  }

  const fs::path path;
  std::optional<fs::path> temporary;
  Descriptor file;
};

void renameOver(const fs::path& from, const fs::path& to) {
  if (calls().rename(from, to) != 0) throwLastError("cannot write file", to);
}

/// Making a link is the one way to take a name only if it is free. A memory card has none, and gets a look and a
/// rename.
bool renameIfFree(const fs::path& from, const fs::path& to) {
  if (calls().link(from, to) == 0) {
    discard(from);
    return true;
  }
  if (fs::exists(fs::symlink_status(to))) return false;
  renameOver(from, to);
  return true;
}

bool renameIfUnchanged(Successor& successor, const fs::path& to, const FileStamp& stamp) {
  if (stampOf(to) != stamp) return false;
  renameOver(successor.name(), to);
  return true;
}

File openFolderOf(const fs::path& path) { return openToRead(folderOf(path)); }

/// Makes a rename outlast a power cut. Where folders can't be opened or flushed, that is the system's affair; where the
/// flush fails, the file is whole, but whether it has the new bytes after a power cut is not known, and so the save
/// has failed.
void flushFolderOf(const fs::path& path) {
  const File folder = openFolderOf(path);
  if (!folder || calls().flushToDisk(descriptorOf(folder.get())) == 0) return;
  if (errno != EINVAL && errno != ENOTSUP && errno != ENOSYS) throwLastError("cannot write file", path);
}

}  // namespace

#ifdef _WIN32
FolderLock::FolderLock(const fs::path& /*folder*/) {}
#else
FolderLock::FolderLock(const fs::path& folder)
    : descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  constexpr auto pause = std::chrono::microseconds(100);
  for (auto waited = pause; descriptor >= 0 && !tryLock(descriptor) && waited < std::chrono::milliseconds(500);
       waited += pause) {
    std::this_thread::sleep_for(pause);
  }
}
#endif

FolderLock::FolderLock(FolderLock&& other) noexcept : descriptor(std::exchange(other.descriptor, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  std::swap(descriptor, other.descriptor);
  return *this;
}

FolderLock::~FolderLock() {
#ifndef _WIN32
  if (descriptor >= 0) ::close(descriptor);  // which lets go of the lock
#endif
}

detail::FileCalls& detail::fileCalls() {
  static FileCalls inUse = systemCalls;
  return inUse;
}

fs::path pathFromUtf8(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) throw std::invalid_argument("A path can't contain a NUL character");
  return std::u8string(text.begin(), text.end());
}

std::string pathToUtf8(const fs::path& path) { return std::string(asChars(path.u8string())); }

std::string anchoredPath(const std::string& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(std::u8string(path.begin(), path.end()), error);
  return error ? path : pathToUtf8(absolute);
}

std::string readFile(const fs::path& path, std::uintmax_t maxSize) {
  const auto refuse = [&] {
    throw fs::filesystem_error("file is larger than " + std::to_string(maxSize) + " bytes", path,
                               std::make_error_code(std::errc::file_too_large));
  };
  // Asking for the size first refuses folders, and pipes, whose opening would block.
  const std::uintmax_t size = fs::file_size(path);
  if (size > maxSize) refuse();
  std::string bytes(size + 1, '\0');
  const File file = openToRead(path);
  if (!file) throwLastError("cannot open file", path);

  // The file may have been replaced since, or be growing, so its end counts, not its size.
  std::size_t length = 0;
  while ((length += std::fread(bytes.data() + length, 1, bytes.size() - length, file.get())) == bytes.size()) {
    if (length > maxSize) refuse();
    bytes.resize(2 * length);
  }
  if (std::ferror(file.get())) throwLastError("cannot read file", path);
  if (length > maxSize) refuse();
  bytes.resize(length);
  return bytes;
}

#ifdef _WIN32
std::optional<FileStamp> stampOf(const fs::path& path) {
  std::error_code error;
  const fs::directory_entry entry(path, error);
  if (!entry.exists(error)) return {};
  return FileStamp{.size = entry.file_size(error),
                   .written = static_cast<std::uint64_t>(entry.last_write_time(error).time_since_epoch().count())};
}

FolderReader::FolderReader(const fs::path& folder) : folder(folder) {
  if (!fs::is_directory(folder)) {
    throw fs::filesystem_error("cannot read folder", folder, std::make_error_code(std::errc::not_a_directory));
  }
}
FolderReader::~FolderReader() = default;

std::vector<FolderReader::Entry> FolderReader::entries() const {
  std::vector<Entry> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    found.push_back({pathToUtf8(entry.path().filename()), entry.is_symlink()});
  }
  return found;
}

std::optional<FileStamp> FolderReader::stampOf(const std::string& name) const {
  return tonvella::stampOf(folder / pathFromUtf8(name));
}
#else
namespace {

std::optional<FileStamp> stampFrom(int answer, const struct stat& status) {
  if (answer != 0) return {};
  const auto nanoseconds = [](const timespec& time) {
    return time.tv_sec * std::uint64_t{1'000'000'000} + time.tv_nsec;
  };
  return FileStamp{status.st_dev, status.st_ino, static_cast<std::uint64_t>(status.st_size),
                   nanoseconds(status.st_mtim), nanoseconds(status.st_ctim)};
}

}  // namespace

std::optional<FileStamp> stampOf(const fs::path& path) {
  struct stat status {};
  return stampFrom(stat(path.c_str(), &status), status);
}

FolderReader::FolderReader(const fs::path& folder)
    : folder(folder), descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (descriptor < 0) throwLastError("cannot read folder", folder);
}

FolderReader::~FolderReader() { ::close(descriptor); }

std::vector<FolderReader::Entry> FolderReader::entries() const {
  // A stream of its own, so that the descriptor stays for the stamps.
  const int copy = ::dup(descriptor);
  DIR* const stream = copy < 0 ? nullptr : fdopendir(copy);
  if (!stream) {
    if (copy >= 0) ::close(copy);
    throwLastError("cannot read folder", folder);
  }
  rewinddir(stream);
  std::vector<Entry> found;
  errno = 0;
  while (const dirent* entry = readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isLink = entry->d_type == DT_LNK;
    if (entry->d_type == DT_UNKNOWN) {  // some file systems don't say
      struct stat status {};
      isLink = fstatat(descriptor, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
    }
    found.push_back({std::string(name), isLink, entry->d_ino});
  }
  const int failure = errno;
  closedir(stream);
  if (failure != 0) {
    errno = failure;
    throwLastError("cannot read folder", folder);
  }
  return found;
}

std::optional<FileStamp> FolderReader::stampOf(const std::string& name) const {
  struct stat status {};
  return stampFrom(fstatat(descriptor, name.c_str(), &status, 0), status);
}
#endif

void replaceFile(const fs::path& path, std::string_view bytes, const ReplacementCheck& check) {
  Successor successor(path);
  successor.write(bytes);
  std::vector<FolderLock> held = check ? check() : std::vector<FolderLock>();
  renameOver(successor.name(), path);
  held.clear();
  flushFolderOf(path);
}

std::optional<FileStamp> writeFileIfUnchanged(const fs::path& path, std::string_view bytes,
                                              const std::optional<FileStamp>& stamp, const NamingCheck& check) {
  Successor successor(path);
  successor.write(bytes);

  // The look comes only now, as flushing takes long enough for another program to write.
  std::optional<FolderLock> lock(folderOf(path));
  if (check) check();
  if (!(stamp ? renameIfUnchanged(successor, path, *stamp) : renameIfFree(successor.name(), path))) return {};
  const FileStamp written = stampOf(path).value_or(FileStamp());
  lock.reset();
  flushFolderOf(path);
  return written;
}

}  // namespace tonvella
