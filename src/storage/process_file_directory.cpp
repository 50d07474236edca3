#include "tonvella/storage/process_file_directory.h"

#include <algorithm>
#include <iomanip>

#include "tonvella/core/files.h"
#include "tonvella/core/scope_exit.h"
#include "tonvella/imageio/file_types.h"
#include "tonvella/pipeline/image_processor.h"
#include "tonvella/storage/io_queue.h"

namespace tonvella::storage {
namespace {

/// What a creation's source was when it was read is no longer there.
struct SourceReplaced {};
/// A source that changes again each time it is read is being written, and its process file waits for another time.
constexpr int creationAttempts = 3;

namespace fs = std::filesystem;

WeakRegistry<ProcessFileDirectory> openDirectories;

bool namesProcessFile(const std::string& name) { return isProcessFile(pathFromUtf8(name)); }

/// As the listing spells it: "./a.tvlp" is "a.tvlp". A ".." isn't cancelled, but left to be refused.
std::string listedName(const std::string& name) {
  const fs::path path = pathFromUtf8(name);
  return staysInFolder(name) ? pathToUtf8(path.lexically_normal()) : name;
}

std::string stemOf(const std::string& name) { return pathToUtf8(pathFromUtf8(name).stem()); }

Json withProcess(const std::string& processClass) { return {{"process", {{"class", processClass}}}}; }

/// Not while anything has the name, a link that leads out of the folder too.
bool isFree(const BaseFSDirectory& folder, const std::string& name) {
  try {
    return !fs::exists(fs::symlink_status(folder.resolvePath(name)));
  } catch (const std::invalid_argument&) {
    return false;
  }
}

/// A folder, a pipe and such, which no creation made, whatever its name. A name that leads out is for the look-up to
/// refuse.
bool isNoFile(const BaseFSDirectory& folder, const std::string& name) {
  try {
    const fs::path path = folder.resolvePath(name);
    return fs::exists(fs::symlink_status(path)) && !holdsAFile(path);
  } catch (const std::invalid_argument&) {
    return false;
  }
}

/// Through a link that leads out, or one that leads nowhere.
bool leadsOut(const BaseFSDirectory& folder, const std::string& name) {
  try {
    folder.resolvePath(name);
    return false;
  } catch (const std::invalid_argument&) {
    return true;
  }
}

}  // namespace

/// While it lives, no new process file gets its name, although there may be no file of that name on disk.
class ProcessFileDirectory::NameReservation {
 public:
  /// The name is chosen under the lock.
  NameReservation(ProcessFileDirectory& directory, const std::function<std::string()>& choose) : directory(directory) {
    const std::lock_guard lock(directory.listingMutex);
    entry = directory.reservedNames.insert(choose());
  }
  NameReservation(const NameReservation&) = delete;
  NameReservation& operator=(const NameReservation&) = delete;
  ~NameReservation() {
    const std::lock_guard lock(directory.listingMutex);
    directory.reservedNames.erase(entry);
  }

  std::string name() const { return *entry; }

 private:
  ProcessFileDirectory& directory;
  std::multiset<std::string>::const_iterator entry;
};

DirectoryEntry entryFor(const ProcessFile& file) {
  return {file.getCreateTime(), file.getEditTime(), file.getFilename(), file.getInputFilename(0)};
}

std::shared_ptr<ProcessFileDirectory> ProcessFileDirectory::open(const std::string& path, std::size_t capacity) {
  // An open folder costs no second folder object, and so no second watch. A missing one has no key to find it by
  // until it is made.
  if (auto directory = openDirectories.find(canonicalFolder(pathFromUtf8(path)))) return directory;
  return forDirectory(std::make_shared<FSDirectory>(path), capacity);
}

std::shared_ptr<ProcessFileDirectory> ProcessFileDirectory::forDirectory(
    const std::shared_ptr<BaseFSDirectory>& fsDirectory, std::size_t capacity) {
  return openDirectories.findOrMake(canonicalFolder(fsDirectory->getPath()), [&] {
    return std::shared_ptr<ProcessFileDirectory>(new ProcessFileDirectory(fsDirectory, capacity));
  });
}

std::shared_ptr<ProcessFile> ProcessFileDirectory::getProcessFileAtPath(const std::string& path) {
  const fs::path filePath = pathFromUtf8(path);
  if (const auto directory = openDirectories.find(canonicalFolder(filePath.parent_path()))) {
    printLine("Using cached ProcessFile from directory ", pathToUtf8(filePath.parent_path()));
    return directory->getProcessFile(pathToUtf8(filePath.filename()));
  }
  printLine("Cache miss for directory ", pathToUtf8(filePath.parent_path()));
  std::shared_ptr<ProcessFile> file = ProcessFile::at(filePath);
  file->load();
  return file;
}

std::shared_ptr<ProcessFile> ProcessFileDirectory::getProcessFile(const std::string& name) {
  const std::string listed = listedName(name);
  if (namesProcessFile(listed)) return loadedProcessFile(listed);
  if (auto file = loadedProcessFile(processFileFor(listed)); file->standsFor(listed)) return file;
  reload();  // another program has deleted, renamed or replaced it
  return loadedProcessFile(processFileFor(listed));
}

std::shared_ptr<ProcessFile> ProcessFileDirectory::loadedProcessFile(const std::string& name) {
  std::shared_ptr<ProcessFile> file = cachedProcessFile(name);
  file->load();
  return file;
}

std::string ProcessFileDirectory::processFileFor(const std::string& source) {
  for (;;) {
    std::unique_lock lock(listingMutex);
    if (const std::optional<std::string> name = listing.processFileFor(source)) return *name;
    const auto planned = std::ranges::find(creations, source, &Creation::source);
    const bool isOurs = planned == creations.end();
    const std::shared_future<void> done = isOurs ? planCreation(source, withProcess("process.Digital")) : planned->done;
    lock.unlock();
    isOurs ? done.get() : done.wait();  // another's failure needn't be ours
  }
}

/// With the listing's lock held.
std::shared_future<void> ProcessFileDirectory::planCreation(const std::string& source, const Json& settings) {
  const auto entry = creations.insert(creations.end(), {source, {}});
  const auto create = [this, entry, source, settings] {
    const ScopeExit finished([&] {
      const std::lock_guard lock(listingMutex);
      creations.erase(entry);
    });
    makeProcessFileForSourceFile(source, settings, true, nullptr);
  };
  return entry->done = std::async(std::launch::deferred, create);
}

/// The cache only keeps files alive; which object stands for a file is for `ProcessFile::at` alone to say.
std::shared_ptr<ProcessFile> ProcessFileDirectory::cachedProcessFile(const std::string& name) {
  const fs::path path = fsDirectory->resolvePath(name);
  const std::lock_guard lock(cacheMutex);
  std::shared_ptr<ProcessFile> file = ProcessFile::at(path);
  const bool hit = cache.contains(name) && cache.get(name) == file;
  printLine("getProcessFile: cache ", hit ? "hit" : "miss", " for ", name);
  if (!hit) cache.put(name, file);

  // Once for each object, which may leave the cache and come back while another holder keeps it. The connection goes
  // with the file, or with the directory, whichever goes first.
  if (listenedTo.remember(path, file)) {
    const auto slot = [directory = this](ProcessFile* changed) { directory->onProcessFileChanged(changed); };
    file->onChange.connect(Signal<ProcessFile*>::slot_type(slot).track_foreign(weak_from_this()));
  }
  return file;
}

void ProcessFileDirectory::dropProcessFile(const std::string& name) {
  ProcessFile::retire(fsDirectory->resolvePath(name));
  const std::lock_guard lock(cacheMutex);
  cache.remove(name);
}

void ProcessFileDirectory::onProcessFileChanged(ProcessFile* file) {
  const std::string name = file->getFilename();
  printLine("Got change event for prcocess file: ", name);
  changeListing([name, time = file->getEditTime()](Listing& rows) { rows.processFileEdited(name, time); });
  onChange();
}

/// With the listing's lock held.
std::string ProcessFileDirectory::makeProcessFileName(const std::string& sourceName) const {
  const std::string stem = stemOf(sourceName);
  for (std::uint64_t counter = 1;; ++counter) {
    std::string name = (counter == 1 ? stem : stem + "-" + std::to_string(counter)) + processFileExtension;
    if (!reservedNames.contains(name) && isFree(*fsDirectory, name)) return name;
  }
}

std::string ProcessFileDirectory::makeProcessFileWithAutoSettings(const std::string& sourceName,
                                                                  const std::string& processClass,
                                                                  const ImageFormat* formatOverride) {
  return makeProcessFileForSourceFile(sourceName, withProcess(processClass), true, formatOverride);
}

std::string ProcessFileDirectory::makeProcessFileForSourceFile(const std::string& sourceName, const Json& settings,
                                                               bool autoAdjust, const ImageFormat* formatOverride) {
  const std::string source = listedName(sourceName);
  const fs::path sourcePath = fsDirectory->resolvePath(source);
  if (!fs::is_regular_file(sourcePath)) throw std::runtime_error("There is no source " + source);

  // A process file describes its source as it was read, and an export may put a print in the source's place
  // meanwhile: the file is named only while the source is still what was read, or else made again from what is there.
  for (int attempt = 1;; ++attempt) {
    const std::optional<FileStamp> read = stampOf(sourcePath);
    try {
      return createProcessFile(source, settings, autoAdjust, formatOverride, [&] {
        if (stampOf(sourcePath) != read) throw SourceReplaced();
      });
    } catch (const SourceReplaced&) {
      if (attempt == creationAttempts)
        throw std::runtime_error("The source " + source + " kept changing while it was read");
    }
  }
}

std::string ProcessFileDirectory::createProcessFile(const std::string& source, const Json& settings, bool autoAdjust,
                                                    const ImageFormat* formatOverride,
                                                    const NamingCheck& sourceUnchanged) {
  // It only gets a name when it is whole: any that is free now may be taken by then.
  ProcessFile file(pathToUtf8(fsDirectory->getPath() / pathFromUtf8(stemOf(source) + processFileExtension)));
  file.setProcessorProperties(settings);
  file.addInputFile(source, formatOverride, -1);
  if (autoAdjust && !ImageProcessor(settings).processWasRefused()) {
    printLine("Applying auto settings in makeProcessFileForSourceFile");
    file.applySettings(nullptr, true);
    printLine("Done applying auto settings in makeProcessFileForSourceFile");
  }
  return saveUnderFreeName(file, source, sourceUnchanged);
}

std::string ProcessFileDirectory::saveUnderFreeName(const ProcessFile& file, const std::string& source,
                                                    const NamingCheck& check) {
  for (;;) {
    const NameReservation reservation(*this, [&] { return makeProcessFileName(source); });
    dropProcessFile(reservation.name());
    if (!file.saveAsNew(fsDirectory->resolvePath(reservation.name()), check)) continue;

    DirectoryEntry row = entryFor(file);
    row.filename = reservation.name();
    changeListing([row, source](Listing& rows) { rows.processFileCreated(row, source); });
    onChange();
    return row.filename;
  }
}

void ProcessFileDirectory::applyPropertiesLater(const std::string& name, const Json& settings, bool autoAdjust) {
  const std::string listed = listedName(name);
  std::function<void()> task;
  if (namesProcessFile(listed)) {
    task = std::bind_front(&ProcessFileDirectory::applyPropertiesTask, shared_from_this(), listed, settings, autoAdjust,
                           liveObjectFor(listed));
  } else {
    const std::lock_guard lock(listingMutex);
    task = [keptAlive = shared_from_this(), done = planCreation(listed, settings)] { done.get(); };
  }
  IOQueue::getInstance()->enqueueInOrder(pathToUtf8(fsDirectory->getPath() / pathFromUtf8(listed)), task);
}

/// Null for a name that leads out of the folder, which the job refuses when it looks the file up.
std::shared_ptr<ProcessFile> ProcessFileDirectory::liveObjectFor(const std::string& name) const {
  return staysInFolder(name) ? ProcessFile::at(fsDirectory->resolvePath(name)) : nullptr;
}

void ProcessFileDirectory::applyPropertiesTask(const std::string& name, const Json& settings, bool autoAdjust,
                                               const std::shared_ptr<ProcessFile>& queuedFor) {
  // A revert retires the object that the job was queued for, and whatever has the name later is another picture. In
  // this order: a revert that comes after the look-up retires this very object, which then refuses to save.
  const std::shared_ptr<ProcessFile> file = getProcessFile(name);
  if (file != queuedFor) return;
  printLine("DEBUG: Updating process file ", name);
  file->applySettings(settings, autoAdjust, Saving::now);
}

void ProcessFileDirectory::revertFile(const std::string& name) {
  if (!namesProcessFile(name)) return;
  const std::string fileName = listedName(name);
  if (leadsOut(*fsDirectory, fileName) || isNoFile(*fsDirectory, fileName)) {
    printLine(fileName, " is no process file of the folder, and is left as it is");  // and the other names are reverted
    return;
  }
  const NameReservation reservation(*this, [&] { return std::string(fileName); });
  const std::shared_ptr<ProcessFile> file = getProcessFile(fileName);
  file->remove(false);
  dropProcessFile(fileName);
  changeListing(
      [fileName, inputs = file->getInputFilenames()](Listing& rows) { rows.processFileReverted(fileName, inputs); });
  onChange();
}

std::vector<DirectoryEntry> ProcessFileDirectory::listFiles() const {
  const std::lock_guard lock(listingMutex);
  return listing.getRows();
}

void ProcessFileDirectory::changeListing(const ListingChange& change) {
  const std::lock_guard lock(listingMutex);
  change(listing);
  if (reloader) changesDuringReload.push_back(change);
}

void ProcessFileDirectory::noteEntry(BaseFSEntry& entry, Listing& compiled) {
  const std::string name = pathToUtf8(entry.getFilename());
  if (entry.isRemote()) {
    if (entry.isDownloading()) return;
    printLine("Requesting to download remote file: ", std::quoted(name));
    entry.requestDownload();
  } else if (namesProcessFile(name)) {
    if (isNoFile(*fsDirectory, name)) return;  // which a revert leaves, and so no process file is listed
    const std::shared_ptr<ProcessFile> file = getProcessFile(name);
    compiled.noteProcessFile(entryFor(*file), file->getInputFilenames());
  } else if (getImageTypeForPath(name) != ImageFileFormat::unsupported) {
    fsDirectory->resolvePath(name);  // a link out of the folder is no picture of the folder's
    compiled.noteSource(name, entry.getListingTime().count());
  }
}

void ProcessFileDirectory::reload() {
  std::unique_lock lock(listingMutex);
  // One that is running may have read the folder before this call, so only one that starts after it will do.
  const std::uint64_t needed = reloadsStarted + 1;
  while (listingFrom < needed) {
    if (!reloader) {
      runReload(lock);
    } else if (*reloader == std::this_thread::get_id()) {
      return;  // called from within a reload, by a hook of the folder's, which can't wait for itself
    } else {
      reloadFinished.wait(lock);
    }
  }
}

/// With the listing's lock held, which it lets go of while it reads the folder.
void ProcessFileDirectory::runReload(std::unique_lock<std::mutex>& lock) {
  const std::uint64_t number = ++reloadsStarted;
  reloader = std::this_thread::get_id();
  const ScopeExit finished([&] {  // whatever is thrown, or the directory could never be reloaded again
    if (!lock.owns_lock()) lock.lock();
    reloader.reset();
    changesDuringReload.clear();
    reloadFinished.notify_all();
  });
  lock.unlock();
  Listing compiled = compileListing();
  lock.lock();
  for (const ListingChange& change : changesDuringReload) change(compiled);
  listing = std::move(compiled);
  listingFrom = number;
}

Listing ProcessFileDirectory::compileListing() {
  Listing compiled;
  fsDirectory->refresh();
  for (const std::shared_ptr<BaseFSEntry>& entry : fsDirectory->getEntries()) {
    try {
      noteEntry(*entry, compiled);
    } catch (const std::exception& error) {
      printLine("Error loading file: ", error.what());
    }
  }
  compiled.finish();
  return compiled;
}

}  // namespace tonvella::storage
