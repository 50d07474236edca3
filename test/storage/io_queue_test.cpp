/*
 * Checks how many workers the queue uses, that jobs of one key run in order without blocking other
 * keys, and that a throwing job doesn't stop it.
 */
#include "tonvella/storage/io_queue.h"

#include <numeric>

#include "support/testing.h"

namespace tonvella::test {
namespace {

TEST(IOQueue, UsesTwoThirdsOfTheProcessors) {
  // A count of 0, which std::thread::hardware_concurrency may return, still gives two workers.
  for (const auto& [processors, workers] : {std::pair{0U, 2U}, {4, 2}, {6, 3}, {8, 5}, {32, 21}}) {
    EXPECT_EQ(IOQueue::workerCount(processors), workers);
  }
}

TEST(IOQueue, JobsOfOneKeyKeepTheirOrderAndHoldNoOthersUp) {
  concurrent::semaphore otherKeyRan;
  std::vector<int> order;
  // This blocks key "a" until the job of "b" has run; if "b" had to wait its turn behind "a", the
  // test would hang.
  IOQueue::getInstance()->enqueueInOrder("a", [&] { otherKeyRan.acquire(); });
  for (int i = 0; i < 50; ++i) IOQueue::getInstance()->enqueueInOrder("a", [&order, i] { order.push_back(i); });
  IOQueue::getInstance()->enqueueInOrder("b", [&] { otherKeyRan.release(); });
  IOQueue::reset();

  std::vector<int> expected(50);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(order, expected);
}

TEST(IOQueue, PrintsWhatAJobThrowsAndGoesOn) {
  const std::string printed = printedBy([] {
    IOQueue queue;
    queue.enqueue([] { throw std::runtime_error("torn"); }, 0);
    // This isn't a std::exception, so catching those alone wouldn't be enough.
    queue.enqueueInOrder("a", [] { throw "scratched"; });
    queue.enqueueInOrder("a", [] { printLine("next"); });
  });
  EXPECT_THAT(printed, testing::AllOf(HasSubstr("torn"), HasSubstr("scratched"), HasSubstr("next")));
}

}  // namespace
}  // namespace tonvella::test
