#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tonvella/storage/fs_directory.h"
#include "tonvella/storage/listing.h"
#include "tonvella/storage/lru_cache.h"
#include "tonvella/storage/process_file.h"
#include "tonvella/storage/weak_registry.h"

namespace tonvella::storage {

/// One folder of sources and their process files. There is one object for a folder, however its path is spelt.
///
/// Names are relative to the folder. Any thread but the render thread may use it. Its own locks are taken after a
/// process file's, one at a time, and never held while a file is read, written or rendered.
class ProcessFileDirectory : public std::enable_shared_from_this<ProcessFileDirectory> {
 public:
  /// A process file was edited, created or reverted. Slots must not call back into the directory or its files.
  Signal<> onChange;
  const std::shared_ptr<BaseFSDirectory> fsDirectory;

  /// The capacity is how many process files stay in memory; it is ignored if the folder is open already.
  static std::shared_ptr<ProcessFileDirectory> open(const std::string& path, std::size_t capacity);
  static std::shared_ptr<ProcessFileDirectory> forDirectory(const std::shared_ptr<BaseFSDirectory>& fsDirectory,
                                                            std::size_t capacity);
  /// Through its directory if that is open.
  static std::shared_ptr<ProcessFile> getProcessFileAtPath(const std::string& path);

  /// Empty until the first `reload`.
  std::vector<DirectoryEntry> listFiles() const;
  /// Returns when a listing compiled after the call is in place: one that is running may have to be waited for, and
  /// then another run. Called by the folder during a reload, it returns at once. Never call it holding a process
  /// file's lock, which a reload on another thread may be waiting for.
  void reload();

  /// For a source, its process file; one is created if neither a reload nor a creation has shown any, and a
  /// creation that is queued or running is finished first. Throws for a name that leads out of the folder.
  std::shared_ptr<ProcessFile> getProcessFile(const std::string& name);

  /// Always makes a new file, and answers its name. A source that can't be loaded gets one without input; one that
  /// isn't there, or isn't in the folder, throws.
  std::string makeProcessFileForSourceFile(const std::string& sourceName, const Json& settings, bool autoAdjust,
                                           const ImageFormat* formatOverride);
  std::string makeProcessFileWithAutoSettings(const std::string& sourceName, const std::string& processClass,
                                              const ImageFormat* formatOverride = nullptr);

  /// Applies and saves settings on the IO queue, in the order of the calls for each name. A source always gets a new
  /// process file, with automatic settings. The job is dropped if the process file is reverted first, or if another
  /// has been made under its name.
  void applyPropertiesLater(const std::string& name, const Json& settings, bool autoAdjust);

  /// Deletes a process file, and leaves its source. Throws, with nothing changed, if it can't be deleted.
  void revertFile(const std::string& name);

 private:
  class NameReservation;

  /// The making of a source's process file. Whoever first waits for it does the work, so that a look-up needn't sit out
  /// the queue.
  struct Creation {
    std::string source;
    std::shared_future<void> done;
  };

  using ListingChange = std::function<void(Listing&)>;

  ProcessFileDirectory(std::shared_ptr<BaseFSDirectory> fsDirectory, std::size_t capacity)
      : fsDirectory(std::move(fsDirectory)), cache(capacity) {}

  std::shared_ptr<ProcessFile> loadedProcessFile(const std::string& name);
  std::string processFileFor(const std::string& source);
  std::shared_future<void> planCreation(const std::string& source, const Json& settings);
  std::shared_ptr<ProcessFile> cachedProcessFile(const std::string& name);
  void dropProcessFile(const std::string& name);
  void onProcessFileChanged(ProcessFile* file);
  std::string makeProcessFileName(const std::string& sourceName) const;
  std::string createProcessFile(const std::string& source, const Json& settings, bool autoAdjust,
                                const ImageFormat* formatOverride, const NamingCheck& sourceUnchanged);
  std::string saveUnderFreeName(const ProcessFile& file, const std::string& source, const NamingCheck& check = {});
  std::shared_ptr<ProcessFile> liveObjectFor(const std::string& name) const;
  void applyPropertiesTask(const std::string& name, const Json& settings, bool autoAdjust,
                           const std::shared_ptr<ProcessFile>& queuedFor);
  void changeListing(const ListingChange& change);
  void runReload(std::unique_lock<std::mutex>& lock);
  Listing compileListing();
  void noteEntry(BaseFSEntry& entry, Listing& compiled);

  std::mutex cacheMutex;
  LruCache<std::string, std::shared_ptr<ProcessFile>> cache;
  WeakRegistry<ProcessFile> listenedTo;  ///< the objects whose changes reach the directory

  mutable std::mutex listingMutex;
  Listing listing;
  std::uint64_t reloadsStarted = 0;
  std::uint64_t listingFrom = 0;            ///< the number of the reload that compiled it
  std::optional<std::thread::id> reloader;  ///< while a reload runs, one at a time
  std::condition_variable reloadFinished;
  std::vector<ListingChange> changesDuringReload;
  std::list<Creation> creations;             ///< unfinished, oldest first
  std::multiset<std::string> reservedNames;  ///< being created or reverted
};

/// The file's row in a listing.
DirectoryEntry entryFor(const ProcessFile& file);

}  // namespace tonvella::storage
