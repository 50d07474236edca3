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
  /// Oldest first.
  const std::vector<DirectoryEntry>& getRows() const { return rows; }
  /// The first that was found to use the source.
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

  std::vector<DirectoryEntry> rows;
  std::unordered_map<std::string, std::vector<std::string>> sourceMap;  ///< no list in it is empty
};

}  // namespace tonvella::storage
