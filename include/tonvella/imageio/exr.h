#pragma once

#include <string>
#include <string_view>

#include "tonvella/core/image.h"
#include "tonvella/imageio/picture_decoder.h"

namespace tonvella {

enum class EXRMode {
  piz = 0,   ///< lossless
  dwab = 1,  ///< lossy
  /// Lossy, with chroma at half resolution: the form of the previews in process files. An odd last row or column is
  /// dropped. The channels are taken in memory order, so a BGR image reads back as BGR; stored previews rely on that.
  /// A picture that luminance and chroma can't represent is stored as three full channels, and reads back alike.
  lumaChroma = 2,
};

/// The data window as RGBA half floats in colour space RAW, with one record made from the file's chromaticities.
/// Throws a `std::exception` for a file that is unreadable or corrupt, or claims more than `maxImagePixels` or than
/// its bytes could hold. Of the options, `sufficientLongSide` shrinks the picture by a whole factor a band at a time,
/// and `maxLongSide` refuses a longer one. `wholeSize`, if it is given, receives the window's size before shrinking.
Image readEXR(const std::string& path, const DecodeOptions& options = {}, cv::Size* wholeSize = nullptr);
Image readEXRFromMemory(std::string_view bytes, const DecodeOptions& options = {}, cv::Size* wholeSize = nullptr);

/// Stores the colour channels (one, or the first three) as half floats, and the colour space as chromaticities. In the
/// lossy modes infinities saturate and NaN becomes 0. Throws `std::invalid_argument` unless `isPictureDepth`.
std::string writeEXRToMemory(const Image& image, EXRMode mode);

/// Gives OpenEXR a thread for each processor, once. Reading and writing see to this themselves.
void setOpenEXRThreadCount();

}  // namespace tonvella
