#pragma once

#include "tonvella/core/image.h"

namespace tonvella {

/// Shrinks the image to a positive number of pixels on its long side, with one of OpenCV's interpolations. The short
/// side keeps at least one pixel. An image that is small enough comes back as it is, sharing its pixels.
Image resizeToLongSide(const Image& image, int longSide, int interpolation);

}  // namespace tonvella
