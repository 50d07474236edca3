#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tonvella/core/image.h"

namespace tonvella {

/// Decodes a source image of any kind. `halfSize` matters for raw files only, and `sufficientLongSide`, as in
/// `DecodeOptions`, for the others. `wholeSize`, if it is given, receives the size of the picture as it would load
/// without `sufficientLongSide`.
///
/// Never throws: a failure answers false and empties `out`, unless there is no file at all, which leaves it untouched.
bool loadImage(const std::string& path, Image& out, bool halfSize, int sufficientLongSide = 0,
               cv::Size* wholeSize = nullptr);

/// Loads on a thread of its own and hands over the image, an empty one on failure. The callback runs exactly once, on
/// that thread, and is destroyed there straight afterwards; what it throws is printed.
///
/// Returns a function that cancels the load of a raw file; other kinds are delivered all the same. It may be called
/// from any thread, at any time and any number of times, and never waits for a decoder.
///
/// If `maxSamples` is positive, a picture that would come out with more samples, channels counted, fails before it is
/// decoded: from its declared size, as a damaged file does.
std::function<void()> loadImageAsync(std::string path, bool halfSize, std::function<void(Image)> callback,
                                     std::int64_t maxSamples = 0);

/// Returns when no loader thread is left, counting those that callbacks start meanwhile, but for any that has spent
/// `decoderPatience` inside one decoder: it is left there for good. Any number of threads may wait at once, but not a
/// loader's own.
void waitForImageLoaders();

}  // namespace tonvella
