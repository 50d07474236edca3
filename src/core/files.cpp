#include "tonvella/core/files.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace tonvella {
namespace {

namespace fs = std::filesystem;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

#ifdef _WIN32
File openToRead(const fs::path& path) { return File(_wfopen(path.c_str(), L"rbN")); }
File createNew(const fs::path& path) { return File(_wfopen(path.c_str(), L"wbxN")); }
bool flushToDisk(std::FILE* file) { return _commit(_fileno(file)) == 0; }
#else
File openToRead(const fs::path& path) { return File(std::fopen(path.c_str(), "rbe")); }
File createNew(const fs::path& path) { return File(std::fopen(path.c_str(), "wbxe")); }
bool flushToDisk(std::FILE* file) { return fsync(fileno(file)) == 0; }
#endif

[[noreturn]] void throwLastError(const char* what, const fs::path& path) {
  throw fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

/// Not derived from the file's own name, which may be as long as a name can be.
fs::path temporaryBeside(const fs::path& path) {
  std::random_device random;
  return path.parent_path() / (".tonvella-" + std::to_string(random()) + "-" + std::to_string(random()) + ".tmp");
}

/// Best effort: some file systems have no permissions to copy.
void copyPermissions(const fs::path& from, const fs::path& to) {
  std::error_code ignored;
  const fs::file_status status = fs::status(from, ignored);
  if (fs::is_regular_file(status)) fs::permissions(to, status.permissions(), ignored);
}

/// Makes a rename outlast a power cut, where folders can be flushed. The file is whole either way.
void flushFolderOf(const fs::path& path) {
  if (const File folder = openToRead(path.has_parent_path() ? path.parent_path() : ".")) flushToDisk(folder.get());
}

}  // namespace

fs::path pathFromUtf8(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) throw std::invalid_argument("A path can't contain a NUL character");
  return std::u8string(text.begin(), text.end());
}

std::string pathToUtf8(const fs::path& path) { return std::string(asChars(path.u8string())); }

std::string readFile(const fs::path& path) {
  // Asking for the size first refuses folders, and pipes, whose opening would block.
  std::string bytes(fs::file_size(path) + 1, '\0');
  const File file = openToRead(path);
  if (!file) throwLastError("cannot open file", path);

  // The file may have been replaced since, so its end counts, not its size.
  std::size_t length = 0;
  while ((length += std::fread(bytes.data() + length, 1, bytes.size() - length, file.get())) == bytes.size()) {
    bytes.resize(2 * length);
  }
  if (std::ferror(file.get())) throwLastError("cannot read file", path);
  bytes.resize(length);
  return bytes;
}

void replaceFile(const fs::path& path, std::string_view bytes) {
  const fs::path temporary = temporaryBeside(path);
  File file = createNew(temporary);
  if (!file) throwLastError("cannot write file", path);
  try {
    copyPermissions(path, temporary);
    const bool written = (bytes.empty() || std::fwrite(bytes.data(), bytes.size(), 1, file.get()) == 1) &&
                         std::fflush(file.get()) == 0 && flushToDisk(file.get()) && std::fclose(file.release()) == 0;
    if (!written) throwLastError("cannot write file", path);
    fs::rename(temporary, path);
  } catch (...) {
    file.reset();
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw;
  }
  flushFolderOf(path);
}

}  // namespace tonvella
