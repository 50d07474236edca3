#pragma once

#include <functional>
#include <memory>
#include <string>

#include "tonvella/core/image.h"
#include "tonvella/storage/fs_directory.h"

namespace tonvella::node {

/// While somebody holds it, the picture that it came with counts among the few that may be in memory.
using TexturePlace = std::shared_ptr<void>;
using TextureAnswer = std::function<void(Image, TexturePlace)>;

/// Loads a source of the folder as half floats, and answers once, on any thread; with an empty image if that fails.
/// An application shows one picture at a time, so this first cancels the request before it, and of those that have to
/// wait for a place the newest goes first. The name becomes a path only when its turn comes.
void requestTexture(std::shared_ptr<const storage::BaseFSDirectory> folder, const std::string& name, bool halfSize,
                    const TextureAnswer& answer);

/// Answers those that are waiting with an empty image. Later ones run as usual.
void abandonTextureRequests();

}  // namespace tonvella::node
