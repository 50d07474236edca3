#include "tonvella/storage/listing.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "tonvella/core/files.h"
#include "tonvella/storage/fs_directory.h"

namespace tonvella::storage {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

/// The number that starts at the position, which it moves past it, without its leading zeros.
std::string_view takeNumber(std::string_view text, std::size_t& position) {
  while (position + 1 < text.size() && text[position] == '0' && isDigit(text[position + 1])) ++position;
  const std::size_t start = position;
  while (position < text.size() && isDigit(text[position])) ++position;
  return text.substr(start, position - start);
}

/// Numbers by their value, so that frame 2 comes before frame 10, and a name before any that it begins.
bool readsBefore(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      const std::string_view x = takeNumber(a, i);
      const std::string_view y = takeNumber(b, j);
      if (x != y) return x.size() != y.size() ? x.size() < y.size() : x < y;
    } else if (a[i] != b[j]) {
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    } else {
      ++i;
      ++j;
    }
  }
  if (i == a.size() && j == b.size()) return a < b;  // apart from leading zeros, they read the same
  return i == a.size();
}

std::string withoutExtension(const std::string& name) { return pathToUtf8(pathFromUtf8(name).replace_extension()); }

/// The order of rows: a process file's extension doesn't count, so that "a.tvlp" comes before "a-2.tvlp".
bool comesBefore(Timestamp aTime, const std::string& a, Timestamp bTime, const std::string& b) {
  if (aTime != bTime) return aTime < bTime;
  const std::string aName = withoutExtension(a);
  const std::string bName = withoutExtension(b);
  return aName != bName ? readsBefore(aName, bName) : a < b;
}

bool rowComesBefore(const DirectoryEntry& a, const DirectoryEntry& b) {
  return comesBefore(a.createTime, a.filename, b.createTime, b.filename);
}

}  // namespace

std::optional<std::string> Listing::processFileFor(const std::string& source) const {
  const auto users = sourceMap.find(source);
  if (users == sourceMap.end()) return {};
  return users->second.front().filename;
}

void Listing::addUser(const std::string& source, const DirectoryEntry& row) {
  std::vector<User>& users = sourceMap[source];
  if (std::ranges::find(users, row.filename, &User::filename) != users.end()) return;
  const auto place = std::ranges::find_if(users, [&](const User& user) {
    return comesBefore(row.createTime, row.filename, user.createTime, user.filename);
  });
  users.insert(place, {row.createTime, row.filename});
}

bool Listing::hasRow(const std::string& filename) const {
  return std::ranges::find(rows, filename, &DirectoryEntry::filename) != rows.end();
}

void Listing::noteSource(const std::string& name, Timestamp time) { rows.push_back({time, time, name, name}); }

void Listing::noteProcessFile(const DirectoryEntry& row, const std::vector<std::string>& inputs) {
  rows.push_back(row);
  for (const std::string& input : inputs) addUser(input, row);
}

void Listing::finish() {
  std::unordered_set<std::string> sourceImages;
  for (const DirectoryEntry& row : rows) {
    if (!isProcessFile(pathFromUtf8(row.filename))) sourceImages.insert(row.filename);
  }
  // An export is named after its source with one more extension, and is no picture of its own. A process file is
  // always shown, though its name may look like one: "e.jpg.tvlp" for a source "e.jpg.jpg" beside "e.jpg".
  const auto keepRow = [&](const DirectoryEntry& row) {
    if (isProcessFile(pathFromUtf8(row.filename))) return true;
    const std::string base = pathToUtf8(pathFromUtf8(row.filename).replace_extension());
    return !sourceMap.contains(row.filename) && !sourceMap.contains(base) && !sourceImages.contains(base);
  };
  std::erase_if(rows, std::not_fn(keepRow));
  // A folder lists its files in no particular order, and a roll is often copied within one second.
  std::ranges::sort(rows, rowComesBefore);
}

void Listing::processFileCreated(const DirectoryEntry& row, const std::string& source) {
  addUser(source, row);
  std::erase_if(rows,
                [&](const DirectoryEntry& old) { return old.filename == source || old.filename == row.filename; });
  rows.insert(std::ranges::upper_bound(rows, row, rowComesBefore), row);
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
  for (auto& [source, users] : sourceMap) std::erase_if(users, [&](const User& user) { return user.filename == name; });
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
  DirectoryEntry shown = *row;
  rows.erase(row);
  shown.filename = source;
  shown.sourceFilename = source;
  rows.insert(std::ranges::upper_bound(rows, shown, rowComesBefore), shown);
}

}  // namespace tonvella::storage
