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

void callJs(const Napi::Function& callback, const Link& link, const Napi::Value& argument) {
  callback.Call(link.receiver.Value(), {argument});
}

void callJsWithNumber(const Napi::Function& callback, const Link& link, double number) {
  callJs(callback, link, Napi::Number::New(callback.Env(), number));
}

void callJsWithBytes(const Napi::Function& callback, const Link& link, const ResultChannel::Bytes& bytes) {
  callJs(callback, link, bytesToJs(callback.Env(), bytes));
}

void callJsWithTexture(const Napi::Function& callback, const Link& link, const Image& image) {
  printLine("Running native function for thread safe function");
  printLine("Calling callback");
  Napi::Object texture;
  try {
    texture = textureToJs(callback.Env(), image);
  } catch (const Napi::Error&) {
    texture = textureToJs(callback.Env(), {});  // larger than a Buffer can be
  }
  callJs(callback, link, texture);
  printLine("Cleaning up after callback");
}

void deliver(napi_env env, napi_value function, void* context, void* /*data*/) {
  if (!env || !function) return;  // being torn down: the finalizer has let go of the context already
  Link& link = *static_cast<Link*>(context);
  const std::shared_ptr<void> held = std::move(link.held);
  const ResultChannel::Result result = std::move(link.payload);
  const Napi::Function callback(env, function);
  try {
    if (const auto* number = std::get_if<double>(&result)) callJsWithNumber(callback, link, *number);
    if (const auto* image = std::get_if<Image>(&result)) callJsWithTexture(callback, link, *image);
    if (const auto* bytes = std::get_if<ResultChannel::Bytes>(&result)) callJsWithBytes(callback, link, *bytes);
  } catch (const Napi::Error& error) {
    // As from any of Node's own callbacks, it becomes an uncaught exception. In a terminated worker this does nothing.
    napi_fatal_exception(env, error.Value());
  } catch (...) {
    printLine("Error delivering a result: ", currentExceptionMessage());
  }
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
