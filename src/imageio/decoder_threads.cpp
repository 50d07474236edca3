/*
 * Runs a body on a thread that its owner can abandon if it stays too long inside a decoder.
 * DecoderScope finds the state shared with the owner through a thread-local pointer, and does
 * nothing on other threads. join and leaveIfStuck count their patience from the start of the
 * outermost scope, not from their own call.
 */
#include "tonvella/imageio/decoder_threads.h"

#include <condition_variable>
#include <mutex>
#include <utility>

namespace tonvella {

using Clock = std::chrono::steady_clock;

struct detail::DecoderThreadState {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  int depth = 0;            ///< of decoder scopes
  Clock::time_point since;  ///< when the outermost scope began
  bool left = false;
};

namespace {

thread_local detail::DecoderThreadState* currentThread = nullptr;

[[noreturn]] void sleepForEver() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

DecoderThread::DecoderThread(std::function<void()> body) : state(std::make_shared<detail::DecoderThreadState>()) {
  // The thread keeps its own reference to the state, since once detached it may outlive the
  // DecoderThread.
  thread = std::thread([state = state, body = std::move(body)]() mutable {
    currentThread = state.get();
    std::exchange(body, nullptr)();  // what it holds goes while the thread still counts as running
    currentThread = nullptr;
    const std::lock_guard lock(state->mutex);
    state->done = true;
    state->changed.notify_all();
  });
}

DecoderThread::~DecoderThread() {
  if (joinable()) join();
}

bool DecoderThread::join(std::chrono::milliseconds patience) {
  if (!joinable()) return true;
  std::unique_lock lock(state->mutex);
  for (;;) {
    if (state->done) {
      lock.unlock();
      thread.join();
      return true;
    }
    if (state->depth == 0) {
      // Outside a decoder there is no deadline: this sleeps until the body ends or a scope begins,
      // and the loop then judges afresh.
      state->changed.wait(lock);
    } else if (const Clock::time_point deadline = state->since + patience; Clock::now() < deadline) {
      state->changed.wait_until(lock, deadline);
    } else {
      // Set under the mutex that the scope's destructor takes, so an abandoned thread sees it
      // there and never returns to the code after the scope.
      state->left = true;
      lock.unlock();
      thread.detach();
      return false;
    }
  }
}

bool DecoderThread::leaveIfStuck(std::chrono::milliseconds patience) {
  if (!joinable()) return false;
  {
    const std::lock_guard lock(state->mutex);
    if (state->done || state->depth == 0 || Clock::now() < state->since + patience) return false;
    state->left = true;
  }
  thread.detach();
  return true;
}

DecoderScope::DecoderScope() {
  if (detail::DecoderThreadState* const state = currentThread) {
    const std::lock_guard lock(state->mutex);
    if (state->depth++ == 0) state->since = Clock::now();
    state->changed.notify_all();
  }
}

DecoderScope::~DecoderScope() {
  if (detail::DecoderThreadState* const state = currentThread) {
    std::unique_lock lock(state->mutex);
    if (state->left) {
      lock.unlock();
      sleepForEver();
    }
    // No notice is needed: a join waiting on the old deadline wakes then and finds the depth
    // changed.
    --state->depth;
  }
}

}  // namespace tonvella
