// A module for the tests alone. It hands JavaScript, through the engine's own conversions and channels, results that
// the engine makes seldom or never, so that a test can see each arrive whole, or else empty, and always once.

#include <numeric>
#include <thread>

#include <napi.h>

#include "conversions.h"
#include "result_channel.h"

namespace tonvella::node {
namespace {

/// Samples that count up from 0, row by row.
cv::Mat countingPicture() {
  cv::Mat samples(6, 8 * 3, CV_16UC1);
  std::iota(samples.begin<std::uint16_t>(), samples.end<std::uint16_t>(), 0);
  return samples.reshape(3);
}

/// Rows 1 to 3 and columns 2 to 5 of the counting picture: a view with gaps between its rows.
cv::Mat viewWithGaps() { return countingPicture()({2, 1, 4, 3}); }

Napi::Value viewOfAPicture(const Napi::CallbackInfo& info) { return imageToJs(info.Env(), viewWithGaps()); }

/// What a worker posts for each kind of answer that a test asks for.
void answer(ResultChannel& channel, const std::string& kind) {
  ImageFormat format(PixelOrder::rgb);
  format.orientation = 6;
  if (kind == "view") channel.post(Image{viewWithGaps(), format});
  if (kind == "cube") channel.post(Image{cv::Mat(3, std::array{2, 2, 2}.data(), CV_16FC1), format});  // no picture
  if (kind == "bytes") channel.post(ResultChannel::Bytes{1, 2, 3});
  // Any other kind is dropped unanswered.
}

/// Calls back, with `this`, once the worker's answer has come through the channel.
Napi::Value answerFromAWorker(const Napi::CallbackInfo& info) {
  const std::string kind = info[0].As<Napi::String>();
  const ResultChannel::Result empty = kind == "bytes" ? ResultChannel::Result(ResultChannel::Bytes()) : Image();
  ResultChannel::open(info, info[1], empty, [&](const std::shared_ptr<ResultChannel>& channel) {
    std::thread([channel, kind] { answer(*channel, kind); }).join();
  });
  return info.Env().Undefined();
}

}  // namespace
}  // namespace tonvella::node

namespace {

Napi::Object Init(Napi::Env env, Napi::Object exports) {
  using namespace tonvella::node;
  exports.Set("viewOfAPicture", Napi::Function::New(env, viewOfAPicture));
  exports.Set("answerFromAWorker", Napi::Function::New(env, answerFromAWorker));
  return exports;
}

}  // namespace

NODE_API_MODULE(results_probe, Init)
