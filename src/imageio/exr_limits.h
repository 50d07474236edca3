#pragma once

#include <cstdint>

#include <ImfIO.h>

#include "tonvella/imageio/picture_decoder.h"

namespace tonvella {

/// OpenEXR allocates for whatever a file claims as soon as it opens it. This reads the headers ahead of it, throws if
/// they claim more than a picture may have, than the file's bytes could hold or than the options take, and rewinds
/// the stream.
void checkEXRLimits(Imf::IStream& stream, std::uint64_t fileSize, const DecodeOptions& options);

}  // namespace tonvella
