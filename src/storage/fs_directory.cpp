/*
 * Lists a folder's files, tells when entries come or go, and keeps names given as text from
 * leading out of a folder. FSDirectory opens its folder, then starts a watcher whose listener ends
 * in onChange. A refresh gathers its listing aside and swaps it in under entriesMutex, which
 * getEntries takes too, so other threads can read meanwhile. The name checks build on each other:
 * pathInFolder asks followInFolder, which begins with staysInFolder.
 */
#include "tonvella/storage/fs_directory.h"

#include <algorithm>

#include "folder_watcher.h"
#include "tonvella/core/diagnostics.h"
#include "tonvella/core/files.h"

namespace tonvella::storage {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
/// Without the prefix, Windows refuses a folder that leaves no room for an 8.3 name within 260 characters.
fs::path nativePath(fs::path path) {
  constexpr std::wstring_view prefix = LR"(\\?\)";
  const std::wstring& text = path.make_preferred().native();
  // The prefix turns off Windows' own path parsing, so it only goes on an absolute path whose
  // slashes are already backslashes.
  const bool needsPrefix = path.is_absolute() && text.size() >= 248 && !text.starts_with(prefix);
  return needsPrefix ? fs::path(std::wstring(prefix) + text) : path;
}
auto toSystemTime(fs::file_time_type time) { return std::chrono::clock_cast<std::chrono::system_clock>(time); }
#else
fs::path nativePath(fs::path path) { return path; }
auto toSystemTime(fs::file_time_type time) { return std::chrono::file_clock::to_sys(time); }
#endif

fs::path openFolder(const std::string& folder) {
  printLine("FSDirectory: Path is: ", folder, " -> ", folder);
  const fs::path given = nativePath(pathFromUtf8(folder));
  if (!fs::is_directory(given)) fs::create_directory(given);
  return nativePath(canonicalFolder(given));
}

void addEntry(const fs::directory_entry& entry, BaseFSDirectory::Entries& entries) {
  try {
    if (entry.exists()) {
      entries.push_back(std::make_shared<FSEntry>(entry));
    } else {
      printLine("Warning: File does not exist: ", pathToUtf8(entry.path()));
    }
  } catch (const std::exception& error) {
    printLine("Warning: Got error making FSEntry for file ", pathToUtf8(entry.path()), ": ", error.what());
  }
}

/// Of two paths without links in them: whether the first is the folder or lies beneath it.
bool isWithin(const fs::path& path, const fs::path& folder) {
  // Whole parts are compared, so "/a/bc" isn't within "/a/b"; a path shorter than the folder runs
  // out first and fails.
  return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first == folder.end();
}

}  // namespace

fs::path stripCloudPlaceholder(const fs::path& path) {
  return path.extension() == ".icloud" ? fs::path(path).replace_extension() : path;
}

bool staysInFolder(const std::string& name) {
  // System calls end a name at a null character, so the name opened would differ from the one
  // checked.
  if (name.find('\0') != std::string::npos) return false;
  const fs::path path = pathFromUtf8(name);
  return !path.has_root_path() && std::find(path.begin(), path.end(), "..") == path.end();
}

std::optional<fs::path> followInFolder(const fs::path& folder, const std::string& name) {
  if (!staysInFolder(name)) return {};
  const fs::path root = canonicalFolder(folder);
  const fs::path parts = pathFromUtf8(name);
  // Each link is replaced by where it leads, so what has been reached holds no link, and each new part can be
  // looked at on its own.
  fs::path reached = root;
  for (auto part = parts.begin(); part != parts.end(); ++part) {
    reached /= *part;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(reached, error);
    // Nothing lies beneath a missing part, so the rest is appended unexamined, which lets a caller
    // name a file yet to be made.
    if (!fs::exists(status)) {
      while (++part != parts.end()) reached /= *part;
      return reached;
    }
    if (!fs::is_symlink(status)) continue;
    // With the root "/r" and "/r/a" linking to "/r/b", the name "a/c" goes on as "/r/b/c"; a link
    // to "/x", or a dangling one, gives nothing.
    reached = fs::canonical(reached, error);
    if (error || !isWithin(reached, root)) return {};
  }
  return reached;
}

fs::path pathInFolder(const fs::path& folder, const std::string& name) {
  if (!followInFolder(folder, name)) throw std::invalid_argument("The name leads out of its folder: " + name);
  return folder / pathFromUtf8(name);
}

bool holdsAFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(fs::status(path, error));
}

fs::path canonicalFolder(const fs::path& folder) {
  const fs::path absolute = fs::absolute(folder / ".");
  std::error_code error;
  const fs::path resolved = fs::canonical(absolute, error);
  // A folder that can't be resolved keeps its links: "/a/b/." normalises to "/a/b/", whose parent
  // is "/a/b".
  return error ? absolute.lexically_normal().parent_path() : resolved;
}

std::chrono::milliseconds lastWriteTime(const fs::path& path) {
  // 1999 ms becomes 1000 ms; before 1970 floor still rounds down, where a cast would round up.
  return std::chrono::floor<std::chrono::seconds>(toSystemTime(fs::last_write_time(path))).time_since_epoch();
}

BaseFSDirectory::Entries BaseFSDirectory::getEntries() const {
  const std::lock_guard lock(entriesMutex);
  return entries;
}

void BaseFSDirectory::setEntries(Entries listed) {
  const std::lock_guard lock(entriesMutex);
  entries = std::move(listed);
}

FSDirectory::FSDirectory(const std::string& folder) : path(openFolder(folder)) {
  // Started once the path is set, since the listener runs on the watcher's thread, perhaps before
  // this constructor returns.
  watcher = std::make_unique<FolderWatcher>(path, [this](FileAction action) { handleFileAction(action); });
}

FSDirectory::~FSDirectory() = default;

void FSDirectory::refresh() {
  Entries listed;
  // A listing that fails midway still replaces the old entries with those gathered so far.
  try {
    for (const auto& entry : fs::directory_iterator(path, fs::directory_options::skip_permission_denied)) {
      addEntry(entry, listed);
    }
  } catch (const std::exception& error) {
    printLine("Warning: Got error listing directory ", pathToUtf8(path), ": ", error.what());
  }
  setEntries(std::move(listed));
}

void FSDirectory::handleFileAction(FileAction action) {
  switch (action) {
    case FileAction::added:
    case FileAction::deleted:
    case FileAction::moved: return onChange();
    case FileAction::modified: return;
  }
  printLine("Should never happen!");
}

}  // namespace tonvella::storage
