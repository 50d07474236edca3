#include "tonvella/storage/process_file.h"

#include <chrono>

#include "tonvella/core/files.h"
#include "tonvella/storage/cbor_file.h"
#include "tonvella/storage/fs_directory.h"
#include "weak_registry.h"

namespace tonvella::storage {
namespace {

namespace fs = std::filesystem;

WeakRegistry<ProcessFile> liveFiles;

fs::path canonicalFile(const fs::path& path) { return canonicalFolder(path.parent_path()) / path.filename(); }

Timestamp now() {
  return std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now()).time_since_epoch().count();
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

ProcessFile::ProcessFile(const std::string& path)
    : path(pathFromUtf8(path)), uuid(generateUuid(16)), createTime(now()), editTime(createTime) {
  printLine("Loading process file at path ", path);
}

Json ProcessFile::toJson() const {
  const std::shared_lock lock(propertiesLock);
  return {{"uuid", uuid},
          {"createTime", createTime},
          {"editTime", editTime.load()},
          {"processorProperties", processorProperties},
          {"inputs", inputs}};
}

bool ProcessFile::fromJson(const Json& properties) {
  const std::lock_guard lock(propertiesLock);
  tryLoadField(properties, "uuid", uuid);
  tryLoadField(properties, "createTime", createTime);
  if (Timestamp time = 0; tryLoadField(properties, "editTime", time)) editTime = time;
  if (const auto settings = properties.find("processorProperties");
      settings != properties.end() && settings->is_object()) {
    processorProperties = *settings;
    ++revision;
  }
  inputsRefused = !tryLoadField(properties, "inputs", inputs) && properties.contains("inputs");
  return true;
}

void ProcessFile::load() {
  if (state != State::detached) return;
  const std::lock_guard editing(editLock);
  const std::lock_guard reading(saveLock);
  if (state == State::detached && readSerializableCbor(*this, path) && !inputsRefused) state = State::attached;
}

void ProcessFile::requireWritable() const {
  if (state == State::retired) throw std::runtime_error("The process file " + pathToUtf8(path) + " has been reverted");
  if (state == State::detached && fs::exists(fs::symlink_status(path))) {
    throw std::runtime_error("The process file " + pathToUtf8(path) + " couldn't be read, so it won't be changed");
  }
}

void ProcessFile::saveTo(const fs::path& target) {
  // Held from encoding to renaming, so that an older state can't land on top of a newer one.
  const std::lock_guard lock(saveLock);
  const bool isOwnFile = target == path;
  if (isOwnFile) requireWritable();
  writeSerializableCbor(*this, target);
  if (isOwnFile) state = State::attached;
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
  const bool removed = fs::remove(path);
  state = State::retired;
  return removed;
}

std::string ProcessFile::getFilename() const {
  std::string name = pathToUtf8(path.filename());
  printLine("Getting filename for ", pathToUtf8(path), " : ", name);
  return name;
}

Timestamp ProcessFile::getCreateTime() const {
  const std::shared_lock lock(propertiesLock);
  return createTime;
}

Json ProcessFile::getProcessorProperties() const {
  const std::shared_lock lock(propertiesLock);
  return processorProperties;
}

void ProcessFile::setProcessorProperties(const Json& properties) {
  const std::lock_guard editing(editLock);
  requireWritable();
  const std::lock_guard writing(propertiesLock);
  storeProperties(properties);
}

/// With the properties lock held.
void ProcessFile::storeProperties(Json properties) {
  processorProperties = std::move(properties);
  ++revision;
  editTime = nextEditTime(editTime);
  printLine("Emitting onChange, my path is", pathToUtf8(path), " and filename is ", getFilename(), " and editTime is ",
            getEditTime());
  onChange(this);
}

}  // namespace tonvella::storage
