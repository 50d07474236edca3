/*
 * Runs jobs on a pool of workers by priority, and jobs that share a key one after another. Each
 * key's waiting jobs form a line under linesMutex, which a single pool job drains.
 */
#include "tonvella/storage/io_queue.h"

#include <algorithm>

#include "tonvella/concurrent/shared_instance.h"
#include "tonvella/core/diagnostics.h"

namespace tonvella {
namespace {

void printFailure() { printLine("Error in IO job: ", currentExceptionMessage()); }

}  // namespace

std::shared_ptr<IOQueue> IOQueue::getInstance() { return concurrent::shared_instance<IOQueue>::get(); }

void IOQueue::reset() { concurrent::shared_instance<IOQueue>::reset(); }

unsigned IOQueue::workerCount(unsigned hardwareThreads) {
  // 8 hardware threads give 5 workers (5.28 cut down); an unknown count, reported as 0, gives 2.
  return std::max(static_cast<unsigned>(hardwareThreads * 0.66), 2U);
}

IOQueue::IOQueue() : concurrent::priority_task_queue(workerCount(std::thread::hardware_concurrency())) {}

std::future<void> IOQueue::enqueue(std::function<void()> task, int priority) {
  return submit(priority, [task = std::move(task)] {
    try {
      task();
    } catch (...) {
      printFailure();
      throw;
    }
  });
}

void IOQueue::enqueueInOrder(const std::string& key, std::function<void()> task) {
  const std::lock_guard lock(linesMutex);
  const auto [line, isNew] = lines.try_emplace(key);
  line->second.push_back(std::move(task));
  // A key stays in the map while its runner is queued or running, so later tasks only join the
  // line.
  if (isNew) enqueue([this, key] { runLine(key); }, 0);
}

void IOQueue::runLine(const std::string& key) {
  for (;;) {
    std::function<void()> task;
    {
      const std::lock_guard lock(linesMutex);
      auto& line = lines.at(key);
      if (line.empty()) {
        // Erased under the lock that found it empty; otherwise a task added in between would join
        // a line with no runner.
        lines.erase(key);
        return;
      }
      task = std::move(line.front());
      line.pop_front();
    }
    try {
      task();
    } catch (...) {
      printFailure();
    }
  }
}

}  // namespace tonvella
