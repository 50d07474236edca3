#pragma once

#include <vector>

#include <libraw/libraw.h>

#include "tonvella/core/color_space_record.h"

namespace tonvella {

/// The camera's calibration, from the best source that the file has: one record, or two from a DNG.
std::vector<ColorSpaceRecord> makeCameraRecords(const libraw_colordata_t& color);

}  // namespace tonvella
