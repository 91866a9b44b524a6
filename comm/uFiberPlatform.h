// What the fiber loops need of the platform (uFiberLoopLinux.cpp,
// uFiberLoopWindows.cpp): execution contexts to switch between, and a
// poller that sleeps until input, a wake-up or a time-out. Internal to
// uFiberLoop.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tavex::fiberplat {

struct TContext;

// The calling thread's own context, to switch back to; made once per thread
// (the loop's), never destroyed.
TContext* ThreadContext();

// A context that runs Entry(Arg) on a stack of its own when first switched
// to. Entry must never return: it ends by switching away with Dying set.
// nullptr when no stack could be had.
TContext* CreateContext(void (*Entry)(void*), void* Arg);

// Frees a context that has switched away for the last time (Dying), or was
// never started. Its stack may be kept for the next CreateContext.
void DestroyContext(TContext* C);

// Saves the running context in From and runs To. Dying: From never runs
// again (it may be destroyed once the switch is done).
void Switch(TContext* From, TContext* To, bool Dying = false);

// Sleeps until input on a watched descriptor, a Wake or a time-out.
class TPoller {
 public:
  TPoller();
  ~TPoller();
  TPoller(const TPoller&) = delete;
  TPoller& operator=(const TPoller&) = delete;

  // Whether descriptors can be watched at all (Linux: epoll).
  static bool WatchesDescriptors();
  // Level-triggered input watch of Fd, reported with Tag. False on failure.
  bool Add(int Fd, uint64_t Tag);
  void Remove(int Fd);
  // Waits at most TimeoutMs (< 0: until something happens) and calls
  // OnInput(Tag) for each watched descriptor that has input.
  void Wait(int TimeoutMs, const std::function<void(uint64_t)>& OnInput);
  // Ends a Wait under way, or the next one. Any thread.
  void Wake();

 private:
  struct TImpl;
  TImpl* Impl_;
};

}  // namespace tavex::fiberplat
