/*
 * Checks the order, waking, clearing and shutdown of `priority_task_queue`. The tests on
 * `BusyQueue` hold the only worker inside a gate task, so what they submit stays queued until
 * `release`; the others let the workers run freely. `wait` must return once nothing is queued,
 * even while a task runs, and `drain` once nothing runs either.
 */
#include "tonvella/concurrent/task_queue.h"

#include <atomic>
#include <climits>

#include "support/testing.h"

namespace concurrent {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

/// A queue whose only worker is inside a task until `release`.
class BusyQueue : public testing::Test {
 protected:
  BusyQueue() {
    queue.submit(0, [this] { gate.acquire(); });
    // Returns once the worker has taken the gate task; before that, a task of higher priority
    // could overtake it.
    queue.wait();
  }
  void release() { gate.release(); }

  // Declared before the queue and so destroyed after it: the gate must outlive the worker that
  // waits at it.
  semaphore gate;
  priority_task_queue queue{1};
};

TEST_F(BusyQueue, RunsHighestPriorityFirstAndEqualsInOrder) {
  std::vector<char> order;
  for (const auto& task : {std::pair{0, 'a'}, {1, 'b'}, {0, 'c'}, {INT_MIN, 'd'}, {INT_MAX, 'e'}}) {
    queue.submit(task.first, [&order, task] { order.push_back(task.second); });
  }
  EXPECT_EQ(queue.size(), 5U);
  release();
  queue.drain();
  EXPECT_THAT(order, ElementsAre('e', 'b', 'a', 'c', 'd'));
}

TEST_F(BusyQueue, ClearBreaksPromisesAndWakesEveryWaiter) {
  auto dropped = queue.submit(0, [] {});
  auto first = std::async(std::launch::async, [&] { queue.wait(); });
  auto second = std::async(std::launch::async, [&] { queue.wait(); });
  EXPECT_EQ(first.wait_for(50ms), std::future_status::timeout);

  queue.clear();
  EXPECT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_THROW(dropped.get(), std::future_error);
  release();
}

TEST_F(BusyQueue, TakingTheLastTaskWakesEveryWaiter) {
  queue.submit(0, [] {});
  std::vector<std::future<void>> waiters(3);
  for (auto& waiter : waiters) waiter = std::async(std::launch::async, [&] { queue.wait(); });
  EXPECT_EQ(waiters.back().wait_for(50ms), std::future_status::timeout);
  release();
  for (auto& waiter : waiters) EXPECT_EQ(waiter.wait_for(10s), std::future_status::ready);
}

TEST(TaskQueue, DrainWaitsForTasksThatRunningTasksPush) {
  priority_task_queue queue(3);
  std::atomic<int> links = 0;
  std::function<void()> link = [&] {
    std::this_thread::sleep_for(5ms);
    // A link queues the next one before it ends, so the queue is empty while a link still runs; a
    // `drain` that didn't count running tasks would return before 10.
    if (++links < 10) queue.submit(0, link);
  };
  queue.submit(0, link);
  queue.drain();
  EXPECT_EQ(links, 10);
}

TEST(TaskQueue, AnExceptionGoesToItsFutureAndTheWorkerLives) {
  priority_task_queue queue(1);
  auto failing = queue.submit(0, [] { throw std::runtime_error("fogged"); });
  EXPECT_TRUE(queue.submit(0, [] { return true; }).get());
  EXPECT_THROW(failing.get(), std::runtime_error);
}

TEST(TaskQueue, DestructionRunsWhatIsQueued) {
  std::atomic<int> done = 0;
  {
    priority_task_queue queue(2);
    for (int i = 0; i < 100; ++i) queue.submit(0, [&] { ++done; });
  }
  EXPECT_EQ(done, 100);
}

}  // namespace
}  // namespace concurrent
