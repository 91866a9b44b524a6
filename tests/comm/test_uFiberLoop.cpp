// The engine's fibers and loops: every item runs once, the bound holds,
// waits end by wake or by time-out and never early by themselves, a wake
// that comes first is kept, and a watch that has ended never delivers.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "comm/uFiberLoop.h"
#include "plc/uFleet.h"

using namespace tavex;
using Clock = std::chrono::steady_clock;

namespace {

int64_t MsSince(Clock::time_point T) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - T).count();
}

}  // namespace

TEST(FiberGroup, EveryItemOnceWithinItsBoundOnTheLoopsThreads) {
  struct TCase {
    size_t Items, Bound;
  };
  for (const TCase& k : std::vector<TCase>{{0, 0}, {1, 0}, {50, 3}, {2000, 0}, {300, 1}}) {
    SCOPED_TRACE(testing::Message() << k.Items << " items, bound " << k.Bound);
    std::vector<std::atomic<int>> hits(k.Items);
    std::atomic<size_t> now{0}, most{0};
    std::mutex m;
    std::set<std::thread::id> threads;
    {
      TFiberGroup group(k.Bound);
      for (size_t i = 0; i < k.Items; ++i)
        group.Post([&, i] {
          const size_t running = ++now;
          size_t seen = most.load();
          while (running > seen && !most.compare_exchange_weak(seen, running)) {
          }
          EXPECT_NE(CurrentFiber(), nullptr);
          if (k.Bound == 0 && k.Items > 100) {
            // Unbounded: hold on until more than a hundred run at once (the
            // deadline only keeps a broken engine from hanging the test).
            // Starting a fiber is slow under the sanitizers, so a fixed
            // pause would prove nothing.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (most.load() <= 100 && std::chrono::steady_clock::now() < until) SuspendFiber(1);
          } else {
            SuspendFiber(1);  // the others get their turn meanwhile
          }
          hits[i]++;
          {
            std::lock_guard<std::mutex> g(m);
            threads.insert(std::this_thread::get_id());
          }
          --now;
        });
      group.Wait();
      EXPECT_EQ(group.Running(), 0u);
    }
    for (auto& h : hits) EXPECT_EQ(h.load(), 1);
    if (k.Bound > 0) {
      EXPECT_LE(most.load(), k.Bound);
    }
    if (k.Bound == 0 && k.Items > 100) {
      EXPECT_GT(most.load(), 100u) << "items must wait side by side";
    }
    EXPECT_LE(threads.size(), FiberLoopCount());
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  }
}

TEST(FiberGroup, AThrowingItemEndsAloneAndRunPoolInsideAFiberRunsInline) {
  std::atomic<int> done{0};
  TFiberGroup group;
  group.Post([] { throw std::runtime_error("bad allocation line"); });
  group.Post([&] {
    // A fiber must not wait for fibers of its own loop: RunPool serves the
    // items itself, in order.
    std::vector<size_t> order;
    RunPool(5, 0, [&](size_t i) { order.push_back(i); });
    EXPECT_EQ(order, (std::vector<size_t>{0, 1, 2, 3, 4}));
    ++done;
  });
  group.Wait();
  EXPECT_EQ(done.load(), 1);
}

TEST(FiberWait, EndsByWakeByTimeoutAndKeepsAnEarlyWake) {
  // Wakes from another thread end the wait long before its time-out.
  std::atomic<TFiber*> fiber{nullptr};
  std::atomic<int64_t> waited{-1};
  TFiberGroup group;
  group.Post([&] {
    fiber = CurrentFiber();
    const auto t0 = Clock::now();
    SuspendFiber(5000);
    waited = MsSince(t0);
  });
  while (fiber.load() == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  WakeFiber(fiber.load());
  group.Wait();
  EXPECT_GE(waited.load(), 15);
  EXPECT_LT(waited.load(), 2000);

  // A time-out ends it no earlier than asked.
  group.Post([&] {
    const auto t0 = Clock::now();
    SuspendFiber(30);
    waited = MsSince(t0);
  });
  group.Wait();
  EXPECT_GE(waited.load(), 30);

  // A wake given while the fiber runs ends its next wait at once.
  group.Post([&] {
    WakeFiber(CurrentFiber());
    const auto t0 = Clock::now();
    SuspendFiber(5000);
    waited = MsSince(t0);
  });
  group.Wait();
  EXPECT_LT(waited.load(), 1000);
}

TEST(InputWatch, DeliversWhileWatchedAndNeverOnceEnded) {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ASSERT_GE(fd, 0);
  std::atomic<int> calls{0};
  auto watch = WatchInput(fd, [&] {
    uint64_t v = 0;
    [[maybe_unused]] const ssize_t r = ::read(fd, &v, sizeof v);
    ++calls;
  });
  ASSERT_NE(watch, nullptr);
  const uint64_t one = 1;
  ASSERT_EQ(::write(fd, &one, sizeof one), 8);
  for (int i = 0; i < 2000 && calls.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(calls.load(), 1);

  EndWatch(watch);
  ASSERT_EQ(::write(fd, &one, sizeof one), 8);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(calls.load(), 1);
  ::close(fd);
}
