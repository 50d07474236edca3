#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace tonvella {

enum class ImageFileFormat : std::int32_t {
  unsupported = -1,
  raw = 0,
  jpeg = 1,  ///< JPEG 2000 too
  tiff = 2,
  dng = 4,  ///< as an output only: a DNG source is `raw`
  exr = 5,
};

inline const std::vector<std::string> supportedInputExtensions{
    ".tif", ".tiff", ".jpg", ".jpeg", ".jpf",  ".jp2", ".fff", ".exr", ".3fr", ".ari", ".arw",   ".bay", ".braw",
    ".crw", ".cr2",  ".cr3", ".cap",  ".data", ".dcs", ".dcr", ".dng", ".drf", ".eip", ".erf",   ".gpr", ".iiq",
    ".k25", ".kdc",  ".mdc", ".mef",  ".mos",  ".mrw", ".nef", ".nrw", ".obm", ".orf", ".pef",   ".ptx", ".pxn",
    ".r3d", ".raf",  ".raw", ".rwl",  ".rw2",  ".rwz", ".sr2", ".srf", ".srw", ".x3f", ".pi-raw"};

/// The extensions of output files.
inline const std::unordered_map<std::string, ImageFileFormat> extensionToFormat{{".tif", ImageFileFormat::tiff},
                                                                                {".tiff", ImageFileFormat::tiff},
                                                                                {".jpg", ImageFileFormat::jpeg},
                                                                                {".jpeg", ImageFileFormat::jpeg},
                                                                                {".dng", ImageFileFormat::dng}};

inline const std::unordered_map<ImageFileFormat, std::string> formatToExtension{{ImageFileFormat::tiff, ".tif"},
                                                                                {ImageFileFormat::jpeg, ".jpg"}};

/// With its dot; only ASCII letters change. Throws what `pathFromUtf8` throws.
std::string lowercaseExtension(const std::string& path);

/// The kind of source that the extension announces. Prints a line for one that is not supported.
ImageFileFormat getImageTypeForPath(const std::string& path);

}  // namespace tonvella
