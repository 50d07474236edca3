#pragma once

#include <vector>

#include "tonvella/core/image.h"
#include "tonvella/render/transforms.h"

namespace tonvella {

/// What a render is to show.
struct Framing {
  Image source;
  Transform sourceToOutput;
  cv::Size outputSize;
};

/// The same view with an output no longer than that, from a source that is reduced alike.
Framing reducedTo(const Framing& framing, int longSide);

struct Tile {
  cv::Rect area;    ///< of the output
  cv::Rect region;  ///< the part of the source that it shows, with a margin for the filters; empty if it shows none
};

/// Covers the output row by row, with tiles for which neither they nor their regions exceed the limit much. Regions of
/// nearly one size get that very size, so that the renderer can keep its textures.
std::vector<Tile> planTiles(const Framing& framing, cv::Size limit);

}  // namespace tonvella
