#include "result_channel.h"

#include <mutex>

#include "conversions.h"

namespace tonvella::node {

/// What a channel shares with its thread-safe function. Node frees that function when its environment ends, whoever
/// still holds it, so a worker may touch it only under the mutex and while the finalizer hasn't cleared it.
struct ResultChannel::Link {
  std::mutex mutex;
  napi_threadsafe_function tsfn = nullptr;  ///< null once it is released or finalized
  Result payload;                           ///< written before the function is called, read by that call
  std::shared_ptr<void> held;               ///< likewise
  Napi::ObjectReference receiver;           ///< for the JavaScript thread only
};

namespace {

using Link = ResultChannel::Link;
using Result = ResultChannel::Result;

Napi::Value toJs(Napi::Env env, const Result& result) {
  if (const auto* number = std::get_if<double>(&result)) return Napi::Number::New(env, *number);
  if (const auto* image = std::get_if<Image>(&result)) return textureToJs(env, *image);
  return bytesToJs(env, std::get<ResultChannel::Bytes>(result));
}

/// What a failed request answers: 0, no bytes, or no pixels with the format that came with them.
Result emptyLike(const Result& result) {
  if (const auto* image = std::get_if<Image>(&result)) return Image{cv::Mat(), image->format};
  return std::visit([](const auto& value) -> Result { return std::decay_t<decltype(value)>(); }, result);
}

/// A result that can't become a JavaScript value, such as a texture larger than a Buffer can be, becomes the empty one.
Napi::Value argumentFor(Napi::Env env, const Result& result) {
  try {
    return toJs(env, result);
  } catch (...) {
    printLine("Error handing a result to JavaScript, which gets an empty one instead: ", currentExceptionMessage());
  }
  return toJs(env, emptyLike(result));
}

void deliver(napi_env env, napi_value function, void* context, void* /*data*/) {
  if (!env || !function) return;  // being torn down: the finalizer has let go of the context already
  Link& link = *static_cast<Link*>(context);
  const std::shared_ptr<void> held = std::move(link.held);
  const Result result = std::move(link.payload);
  const bool isTexture = std::holds_alternative<Image>(result);
  const Napi::Function callback(env, function);
  try {
    if (isTexture) printLine("Running native function for thread safe function");
    if (isTexture) printLine("Calling callback");
    callback.Call(link.receiver.Value(), {argumentFor(env, result)});
  } catch (const Napi::Error& error) {
    // As from any of Node's own callbacks, it becomes an uncaught exception. In a terminated worker this does nothing.
    napi_fatal_exception(env, error.Value());
  } catch (...) {
    printLine("Error delivering a result: ", currentExceptionMessage());
  }
  if (isTexture) printLine("Cleaning up after callback");
}

void releaseCallbackReference(napi_env /*env*/, void* data, void* /*hint*/) {
  printLine("Finalizing typed thread safe function");
  const std::unique_ptr<std::shared_ptr<Link>> share(static_cast<std::shared_ptr<Link>*>(data));
  Link& link = **share;
  link.receiver.Reset();
  const std::lock_guard lock(link.mutex);
  link.tsfn = nullptr;
}

}  // namespace

ResultChannel::ResultChannel(const Napi::CallbackInfo& info, const Napi::Value& callback, Result emptyResult)
    : link(std::make_shared<Link>()) {
  const Napi::Env env = info.Env();
  const bool isTexture = std::holds_alternative<Image>(emptyResult);
  const auto resourceName = Napi::String::New(env, isTexture ? "ImageTextureCallback" : "callback");
  link->payload = std::move(emptyResult);
  link->receiver = Napi::Persistent(info.This().As<Napi::Object>());

  auto finalizersShare = std::make_unique<std::shared_ptr<Link>>(link);
  const napi_status status =
      napi_create_threadsafe_function(env, callback, nullptr, resourceName, 0, 1, finalizersShare.get(),
                                      releaseCallbackReference, link.get(), deliver, &link->tsfn);
  if (status != napi_ok) throw Napi::Error::New(env);
  std::ignore = finalizersShare.release();
}

void ResultChannel::post(Result result, std::shared_ptr<void> held) {
  link->held = std::move(held);
  link->payload = std::move(result);
  send();
}

void ResultChannel::send() noexcept {
  const std::lock_guard lock(link->mutex);
  napi_threadsafe_function tsfn = std::exchange(link->tsfn, nullptr);
  if (!tsfn) return;
  // A function that is closing counts the refused call as the release.
  if (napi_call_threadsafe_function(tsfn, nullptr, napi_tsfn_blocking) == napi_closing) return;
  napi_release_threadsafe_function(tsfn, napi_tsfn_release);
}

void ResultChannel::cancel() noexcept {
  const std::lock_guard lock(link->mutex);
  if (link->tsfn) napi_release_threadsafe_function(std::exchange(link->tsfn, nullptr), napi_tsfn_release);
}

}  // namespace tonvella::node
