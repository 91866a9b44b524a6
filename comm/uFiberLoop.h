// The fleet's engine: a few event loops (one thread per core), each serving
// many fibers. A fiber is a stackful coroutine: the code it runs is the
// tool's ordinary blocking code (the staged sequence, the transport with
// its time-outs and retries), but where that code waits for an answer it
// gives its loop to the next fiber instead of holding a thread. A thousand
// controllers are served side by side by two threads, with no thread per
// controller, no listener thread per communicator and no spinning waiter.
//
// Why fibers and not a state machine per controller written out by hand:
// the exchange, the allocation archive fetch and the transport's rules exist
// once, in the form every other caller (the desktop tool's status check,
// tavexctl's single-controller commands, the tests) uses and proves; a
// second, callback-driven copy of them would be a second place for the
// late-answer and foreign-answer guarantees to be got wrong. A switch costs
// well under a microsecond; a thread wake-up costs several, and a thread
// per controller costs its stack and the scheduler's attention.
//
//   caller (tavexctl's main thread, the desktop tool's run thread)
//     |  TFiberGroup::Post(work) ... Wait()
//     v
//   loop 0 thread                      loop 1 thread
//   +--------------------------+       +--------------------------+
//   | ready fibers, run in turn|       | ...                      |
//   | timers (time-outs)       |       |                          |
//   | poller: sockets' input,  |       |                          |
//   |   wake-ups from others   |       |                          |
//   +--------------------------+       +--------------------------+
//
// Linux: the poller is epoll; every communicator's socket layer hands its
// input to a loop instead of a listener thread of its own (WatchInput), and
// the datagram's handler ends the waiting fiber's wait on the same thread.
// Windows: the loops wait on a condition variable, the sockets keep their
// listener threads, and the handler wakes the fiber across threads.
//
// A fiber must not block its thread for long (it holds up every fiber of
// its loop), must not wait for work it posted to the engine (TFiberGroup::
// Wait), and must hold no lock across a suspension: fibers of one loop share
// one thread, and a second fiber taking the same std::mutex would wait for
// itself.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace tavex {

struct TFiber;

// The fiber the calling code runs on; nullptr off the engine's fibers.
TFiber* CurrentFiber();

// Suspends the calling fiber (CurrentFiber() must not be nullptr) until
// WakeFiber is called for it or TimeoutMs passes (TimeoutMs < 0: no
// time-out). A wake that came while the fiber ran is kept: the next
// suspension then returns at once. Waits may also end early (a wake meant
// for an earlier wait): callers check their own condition again.
void SuspendFiber(int TimeoutMs);

// Ends F's suspension (or the next one, when F is running). Any thread; F
// must be alive for the call (the caller knows it waits: a waiter
// registered under the caller's lock, say).
void WakeFiber(TFiber* F);

// Event loops of the engine (one per core, at least 1). They are started on
// first use and live as long as the process.
size_t FiberLoopCount();

// A set of work items, each run on a fiber of its own, started at most
// MaxRunning at a time (0: no bound) and spread over the loops. The items
// share nothing but what they guard themselves.
class TFiberGroup {
 public:
  explicit TFiberGroup(size_t MaxRunning = 0);
  // Waits for every item posted.
  ~TFiberGroup();
  TFiberGroup(const TFiberGroup&) = delete;
  TFiberGroup& operator=(const TFiberGroup&) = delete;

  // Starts Work (or queues it behind the bound) and returns at once. Work
  // must not throw (what it throws is dropped). Any thread.
  void Post(std::function<void()> Work);
  // Items posted and not yet ended.
  size_t Running() const;
  // Waits until every item posted has ended. Not from a fiber.
  void Wait();

 private:
  void Start(std::function<void()> Work);
  void Ended();

  const size_t Max_;
  mutable std::mutex Lock_;
  std::condition_variable Idle_;
  size_t Started_ = 0;  // started and not ended
  std::deque<std::function<void()>> Queued_;
};

// --- For a socket layer (Linux) ------------------------------------------------

// A descriptor watched for input by a loop.
struct TInputWatch;
using TInputWatchHandle = std::shared_ptr<TInputWatch>;

// Watches Fd (level-triggered) on the calling thread's loop when it is one,
// else on the first loop; OnInput runs on that loop's thread, between its
// fibers' turns, while Fd has input. Returns nullptr where the platform has
// no poller for descriptors (the caller then delivers input itself).
TInputWatchHandle WatchInput(int Fd, std::function<void()> OnInput);

// Ends the watch: once this returns, OnInput is not running and never runs
// again. Any thread, but never from inside its own OnInput. Fd must still be
// open.
void EndWatch(const TInputWatchHandle& Watch);

}  // namespace tavex
