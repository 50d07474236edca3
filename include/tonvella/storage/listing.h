#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tonvella/storage/process_file_format.h"

namespace tonvella::storage {

struct DirectoryEntry {
  Timestamp createTime = 0;
  Timestamp modificationTime = 0;
  std::string filename;        ///< a process file, or a source that has none
  std::string sourceFilename;  ///< the process file's first input, or the source itself

  bool operator==(const DirectoryEntry&) const = default;
};

/// The pictures of a folder, each source shown once: through its process files if it has any. Not synchronised.
///
/// Making a change that the listing shows already does no harm, so changes can be replayed on one that was being
/// compiled while they happened.
class Listing {
 public:
  /// Oldest first, and then by name as a person reads it: "a" before "a-2" before "a-10".
  const std::vector<DirectoryEntry>& getRows() const { return rows; }
  /// Of the files that use the source, the first in the order of the rows, so that a source's name means the same
  /// file however the folder happens to list them: the first made, since a later one gets a longer name.
  std::optional<std::string> processFileFor(const std::string& source) const;

  /// Compiling: note everything that is in the folder, in any order, then finish.
  void noteSource(const std::string& name, Timestamp time);
  void noteProcessFile(const DirectoryEntry& row, const std::vector<std::string>& inputs);
  void finish();

  void processFileCreated(const DirectoryEntry& row, const std::string& source);
  void processFileEdited(const std::string& name, Timestamp editTime);
  /// Its row goes back to its last input, or else to the source that it showed, unless that is shown elsewhere.
  void processFileReverted(const std::string& name, const std::vector<std::string>& inputs);

 private:
  bool hasRow(const std::string& filename) const;

  /// A process file that uses a source.
  struct User {
    Timestamp createTime = 0;
    std::string filename;
  };

  void addUser(const std::string& source, const DirectoryEntry& row);

  std::vector<DirectoryEntry> rows;
  std::unordered_map<std::string, std::vector<User>> sourceMap;  ///< in the order of rows; no list in it is empty
};

}  // namespace tonvella::storage
