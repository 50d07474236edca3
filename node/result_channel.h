#pragma once

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include <napi.h>

#include "tonvella/core/image.h"

namespace tonvella::node {

/// Carries one result from any thread to a JavaScript callback, and keeps Node and the calling object alive until then.
///
/// The callback is called exactly once: a channel that is dropped without a result, by an exception say, sends the
/// empty one, and a result that can't become a JavaScript value is answered as empty too. Only when the environment has
/// gone, or the call has thrown, is it not called at all.
class ResultChannel {
 public:
  using Bytes = std::vector<std::uint8_t>;
  using Result = std::variant<double, Image, Bytes>;

  /// Opens a channel for a call and gives it to `start`. If that throws, the exception is the call's only answer.
  template <class Start>
  static void open(const Napi::CallbackInfo& info, const Napi::Value& callback, Result emptyResult,
                   const Start& start) {
    const auto channel = std::make_shared<ResultChannel>(info, callback, std::move(emptyResult));
    try {
      start(channel);
    } catch (...) {
      channel->cancel();
      throw;
    }
  }

  ResultChannel(const Napi::CallbackInfo& info, const Napi::Value& callback, Result emptyResult);
  ResultChannel(const ResultChannel&) = delete;
  ResultChannel& operator=(const ResultChannel&) = delete;
  ~ResultChannel() { send(); }

  /// At most once. What is held is let go of when the result has been delivered, or never will be.
  void post(Result result, std::shared_ptr<void> held = nullptr);

  struct Link;

 private:
  void send() noexcept;
  void cancel() noexcept;

  std::shared_ptr<Link> link;
};

}  // namespace tonvella::node
