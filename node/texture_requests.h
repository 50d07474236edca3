#pragma once

#include <functional>
#include <string>

#include "tonvella/core/image.h"

namespace tonvella::node {

/// Loads a source as half floats, and answers once, on a loader thread; with an empty image if that fails.
/// An application shows one picture at a time, so this first cancels the request before it.
void requestTexture(const std::string& path, bool halfSize, const std::function<void(Image)>& answer);

void cancelTextureRequest();

}  // namespace tonvella::node
