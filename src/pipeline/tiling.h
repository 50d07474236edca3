#pragma once

#include <vector>

#include "tonvella/render/transforms.h"

namespace tonvella {

/// Covers the output row by row, with tiles for which neither they nor their share of the source exceed the limit much.
std::vector<cv::Rect> planTiles(cv::Size outputSize, cv::Size sourceSize, const Transform& sourceToOutput,
                                cv::Size limit);

/// The part of the source that a tile shows, with a margin for the filters; empty if it shows none.
cv::Rect sourceRegion(const cv::Rect& tile, cv::Size sourceSize, const Transform& sourceToOutput);

}  // namespace tonvella
