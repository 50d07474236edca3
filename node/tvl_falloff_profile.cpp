#include "tvl_falloff_profile.h"

#include <opencv2/imgcodecs.hpp>

#include "conversions.h"
#include "tonvella/core/image_ops.h"
#include "tonvella/imageio/image_loader.h"

namespace tonvella::node {

void TVLFalloffProfile::Init(Napi::Env env, Napi::Object exports) {
  const auto methods = {method<&TVLFalloffProfile::getJPEG>("getJPEG"), method<&TVLFalloffProfile::getJSON>("getJSON")};
  exports.Set("FalloffProfile", DefineClass(env, "FalloffProfileConstructor", methods));
}

namespace {

/// The analysis averages the frame down to 32 pixels on its short side, and to no more than 512 on its long one. A
/// frame decoded with a long side of at least 4096 still gives each pixel of the map 80 x 80 pixels or more at 3 : 2,
/// and 8 x 8 even at 16 : 1, so that the map is the same within a few hundredths at its extrapolated rim, where the
/// fits along the rays are steepest, and a large flat field, or a crafted one, is never decoded whole.
constexpr int sufficientLongSide = 4096;

}  // namespace

TVLFalloffProfile::TVLFalloffProfile(const Napi::CallbackInfo& info) : Wrapper(info) {
  guarded(info.Env(), [&] {
    const std::string path = pathArgument(info);
    Image flatField;
    if (!loadImage(path, flatField, true, sufficientLongSide))
      return printLine("Warning: couldn't load falloff profile image from ", path);
    falloff = profiles::Falloff(flatField);
    printLine("Successfully loaded falloff profile image from ", path);
  });
}

Napi::Value TVLFalloffProfile::getJPEG(const Napi::CallbackInfo& info) {
  std::vector<std::uint8_t> jpeg;
  if (!falloff.isEmpty()) cv::imencode(".jpg", convertDepth(falloff.brightnessMap, CV_8U), jpeg);
  return bytesToJs(info.Env(), jpeg);
}

Napi::Value TVLFalloffProfile::getJSON(const Napi::CallbackInfo& info) {
  return Napi::String::New(info.Env(), toText(falloff.serialize()));
}

}  // namespace tonvella::node
