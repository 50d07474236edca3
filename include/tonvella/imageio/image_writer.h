#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tonvella/core/files.h"
#include "tonvella/core/image.h"
#include "tonvella/imageio/exr.h"
#include "tonvella/imageio/file_types.h"

namespace tonvella {

/// Writes a JPEG (8 bits) or a TIFF (8 or 16), as the extension says in lower case; false for anything else, and as
/// for `writeEncodedImage`. The pixels must be grey or in BGR order, whatever their format says.
bool saveImage(const Image& image, const std::string& path, int bitDepth, const ReplacementCheck& check = {});

/// Encodes with OpenCV, by the path's extension, and replaces the file all-or-nothing, if the check lets it (see
/// `replaceFile`). Prints why and answers false if there are no pixels or the file can't be written. OpenCV's
/// exceptions pass, and so do the check's.
bool writeEncodedImage(const std::string& path, const cv::Mat& pixels, const std::vector<int>& parameters,
                       const ReplacementCheck& check = {});

/// The bytes of a JPEG file or, for any other format, of an OpenEXR file in the given mode. None on failure.
std::vector<std::uint8_t> encodeImage(const Image& image, ImageFileFormat format, EXRMode exrMode);

}  // namespace tonvella
