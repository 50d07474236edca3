#pragma once

#include <cstdint>

#include <ImfIO.h>

namespace tonvella {

/// OpenEXR allocates for whatever a file claims as soon as it opens it. This reads the headers ahead of it, throws if
/// they claim more than a picture may have or than the file can hold, and rewinds the stream.
void checkEXRLimits(Imf::IStream& stream, std::uint64_t fileSize);

}  // namespace tonvella
