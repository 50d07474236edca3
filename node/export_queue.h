#pragma once

#include <functional>
#include <memory>
#include <string>

#include "tonvella/storage/process_file.h"

namespace tonvella::node {

struct Export {
  std::shared_ptr<storage::ProcessFile> file;
  std::string inputName;
  std::string outputFolder;  ///< the application's choice
  std::string outputName;    ///< the folder's: it becomes a path in the output folder only when the print is written
  int bitDepth = 8;
  /// Called once, on any thread, with whether the file was written.
  std::function<void(bool)> answer;
};

/// Exports start in the order of the calls. A few run at once, so that some decode while one renders; the others wait
/// without a picture in memory.
void enqueueExport(Export job);

/// Fails every export that hasn't begun to render. Later ones run as usual.
void abandonExports();

}  // namespace tonvella::node
