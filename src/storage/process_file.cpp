#include "tonvella/storage/process_file.h"

#include <algorithm>
#include <unordered_map>

#include "tonvella/storage/cbor_file.h"
#include "tonvella/storage/fs_directory.h"
#include "tonvella/storage/weak_registry.h"

namespace tonvella::storage {
namespace {

namespace fs = std::filesystem;

WeakRegistry<ProcessFile> liveFiles;

/// What the engine last read or wrote at each path: the sources that it named, with the stamp of that state. Each
/// export whose name is taken asks about every process file of its folders, and a roll may hold thousands, more than
/// stay in memory; a stat tells whether the answer still holds. Names and a stamp are all that is kept of a file.
class KnownSources {
 public:
  void note(const fs::path& path, const std::optional<FileStamp>& stamp, std::vector<std::string> sources) {
    const std::string key = pathToUtf8(path);
    const std::lock_guard lock(mutex);
    if (stamp) {
      known[key] = {*stamp, std::make_shared<const std::vector<std::string>>(std::move(sources))};
    } else {
      known.erase(key);
    }
  }

  ProcessFile::Sources find(const std::string& path, const FileStamp& stamp) const {
    const std::lock_guard lock(mutex);
    const auto entry = known.find(path);
    return entry != known.end() && entry->second.stamp == stamp ? entry->second.sources : nullptr;
  }

 private:
  struct Known {
    FileStamp stamp;
    ProcessFile::Sources sources;
  };

  mutable std::mutex mutex;
  std::unordered_map<std::string, Known> known;
};

KnownSources knownSources;

fs::path canonicalFile(const fs::path& path) { return canonicalFolder(path.parent_path()) / path.filename(); }

std::runtime_error failure(const fs::path& path, const std::string& problem) {
  return std::runtime_error("The process file " + pathToUtf8(path) + " " + problem);
}

std::vector<std::string> filenamesOf(const ProcessFileContents& contents) {
  std::vector<std::string> names(contents.inputs.size());
  std::ranges::transform(contents.inputs, names.begin(), &ProcessFileInput::filename);
  return names;
}

/// Thumbnails tell edits apart by their time, so two within a millisecond must not get the same.
Timestamp nextEditTime(Timestamp previous) {
  const Timestamp time = now();
  return previous >= time && previous < time + 1000 ? previous + 1 : time;
}

}  // namespace

std::shared_ptr<ProcessFile> ProcessFile::at(const fs::path& path) {
  const fs::path key = canonicalFile(path);
  return liveFiles.findOrMake(key, [&] { return std::make_shared<ProcessFile>(pathToUtf8(key)); });
}

void ProcessFile::retire(const fs::path& path) {
  if (const std::shared_ptr<ProcessFile> file = liveFiles.forget(canonicalFile(path))) {
    const std::lock_guard lock(file->saveLock);
    file->state = State::retired;
  }
}

ProcessFile::Sources ProcessFile::knownSourcesAt(const std::string& path, const FileStamp& stamp) {
  return knownSources.find(path, stamp);
}

ProcessFile::ProcessFile(const std::string& path) : path(pathFromUtf8(path)) {
  printLine("Loading process file at path ", path);
}

Json ProcessFile::toJson() const {
  const std::shared_lock lock(propertiesLock);
  return contents.toJson();
}

bool ProcessFile::fromJson(const Json& properties) {
  const std::lock_guard changing(saveLock);
  const std::lock_guard lock(propertiesLock);
  ++revision;
  const bool read = contents.fromJson(properties);
  contents.keepUnknownOf({{"properties", properties}});
  return read;
}

ProcessFileContents ProcessFile::snapshot() const {
  const std::shared_lock lock(propertiesLock);
  return contents;
}

bool ProcessFile::isCurrent() const {
  const std::lock_guard lock(saveLock);
  return state == State::retired || (state == State::attached && stampOf(path) == stamp);
}

void ProcessFile::load() {
  if (isCurrent()) return;  // without waiting for an edit
  const std::lock_guard editing(editLock);
  readIfChanged();
}

/// With the edit lock held.
void ProcessFile::readIfChanged() {
  if (isCurrent()) return;
  const std::lock_guard previews(inputsLock);
  const std::lock_guard reading(saveLock);
  if (state == State::retired) return;

  // The stamp comes first, so that a file that is replaced during the reading is read again next time.
  const std::optional<FileStamp> before = std::exchange(stamp, stampOf(path));
  ProcessFileContents found;
  Json envelope;
  state = read(found, envelope) ? State::attached : State::unread;
  if (state == State::unread) knownSources.note(path, stamp, {});
  if (state == State::unread && stamp == before) return;
  if (state == State::attached) found.keepUnknownOf(envelope);

  thumbnailImages.clear();
  ++revision;
  knownSources.note(path, stamp, filenamesOf(found));
  const std::lock_guard lock(propertiesLock);
  contents = std::move(found);
}

/// A link that leads out of the folder isn't followed: the file reads as unreadable, and is then never written.
std::optional<fs::path> ProcessFile::followedPath() const {
  return followInFolder(path.parent_path(), pathToUtf8(path.filename()));
}

bool ProcessFile::read(ProcessFileContents& found, Json& envelope) const {
  const std::optional<fs::path> file = followedPath();
  if (!file) printLine("The process file ", pathToUtf8(path), " leads out of its folder, and is not read");
  return file && readSerializableCbor(found, *file, &envelope) && !found.inputsRefused;
}

/// With the save lock held.
void ProcessFile::requireWritable() const {
  if (state == State::retired) throw failure(path, "has been reverted");
  if (state == State::unread) throw failure(path, stamp ? "couldn't be read, so it won't be changed" : "doesn't exist");
}

/// With the save lock held. False if another program has changed the file since it was read.
bool ProcessFile::write(const ProcessFileContents& next) {
  // Followed just before the write, which goes to the file itself: a link put in its place meanwhile is replaced.
  const std::optional<fs::path> target = followedPath();
  if (!target) throw failure(path, "leads out of its folder, so it won't be written");
  const std::optional<FileStamp> written = writeFileIfUnchanged(*target, next.toCbor(), stamp);
  if (!written) return false;
  stamp = written;
  state = State::attached;
  knownSources.note(path, stamp, filenamesOf(next));
  return true;
}

void ProcessFile::save() {
  const std::lock_guard lock(saveLock);
  requireWritable();
  if (!write(snapshot())) throw failure(path, "has been changed by another program");
}

void ProcessFile::saveTo(const fs::path& target) { target == path ? save() : replaceFile(target, snapshot().toCbor()); }

bool ProcessFile::saveAsNew(const fs::path& target, const NamingCheck& check) const {
  const ProcessFileContents saved = snapshot();
  const std::optional<FileStamp> written = writeFileIfUnchanged(target, saved.toCbor(), std::nullopt, check);
  if (written) knownSources.note(target, written, filenamesOf(saved));
  return written.has_value();
}

bool ProcessFile::remove(bool alsoInput) {
  if (const std::string input = getInputFilename(0); alsoInput && !input.empty()) {
    try {
      fs::remove(getInputPath(input));
    } catch (const std::exception&) {
      printLine("Error, unable to remove input file at path: ", pathToUtf8(path));
    }
  }
  const std::lock_guard lock(saveLock);
  if (fs::exists(fs::symlink_status(path)) && !holdsAFile(path)) {
    throw failure(path, "is no file, and is left as it is");
  }
  const bool removed = fs::remove(path);
  state = State::retired;
  knownSources.note(path, std::nullopt, {});
  return removed;
}

bool ProcessFile::standsFor(const std::string& source) const {
  const std::vector<std::string> sources = getInputFilenames();
  const std::lock_guard lock(saveLock);
  return stamp && (sources.empty() || std::ranges::find(sources, source) != sources.end());
}

std::string ProcessFile::getFilename() const {
  std::string name = pathToUtf8(path.filename());
  printLine("Getting filename for ", pathToUtf8(path), " : ", name);
  return name;
}

Timestamp ProcessFile::getCreateTime() const {
  const std::shared_lock lock(propertiesLock);
  return contents.createTime;
}

Timestamp ProcessFile::getEditTime() const {
  const std::shared_lock lock(propertiesLock);
  return contents.editTime;
}

Json ProcessFile::getProcessorProperties() const {
  const std::shared_lock lock(propertiesLock);
  return contents.processorProperties;
}

void ProcessFile::setProcessorProperties(const Json& properties, Saving saving) {
  const auto replace = [&](const Json& stored) {
    Json given = properties;
    UnknownParts::restoreShown(given, stored);
    return given;
  };
  changeSettings(replace, saving);
}

void ProcessFile::changeSettings(const std::function<Json(const Json&)>& change, Saving saving) {
  constexpr int maxAttempts = 100;
  const std::lock_guard editing(editLock);
  for (int attempt = 0; attempt < maxAttempts; ++attempt) {
    prepareEdit();
    Json changed = change(getProcessorProperties());
    const std::lock_guard storing(saveLock);
    requireWritable();  // it may have been reverted meanwhile
    if (storeProperties(std::move(changed), saving)) return;
  }
  throw failure(path, "keeps being changed by another program");
}

/// With the edit lock held.
void ProcessFile::prepareEdit() {
  std::unique_lock lock(saveLock);
  if (state == State::unsaved) return;
  lock.unlock();
  readIfChanged();
  lock.lock();
  requireWritable();
}

/// With the save lock held. False, with nothing changed, if a save finds that another program came first.
bool ProcessFile::storeProperties(Json properties, Saving saving) {
  const Timestamp editTime = nextEditTime(getEditTime());
  if (saving == Saving::now) {
    ProcessFileContents next = snapshot();
    next.processorProperties = properties;
    next.editTime = editTime;
    if (!write(next)) return false;
  }
  {
    const std::lock_guard lock(propertiesLock);
    contents.processorProperties = std::move(properties);
    contents.editTime = editTime;
  }
  ++revision;
  printLine("Emitting onChange, my path is", pathToUtf8(path), " and filename is ", getFilename(), " and editTime is ",
            editTime);
  onChange(this);
  return true;
}

}  // namespace tonvella::storage
