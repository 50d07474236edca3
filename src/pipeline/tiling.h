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

/// Covers the output row by row, with tiles for which neither they nor their share of the source exceed the limit much.
std::vector<cv::Rect> planTiles(cv::Size outputSize, cv::Size sourceSize, const Transform& sourceToOutput,
                                cv::Size limit);

/// The part of the source that a tile shows, with a margin for the filters; empty if it shows none.
cv::Rect sourceRegion(const cv::Rect& tile, cv::Size sourceSize, const Transform& sourceToOutput);

}  // namespace tonvella
