/*
 * Sorts a path by its extension alone, ignoring case and never opening the file, into the format
 * by which the loader picks its reader.
 */
#include "tonvella/imageio/file_types.h"

#include <algorithm>

#include "ascii.h"
#include "tonvella/core/diagnostics.h"
#include "tonvella/core/files.h"

namespace tonvella {

std::string lowercaseExtension(const std::string& path) {
  return asciiLowercase(pathToUtf8(pathFromUtf8(path).extension()));
}

ImageFileFormat getImageTypeForPath(const std::string& path) {
  const std::string extension = lowercaseExtension(path);
  const auto isOneOf = [&](const std::vector<std::string>& extensions) {
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
  };

  if (!isOneOf(supportedInputExtensions)) {
    printLine("Unknown format for file extension '", extension, "' in path ", path, ". Load failed.");
    return ImageFileFormat::unsupported;
  }
  if (extension == ".exr") return ImageFileFormat::exr;
  // `.jp2` can share the JPEG value because the loader sends this format and TIFF alike to
  // `decodePicture`.
  if (isOneOf({".jpg", ".jpeg", ".jp2", ".jpf"})) return ImageFileFormat::jpeg;
  if (isOneOf({".tif", ".tiff", ".fff"})) return ImageFileFormat::tiff;  // a Flextight scan is a TIFF inside
  // Whatever else is supported counts as raw, so an extension added only to the list goes to
  // `RawLoader`.
  return ImageFileFormat::raw;
}

}  // namespace tonvella
