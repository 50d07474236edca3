#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tonvella/core/files.h"

namespace tonvella::storage {

/// Throws, saying why, unless the engine may replace the file `name` in the folder `output` with a print: an export is
/// named after its source, so it may have the name of another source, and an earlier export is the engine's own, but a
/// source that a process file uses isn't, nor a process file, nor anything but a file. A process file names sources in
/// its own folder and below it, so each folder from `output` down to the file's may hold one that uses it, and from
/// `sources`, the folder of the exported process file, where `output` lies within it.
///
/// Called right before the print takes the name, since a process file may have been made for what has it meanwhile.
/// It answers the locks of those folders, to be held until the print has its place: until then, no process file is
/// made in them on this host.
std::vector<FolderLock> refuseToReplaceASource(const std::filesystem::path& sources,
                                               const std::filesystem::path& output, const std::string& name);

}  // namespace tonvella::storage
