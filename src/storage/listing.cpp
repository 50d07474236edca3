#include "tonvella/storage/listing.h"

#include <algorithm>
#include <unordered_set>

#include "tonvella/core/files.h"
#include "tonvella/storage/fs_directory.h"

namespace tonvella::storage {
namespace {

void addOnce(std::vector<std::string>& names, const std::string& name) {
  if (std::ranges::find(names, name) == names.end()) names.push_back(name);
}

}  // namespace

std::optional<std::string> Listing::processFileFor(const std::string& source) const {
  const auto users = sourceMap.find(source);
  if (users == sourceMap.end()) return {};
  return users->second.front();
}

bool Listing::hasRow(const std::string& filename) const {
  return std::ranges::find(rows, filename, &DirectoryEntry::filename) != rows.end();
}

void Listing::noteSource(const std::string& name, Timestamp time) { rows.push_back({time, time, name, name}); }

void Listing::noteProcessFile(const DirectoryEntry& row, const std::vector<std::string>& inputs) {
  rows.push_back(row);
  for (const std::string& input : inputs) addOnce(sourceMap[input], row.filename);
}

void Listing::finish() {
  std::unordered_set<std::string> sourceImages;
  for (const DirectoryEntry& row : rows) {
    if (!isProcessFile(pathFromUtf8(row.filename))) sourceImages.insert(row.filename);
  }
  // An export is named after its source with one more extension, and is no picture of its own.
  const auto keepRow = [&](const DirectoryEntry& row) {
    const std::string base = pathToUtf8(pathFromUtf8(row.filename).replace_extension());
    return !sourceMap.contains(row.filename) && !sourceMap.contains(base) && !sourceImages.contains(base);
  };
  std::erase_if(rows, std::not_fn(keepRow));
  // A folder lists its files in no particular order, and a roll is often copied within one second.
  std::ranges::sort(rows, {}, [](const DirectoryEntry& row) { return std::tie(row.createTime, row.filename); });
}

void Listing::processFileCreated(const DirectoryEntry& row, const std::string& source) {
  addOnce(sourceMap[source], row.filename);
  std::erase_if(rows,
                [&](const DirectoryEntry& old) { return old.filename == source || old.filename == row.filename; });
  rows.insert(std::ranges::upper_bound(rows, row.createTime, {}, &DirectoryEntry::createTime), row);
}

void Listing::processFileEdited(const std::string& name, Timestamp editTime) {
  for (DirectoryEntry& row : rows) {
    if (row.filename != name) continue;
    printLine("Updating modified time for ", name, ": ", editTime);
    row.modificationTime = editTime;
  }
}

void Listing::processFileReverted(const std::string& name, const std::vector<std::string>& inputs) {
  // Every source is looked at, since a file whose source couldn't be loaded doesn't name it.
  for (auto& [source, users] : sourceMap) std::erase(users, name);
  std::erase_if(sourceMap, [](const auto& entry) { return entry.second.empty(); });

  printLine("Attempting to change process type");
  const auto row = std::ranges::find_if(rows, [&](const DirectoryEntry& candidate) {
    printLine(candidate.filename, " == ", name, "?");
    return candidate.filename == name;
  });
  if (row == rows.end()) return;

  const std::string source = inputs.empty() ? row->sourceFilename : inputs.back();
  if (source.empty() || !staysInFolder(source) || sourceMap.contains(source) || hasRow(source)) {
    rows.erase(row);
    return;
  }
  printLine("Updating ", name, " replacing with ", source);
  row->filename = source;
  row->sourceFilename = source;
}

}  // namespace tonvella::storage
