/*
 * Runs DecoderThread with bodies that sleep or wait for a flag, inside and outside a DecoderScope,
 * and checks when join and leaveIfStuck give up on them. The limit passed to them applies to the
 * time inside a scope, not to other work. After join the object is no longer joinable, whether the
 * thread ended or was left behind.
 */
#include "tonvella/imageio/decoder_threads.h"

#include <atomic>
#include <memory>

#include "support/testing.h"

namespace tonvella::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls without a limit of its own, so a flag that is never set hangs the caller.
void waitFor(const std::atomic<bool>& flag) {
  while (!flag) std::this_thread::sleep_for(1ms);
}

TEST(DecoderThread, WaitsForWorkOutsideADecoderHoweverLong) {
  std::atomic<bool> done = false;
  DecoderThread thread([&] {
    std::this_thread::sleep_for(200ms);
    done = true;
  });
  // The limit is 1 ms and the work takes 200 ms, but no scope is open, so join waits to the end.
  EXPECT_TRUE(thread.join(1ms));
  EXPECT_TRUE(done);
  EXPECT_FALSE(thread.joinable());
}

TEST(DecoderThread, WaitsForADecoderThatEndsInTime) {
  std::atomic<bool> done = false;
  DecoderThread thread([&] {
    {
      const DecoderScope outer;
      // Scopes may nest on one thread.
      const DecoderScope inner;
      std::this_thread::sleep_for(50ms);
    }
    done = true;
  });
  EXPECT_TRUE(thread.join(10s));
  EXPECT_TRUE(done);
}

/// On the heap, and shared: a thread that is left goes on holding them when the test is over.
struct Flags {
  std::atomic<bool> entered = false, release = false, cameOut = false;
};

TEST(DecoderThread, LeavesAThreadThatIsStuckInADecoderWhereItIs) {
  const auto flags = std::make_shared<Flags>();
  DecoderThread thread([flags] {
    {
      const DecoderScope decoding;
      flags->entered = true;
      waitFor(flags->release);
    }
    flags->cameOut = true;
  });
  // The checks below need the thread to be inside its scope already.
  waitFor(flags->entered);
  EXPECT_FALSE(thread.leaveIfStuck(10s));
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(thread.join(100ms));
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_FALSE(thread.joinable());

  // Whatever the decoder does then, the thread stays inside.
  flags->release = true;
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(flags->cameOut);
}

TEST(DecoderThread, CountsTheTimeInOneDecoderOnly) {
  const auto flags = std::make_shared<Flags>();
  DecoderThread thread([flags] {
    for (int i = 0; i < 5; ++i) {
      const DecoderScope decoding;
      std::this_thread::sleep_for(40ms);
    }
    const DecoderScope decoding;
    waitFor(flags->release);
  });
  std::this_thread::sleep_for(120ms);
  EXPECT_FALSE(thread.leaveIfStuck(150ms));
  std::this_thread::sleep_for(300ms);
  // The five short scopes end after about 200 ms. Now, at about 420 ms, the last scope has been
  // open for some 220 ms, which is past the limit of 150.
  EXPECT_TRUE(thread.leaveIfStuck(150ms));
  flags->release = true;
}

TEST(DecoderScope, DoesNothingOnOtherThreads) {
  { const DecoderScope decoding; }
  SUCCEED();
}

}  // namespace
}  // namespace tonvella::test
