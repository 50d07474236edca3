#include "tonvella/concurrent/semaphore.h"

namespace concurrent {

void semaphore::acquire(std::uint32_t units) {
  std::unique_lock lock(mutex);
  released.wait(lock, [&] { return count >= units; });
  count -= units;
}

bool semaphore::try_acquire(std::uint32_t units) {
  const std::lock_guard lock(mutex);
  if (count < units) return false;
  count -= units;
  return true;
}

void semaphore::release(std::uint32_t units) {
  const std::lock_guard lock(mutex);
  count += units;
  // Waiters want different amounts, so waking only one could pick one that still has too few.
  released.notify_all();
}

}  // namespace concurrent
