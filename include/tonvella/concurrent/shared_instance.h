#pragma once

#include <memory>
#include <mutex>

namespace concurrent {

/// The one process-wide T: made on first use, and made anew after a reset.
template <class T>
class shared_instance {
 public:
  /// If T's constructor throws, the next call tries again.
  static std::shared_ptr<T> get() {
    const std::lock_guard lock(state().mutex);
    if (!state().instance) state().instance = std::make_shared<T>();
    return state().instance;
  }

  /// Unless somebody still holds the instance, it is destroyed here, and `get` waits for that.
  static void reset() {
    const std::lock_guard lock(state().mutex);
    state().instance.reset();
  }

 private:
  struct State {
    std::mutex mutex;
    std::shared_ptr<T> instance;
  };

  /// Never destroyed: by the time of static destruction, what an instance's threads use (the GL driver) may be gone.
  static State& state() {
    static State& state = *new State;
    return state;
  }
};

}  // namespace concurrent
