// The fiber loops on Windows: the system's own fibers for the switches, a
// condition variable for the waits. The socket layer keeps its listener
// threads here; their handlers end a fiber's wait across threads
// (WakeFiber), so no descriptor is watched by the loops.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "comm/uFiberPlatform.h"

namespace tavex::fiberplat {

namespace {
constexpr SIZE_T kStackBytes = 512 * 1024;
}

struct TContext {
  LPVOID Fiber = nullptr;
  void (*Entry)(void*) = nullptr;
  void* Arg = nullptr;
  bool Thread = false;
};

namespace {

thread_local TContext* tThread = nullptr;

void CALLBACK FiberStart(LPVOID Param) {
  auto* c = static_cast<TContext*>(Param);
  c->Entry(c->Arg);
}

}  // namespace

TContext* ThreadContext() {
  if (tThread == nullptr) {
    auto* c = new TContext();  // one per loop thread, for its whole life
    c->Thread = true;
    c->Fiber = ::ConvertThreadToFiber(nullptr);
    if (c->Fiber == nullptr) {
      // Already a fiber. (The header's own read of the thread block trips
      // GCC's bounds check.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
      c->Fiber = ::GetCurrentFiber();
#pragma GCC diagnostic pop
    }
    tThread = c;
  }
  return tThread;
}

TContext* CreateContext(void (*Entry)(void*), void* Arg) {
  auto* c = new TContext();
  c->Entry = Entry;
  c->Arg = Arg;
  c->Fiber = ::CreateFiber(kStackBytes, &FiberStart, c);
  if (c->Fiber == nullptr) {
    delete c;
    return nullptr;
  }
  return c;
}

void DestroyContext(TContext* C) {
  if (C == nullptr || C->Thread) return;
  ::DeleteFiber(C->Fiber);
  delete C;
}

void Switch(TContext* /*From*/, TContext* To, bool /*Dying*/) { ::SwitchToFiber(To->Fiber); }

struct TPoller::TImpl {
  std::mutex Lock;
  std::condition_variable Changed;
  bool Woken = false;
};

TPoller::TPoller() : Impl_(new TImpl()) {}

TPoller::~TPoller() { delete Impl_; }

bool TPoller::WatchesDescriptors() { return false; }

bool TPoller::Add(int, uint64_t) { return false; }

void TPoller::Remove(int) {}

void TPoller::Wait(int TimeoutMs, const std::function<void(uint64_t)>&) {
  std::unique_lock<std::mutex> l(Impl_->Lock);
  if (TimeoutMs < 0)
    Impl_->Changed.wait(l, [this] { return Impl_->Woken; });
  else
    Impl_->Changed.wait_for(l, std::chrono::milliseconds(TimeoutMs), [this] { return Impl_->Woken; });
  Impl_->Woken = false;
}

void TPoller::Wake() {
  std::lock_guard<std::mutex> g(Impl_->Lock);
  Impl_->Woken = true;
  Impl_->Changed.notify_one();
}

}  // namespace tavex::fiberplat
