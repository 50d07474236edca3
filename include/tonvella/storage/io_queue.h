#pragma once

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "tonvella/concurrent/task_queue.h"

namespace tonvella {

/// The workers for file jobs that must not hold the caller up. What a job throws is printed.
class IOQueue final : public concurrent::priority_task_queue {
 public:
  /// The process-wide pool. A job must call neither this nor `reset`, which would wait for that very job.
  static std::shared_ptr<IOQueue> getInstance();
  /// Lets go of the process-wide pool, which runs all its jobs and ends with its last holder.
  static void reset();

  /// Two thirds of the processors, leaving some to the render thread's driver and to the host; at least two.
  static unsigned workerCount(unsigned hardwareThreads);

  IOQueue();
  ~IOQueue() override { drain(); }

  /// The future carries what the job throws, too.
  std::future<void> enqueue(std::function<void()> task, int priority);
  /// Jobs with the same key run one after another, in the order of the calls, and occupy no worker while they wait.
  void enqueueInOrder(const std::string& key, std::function<void()> task);

 private:
  void runLine(const std::string& key);

  std::mutex linesMutex;
  std::unordered_map<std::string, std::deque<std::function<void()>>> lines;  ///< a key is here while a worker serves it
};

}  // namespace tonvella
