#pragma once

#include <cstdint>

#include <ImfIO.h>

#include "tonvella/imageio/picture_decoder.h"

namespace tonvella {

/// OpenEXR allocates for whatever a file claims as soon as it opens it. This reads the headers and the first part's
/// chunk table ahead of it, and throws if they claim more than a picture may have or than the options take, if they cut
/// the picture into more chunks than OpenEXR gets through in time, if the bytes of the chunks that are read couldn't
/// hold the pixels that they fill, or if no channel samples the picture as densely as luminance/chroma's chroma does.
/// It rewinds the stream.
void checkEXRLimits(Imf::IStream& stream, std::uint64_t fileSize, const DecodeOptions& options);

}  // namespace tonvella
