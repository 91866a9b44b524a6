/*
 * Runs cooperative fibers on a small pool of loop threads, each sleeping in its poller until input
 * arrives, another thread wakes it, or its nearest timer is due. Other threads hand new fibers and
 * wakes to a loop through its Inbox under a mutex, then wake its poller; everything else in a loop
 * is touched only by its own thread. A fiber suspends with an optional time-out. Its WaitSeq makes
 * a timer from an earlier wait void, and a wake that comes before it suspends is kept as
 * WakePending. TFiberGroup caps how many posted works run at once and starts a queued one each
 * time one ends. Input watches run a callback on a loop's thread when the poller reports their
 * descriptor.
 */
#include "comm/uFiberLoop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <queue>
#include <thread>
#include <unordered_map>
#include <vector>

#include "comm/uFiberPlatform.h"

namespace tavex {

namespace {

using TClock = std::chrono::steady_clock;

// The most loop threads started, whatever the hardware count is.
constexpr size_t kMaxLoops = 16;

struct TLoop;

}  // namespace

struct TFiber {
  uint64_t Id = 0;
  TLoop* Loop = nullptr;  // fixed for the fiber's life
  fiberplat::TContext* Context = nullptr;
  std::function<void()> Work;
  // The loop's thread only:
  enum class TState : uint8_t { Ready, Running, Waiting, Done } State = TState::Ready;
  // Set by a wake that found the fiber running or ready, so that its next SuspendFiber returns at
  // once instead of missing that wake.
  bool WakePending = false;
  uint64_t WaitSeq = 0;  // tells a time-out of this wait from one of an earlier wait
};

struct TInputWatch {
  std::mutex Lock;  // held while OnInput runs
  std::function<void()> OnInput;
  int Fd = -1;
  uint64_t Tag = 0;
  TLoop* Loop = nullptr;
};

namespace {

// Ordered by time alone. A timer counts only if its Seq still equals the fiber's WaitSeq when it
// expires, and std::greater turns the queue into a min-heap with the earliest on top.
struct TTimer {
  TClock::time_point At;
  uint64_t Fiber;
  uint64_t Seq;
  bool operator>(const TTimer& O) const { return At > O.At; }
};

// Null on any thread that is not a loop's. CurrentFiber, Spawn, WakeFiber and WatchInput use it to
// tell whether they run on a loop.
thread_local TLoop* tLoop = nullptr;

struct TLoop {
  fiberplat::TPoller Poller;
  fiberplat::TContext* Main = nullptr;
  TFiber* Current = nullptr;

  // The loop's thread only.
  std::unordered_map<uint64_t, TFiber*> Fibers;
  std::deque<TFiber*> Ready;
  std::priority_queue<TTimer, std::vector<TTimer>, std::greater<TTimer>> Timers;

  // From other threads.
  std::mutex Inbox;
  std::vector<TFiber*> Born;
  std::vector<uint64_t> Wakes;

  std::mutex WatchLock;
  std::unordered_map<uint64_t, TInputWatchHandle> Watches;
  uint64_t NextWatch = 1;

  void Run() {
    tLoop = this;
    Main = fiberplat::ThreadContext();
    std::vector<TFiber*> born;
    std::vector<uint64_t> wakes;
    for (;;) {
      {
        std::lock_guard<std::mutex> g(Inbox);
        born.swap(Born);
        wakes.swap(Wakes);
      }
      // New fibers are registered before the wakes are applied, so a wake sent right after a spawn
      // in the same batch finds its fiber.
      for (TFiber* f : born) {
        Fibers.emplace(f->Id, f);
        Ready.push_back(f);
      }
      born.clear();
      for (uint64_t id : wakes) {
        auto it = Fibers.find(id);
        if (it != Fibers.end()) WakeHere(it->second);
      }
      wakes.clear();

      // Fibers made ready while this runs join the same deque and run in this turn, so the poll
      // happens only once none is ready.
      while (!Ready.empty()) {
        TFiber* f = Ready.front();
        Ready.pop_front();
        Resume(f);
      }

      // -1 when no live timer is left: the poll then waits for input or a Wake. With 2.3 ms left
      // the poll waits 3 ms; a wait never exceeds 60000 ms and simply repeats.
      int timeout = -1;
      while (!Timers.empty()) {
        const TTimer& t = Timers.top();
        auto it = Fibers.find(t.Fiber);
        if (it == Fibers.end() || it->second->State != TFiber::TState::Waiting ||
            it->second->WaitSeq != t.Seq) {
          Timers.pop();  // that wait is over
          continue;
        }
        const auto left = t.At - TClock::now();
        // Rounded up: a wait never ends before its time.
        timeout = left <= TClock::duration::zero()
                      ? 0
                      : static_cast<int>(std::min<int64_t>(
                            std::chrono::ceil<std::chrono::milliseconds>(left).count(), 60000));
        break;
      }
      Poller.Wait(timeout, [this](uint64_t Tag) { Input(Tag); });

      const auto now = TClock::now();
      // A fiber woken before its timer has a new WaitSeq, so its expired timer is dropped here.
      while (!Timers.empty() && Timers.top().At <= now) {
        const TTimer t = Timers.top();
        Timers.pop();
        auto it = Fibers.find(t.Fiber);
        if (it != Fibers.end() && it->second->State == TFiber::TState::Waiting &&
            it->second->WaitSeq == t.Seq) {
          it->second->State = TFiber::TState::Ready;
          Ready.push_back(it->second);
        }
      }
    }
  }

  // F's wait ends (or, running or ready, its next one).
  void WakeHere(TFiber* F) {
    if (F->State == TFiber::TState::Waiting) {
      F->State = TFiber::TState::Ready;
      ++F->WaitSeq;  // its timer, if any, is void
      Ready.push_back(F);
    } else if (F->State != TFiber::TState::Done) {
      F->WakePending = true;
    }
  }

  void Resume(TFiber* F) {
    F->State = TFiber::TState::Running;
    Current = F;
    fiberplat::Switch(Main, F->Context);
    Current = nullptr;
    // A finished fiber is freed here, on the loop's own context, because it cannot free the stack
    // it is running on.
    if (F->State == TFiber::TState::Done) {
      Fibers.erase(F->Id);
      fiberplat::DestroyContext(F->Context);
      delete F;
    }
  }

  // The handle is copied so the watch survives EndWatch erasing it. The watch's own lock keeps
  // OnInput and EndWatch apart, and a throw is swallowed so the loop goes on.
  void Input(uint64_t Tag) {
    TInputWatchHandle w;
    {
      std::lock_guard<std::mutex> g(WatchLock);
      auto it = Watches.find(Tag);
      if (it == Watches.end()) return;
      w = it->second;
    }
    std::lock_guard<std::mutex> g(w->Lock);
    if (!w->OnInput) return;
    try {
      w->OnInput();
    } catch (...) {
    }
  }

  // From any thread.
  void Adopt(TFiber* F) {
    // On its own thread no lock is needed, and the fiber runs in this turn's ready pass.
    if (tLoop == this) {
      Fibers.emplace(F->Id, F);
      Ready.push_back(F);
      return;
    }
    {
      std::lock_guard<std::mutex> g(Inbox);
      Born.push_back(F);
    }
    Poller.Wake();
  }
};

// The loops, started on first use; never ended (their threads sleep in
// the poller when idle, and the process's end takes them).
struct TLoops {
  std::vector<TLoop*> All;
  std::atomic<size_t> Next{0};
  std::atomic<uint64_t> NextFiber{1};

  TLoops() {
    // hardware_concurrency may report 0; the clamp still gives one loop.
    const size_t n = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxLoops);
    for (size_t i = 0; i < n; ++i) {
      auto* loop = new TLoop();
      try {
        // If a thread cannot start, fewer loops are kept. With none, Pick returns null and Spawn
        // fails.
        std::thread([loop] { loop->Run(); }).detach();
      } catch (...) {
        delete loop;
        break;
      }
      All.push_back(loop);
    }
  }

  TLoop* Pick() {
    if (All.empty()) return nullptr;
    // Round robin. Relaxed ordering is enough because only the spread matters.
    return All[Next.fetch_add(1, std::memory_order_relaxed) % All.size()];
  }
};

TLoops& Loops() {
  static auto* loops = new TLoops();  // outlives every static destructor
  return *loops;
}

void FiberMain(void* Arg) {
  auto* f = static_cast<TFiber*>(Arg);
  try {
    f->Work();
  } catch (...) {
  }
  f->Work = nullptr;  // what it holds goes while the fiber still runs
  // Done is set before switching away, so Resume deletes the fiber.
  f->State = TFiber::TState::Done;
  fiberplat::Switch(f->Context, f->Loop->Main, true);
}

// Starts Work on a new fiber; false when none could be made.
bool Spawn(std::function<void()>& Work) {
  // A fiber that spawns stays on its own loop.
  TLoop* loop = tLoop != nullptr ? tLoop : Loops().Pick();
  if (loop == nullptr) return false;
  auto* f = new TFiber();
  f->Id = Loops().NextFiber.fetch_add(1, std::memory_order_relaxed);
  f->Loop = loop;
  f->Context = fiberplat::CreateContext(&FiberMain, f);
  if (f->Context == nullptr) {
    delete f;
    return false;
  }
  // Work is moved only once a context exists. On failure the caller's Work is untouched, so Start
  // can still run it itself.
  f->Work = std::move(Work);
  loop->Adopt(f);
  return true;
}

}  // namespace

TFiber* CurrentFiber() { return tLoop != nullptr ? tLoop->Current : nullptr; }

// Does nothing off a fiber. Returns after a wake or the time-out, and the caller cannot tell
// which.
void SuspendFiber(int TimeoutMs) {
  TLoop* loop = tLoop;
  TFiber* f = loop != nullptr ? loop->Current : nullptr;
  if (f == nullptr) return;
  if (f->WakePending) {
    f->WakePending = false;
    return;
  }
  f->State = TFiber::TState::Waiting;
  ++f->WaitSeq;
  // A negative TimeoutMs waits for a wake alone.
  if (TimeoutMs >= 0)
    loop->Timers.push({TClock::now() + std::chrono::milliseconds(TimeoutMs), f->Id, f->WaitSeq});
  fiberplat::Switch(f->Context, loop->Main);
  // A wake that came after a time-out made the fiber ready is dropped here, so it cannot end the
  // next wait.
  f->WakePending = false;
}

void WakeFiber(TFiber* F) {
  if (F == nullptr) return;
  TLoop* loop = F->Loop;
  if (tLoop == loop) {
    loop->WakeHere(F);
    return;
  }
  {
    std::lock_guard<std::mutex> g(loop->Inbox);
    loop->Wakes.push_back(F->Id);
  }
  loop->Poller.Wake();
}

// Reports at least 1 even when no loop thread could start.
size_t FiberLoopCount() { return std::max<size_t>(1, Loops().All.size()); }

// --- Groups ------------------------------------------------------------------------

TFiberGroup::TFiberGroup(size_t MaxRunning) : Max_(MaxRunning) {}

TFiberGroup::~TFiberGroup() { Wait(); }

void TFiberGroup::Post(std::function<void()> Work) {
  {
    std::lock_guard<std::mutex> g(Lock_);
    // Max_ 0 means no limit.
    if (Max_ > 0 && Started_ >= Max_) {
      Queued_.push_back(std::move(Work));
      return;
    }
    ++Started_;
  }
  Start(std::move(Work));
}

void TFiberGroup::Start(std::function<void()> Work) {
  std::function<void()> item = [this, Work = std::move(Work)]() mutable {
    try {
      Work();
    } catch (...) {
    }
    // What the work holds goes before its end is told: the poster may
    // free what it refers to as soon as Wait returns.
    Work = nullptr;
    Ended();
  };
  // On the fallback path, Ended may also start queued work on this same thread, recursively.
  if (!Spawn(item)) {
    // No fiber to be had (no stack, no loop): served on the poster's thread.
    item();
  }
}

void TFiberGroup::Ended() {
  std::function<void()> next;
  {
    std::lock_guard<std::mutex> g(Lock_);
    // Queued work takes over the finished one's slot, so Started_ stays unchanged.
    if (!Queued_.empty()) {
      next = std::move(Queued_.front());
      Queued_.pop_front();
    } else {
      --Started_;
      Idle_.notify_all();
      return;
    }
  }
  Start(std::move(next));
}

size_t TFiberGroup::Running() const {
  std::lock_guard<std::mutex> g(Lock_);
  return Started_ + Queued_.size();
}

void TFiberGroup::Wait() {
  std::unique_lock<std::mutex> l(Lock_);
  Idle_.wait(l, [this] { return Started_ == 0 && Queued_.empty(); });
}

// --- Input watches -----------------------------------------------------------------

TInputWatchHandle WatchInput(int Fd, std::function<void()> OnInput) {
  if (!fiberplat::TPoller::WatchesDescriptors() || Fd < 0) return nullptr;
  // Off a loop thread, every watch goes to the first loop.
  TLoop* loop = tLoop != nullptr ? tLoop : Loops().All.empty() ? nullptr : Loops().All.front();
  if (loop == nullptr) return nullptr;
  auto w = std::make_shared<TInputWatch>();
  w->OnInput = std::move(OnInput);
  w->Fd = Fd;
  w->Loop = loop;
  {
    std::lock_guard<std::mutex> g(loop->WatchLock);
    w->Tag = loop->NextWatch++;
    // Registered before Poller.Add, so input reported at once finds its watch.
    loop->Watches.emplace(w->Tag, w);
  }
  if (!loop->Poller.Add(Fd, w->Tag)) {
    std::lock_guard<std::mutex> g(loop->WatchLock);
    loop->Watches.erase(w->Tag);
    return nullptr;
  }
  return w;
}

// After it returns no OnInput of this watch runs. It must not be called from inside that OnInput,
// which holds the same lock.
void EndWatch(const TInputWatchHandle& Watch) {
  if (!Watch) return;
  {
    // Waits for an OnInput under way on the loop's thread.
    std::lock_guard<std::mutex> g(Watch->Lock);
    Watch->OnInput = nullptr;
  }
  TLoop* loop = Watch->Loop;
  loop->Poller.Remove(Watch->Fd);
  std::lock_guard<std::mutex> g(loop->WatchLock);
  loop->Watches.erase(Watch->Tag);
}

}  // namespace tavex
