#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

namespace tonvella::storage {

/// Knows the one live object for each path, without keeping it alive. Any thread may use it.
template <class T>
class WeakRegistry {
 public:
  std::shared_ptr<T> find(const std::filesystem::path& path) const {
    const std::lock_guard lock(mutex);
    const auto entry = objects.find(path.native());
    return entry == objects.end() ? nullptr : entry->second.lock();
  }

  template <class Make>
  std::shared_ptr<T> findOrMake(const std::filesystem::path& path, const Make& make) {
    const std::lock_guard lock(mutex);
    sweep();
    std::weak_ptr<T>& entry = objects[path.native()];
    std::shared_ptr<T> object = entry.lock();
    if (!object) entry = object = make();
    return object;
  }

  /// False if it knows that object for the path already; else it knows it from now on.
  bool remember(const std::filesystem::path& path, const std::shared_ptr<T>& object) {
    const std::lock_guard lock(mutex);
    sweep();
    std::weak_ptr<T>& entry = objects[path.native()];
    if (entry.lock() == object) return false;
    entry = object;
    return true;
  }

  /// Answers the object that it knew, if that is alive.
  std::shared_ptr<T> forget(const std::filesystem::path& path) {
    const std::lock_guard lock(mutex);
    const auto entry = objects.extract(path.native());
    return entry ? entry.mapped().lock() : nullptr;
  }

 private:
  /// Drops the dead whenever the map has doubled, which costs a constant for each entry made.
  void sweep() {
    if (objects.size() <= 2 * sizeAfterSweep) return;
    std::erase_if(objects, [](const auto& entry) { return entry.second.expired(); });
    sizeAfterSweep = objects.size();
  }

  mutable std::mutex mutex;
  std::map<std::filesystem::path::string_type, std::weak_ptr<T>> objects;
  std::size_t sizeAfterSweep = 0;
};

}  // namespace tonvella::storage
