#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace tonvella {
namespace detail {
struct DecoderThreadState;
}

/// How long a wait for a `DecoderThread` bears with it inside one decoder. Such a wait is for the engine's end, when
/// what the thread decodes is no longer wanted; a decoder that has been cancelled notices far sooner.
inline constexpr std::chrono::milliseconds decoderPatience{10'000};

/// A thread that runs decoders, and that a wait for its end can give up on while it is stuck inside one. Decoders that
/// read what a file declares are bounded, but a bug in a library may still loop for ever; the host's exit must not.
class DecoderThread {
 public:
  DecoderThread() = default;
  /// The body must not throw.
  explicit DecoderThread(std::function<void()> body);
  DecoderThread(DecoderThread&&) noexcept = default;
  DecoderThread& operator=(DecoderThread&&) noexcept = default;
  ~DecoderThread();  ///< as `join()`

  bool joinable() const { return thread.joinable(); }

  /// Waits for the body to return. But once the thread has spent `patience` inside one decoder, leaves it there for
  /// good, detached, and answers false.
  bool join(std::chrono::milliseconds patience = decoderPatience);

  /// Doesn't wait: answers whether the thread has spent `patience` inside one decoder, and if so, leaves it there.
  bool leaveIfStuck(std::chrono::milliseconds patience = decoderPatience);

 private:
  std::shared_ptr<detail::DecoderThreadState> state;
  std::thread thread;
};

/// Marks the calling thread as inside a decoder while it lasts; outside a `DecoderThread` it does nothing. A thread
/// that has been left meanwhile never gets out of the scope: it sleeps until the process ends, and so touches nothing
/// that the process destroys as it exits. Only a decoder's own state may be used in the scope.
class DecoderScope {
 public:
  DecoderScope();
  DecoderScope(const DecoderScope&) = delete;
  DecoderScope& operator=(const DecoderScope&) = delete;
  ~DecoderScope();
};

}  // namespace tonvella
