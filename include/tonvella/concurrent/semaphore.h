#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace concurrent {

/// A counting semaphore that, unlike the standard one, can take several units at once: all of them or none.
class semaphore {
 public:
  explicit semaphore(std::uint32_t count = 0) : count(count) {}

  void acquire(std::uint32_t units = 1);
  bool try_acquire(std::uint32_t units = 1);
  void release(std::uint32_t units = 1);

 private:
  std::uint32_t count;
  std::mutex mutex;
  std::condition_variable released;
};

}  // namespace concurrent
