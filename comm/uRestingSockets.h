// The sockets of ended requests, kept open and deaf for a while so that
// their ports are not handed out again while an answer to them can still
// arrive (shared by the platform socket layers).
//
// Why: every request leaves from a port of its own, and a late answer (or a
// copy of one) to an ended request arrives on that port. Closed at once, the
// port goes back to the system, which may give it to the next request of the
// same communicator, to the same controller: the late answer would then be
// taken for the new request's answer, with another request's data in it.
// Kept open, the port cannot be handed out; what arrives on it is never
// delivered: it is counted when it is read and thrown away (on Linux as it
// arrives, on Windows when the socket finally closes).
//
// The hold is the request's own Retries x Timeout, counted from its end. Each
// socket layer keeps at most kMaxPerSocket sockets here, and the process at
// most a share of its descriptor limit (ProcessBudget): beyond that spare
// sockets close first, then the oldest resting one closes early. Measured
// cost: one descriptor and about 1 KiB of kernel memory per socket kept.
// docs/performance.md has the figures at 1000 controllers.
//
// Spare sockets: a socket put to rest as reusable may, once its hold has
// ended, be kept a while longer (Keep) and taken again for a later request
// (TakeSpare) instead of a new socket, which saves the four system calls of
// opening and closing one. Its port is then used again, as the system could
// have handed it out again once it was closed; but only a port whose
// request went out once and came back once, and that nothing reached since
// (Heard), is used again: a late or duplicated answer is a sign of a path
// that may deliver another one later. The Linux layer does this, and drains
// the spare's queue before it takes it.
//
// Each socket carries a tag of its layer's choosing (the socket's
// generation), handed back when it closes or is taken, so that what reached
// it can be told apart by request.
//
// Threads: the owner's, under the layer's lock where the layer has a
// listener that looks sockets up (Heard).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>

namespace tavex {

template <class THandle>
class TRestingSockets {
 public:
  using TClock = std::chrono::steady_clock;
  // Resting sockets per socket layer (one layer per communicator). A
  // controller's exchange makes a handful of requests within a hold, an
  // archive fetch one per 256 bytes.
  static constexpr size_t kMaxPerSocket = 64;

  // Count of resting sockets in the whole process.
  static size_t InProcess() { return InProcess_.load(std::memory_order_relaxed); }
  // Resting sockets closed before their hold ended, in the whole process.
  static size_t ClosedEarly() { return ClosedEarly_.load(std::memory_order_relaxed); }

  TRestingSockets() = default;
  TRestingSockets(const TRestingSockets&) = delete;
  TRestingSockets& operator=(const TRestingSockets&) = delete;
  // The owner closes them (CloseAll) before this: Close needs the layer.
  ~TRestingSockets() = default;

  // Puts H (with its Tag) to rest until Until. Closes expired sockets
  // first; then, while this layer or the process is over its budget, the
  // oldest (H itself when nothing else rests here). Close(Handle, Tag)
  // closes one.
  // Puts H (with its Tag) to rest until Until; Reusable: it may be kept as
  // a spare after that. Closes the sockets that Expire(now, Keep) would
  // first; then, while this layer or the process is over its budget, a
  // spare one or else the oldest (H itself when nothing else rests here).
  // Close(Handle, Tag) closes one.
  template <class FClose>
  void Add(THandle H, uint64_t Tag, TClock::time_point Until, size_t ProcessBudget, FClose&& Close,
           TClock::duration Keep = TClock::duration::zero(), bool Reusable = false) {
    const TClock::time_point now = TClock::now();
    Expire(now, Close, Keep);
    Sockets_.push_back({H, Tag, Until, Reusable});
    InProcess_.fetch_add(1, std::memory_order_relaxed);
    while (!Sockets_.empty() &&
           (Sockets_.size() > kMaxPerSocket || InProcess() > ProcessBudget)) {
      const size_t spare = FirstSpare(now, 0);
      if (spare < Sockets_.size()) {
        CloseAt(spare, Close);
      } else {
        ClosedEarly_.fetch_add(1, std::memory_order_relaxed);
        CloseAt(0, Close);
      }
    }
  }

  // Closes every socket whose hold has ended by Now, except the reusable
  // ones whose hold ended less than Keep before Now (the spares).
  template <class FClose>
  void Expire(TClock::time_point Now, FClose&& Close,
              TClock::duration Keep = TClock::duration::zero()) {
    // Holds differ (each request has its own time-out), so the whole list
    // is looked at; it is short.
    for (size_t i = 0; i < Sockets_.size();) {
      const TEntry& e = Sockets_[i];
      if (e.Until <= Now && (!e.Reusable || e.Until + Keep <= Now))
        CloseAt(i, Close);
      else
        ++i;
    }
  }

  // Takes the longest-kept spare socket (reusable, hold ended by Now) whose
  // tag is at least MinTag out of the list, for use again: its handle and
  // tag in H and Tag. False when there is none.
  bool TakeSpare(TClock::time_point Now, uint64_t MinTag, THandle& H, uint64_t& Tag) {
    const size_t i = FirstSpare(Now, MinTag);
    if (i >= Sockets_.size()) return false;
    H = Sockets_[i].Handle;
    Tag = Sockets_[i].Tag;
    Sockets_.erase(Sockets_.begin() + static_cast<std::ptrdiff_t>(i));
    InProcess_.fetch_sub(1, std::memory_order_relaxed);
    return true;
  }

  // Something reached H, when H is kept here: it is no longer reusable
  // (it closes when its hold ends), and its tag is in Tag.
  bool Heard(THandle H, uint64_t& Tag) {
    for (TEntry& e : Sockets_)
      if (e.Handle == H) {
        e.Reusable = false;
        Tag = e.Tag;
        return true;
      }
    return false;
  }

  template <class FClose>
  void CloseAll(FClose&& Close) {
    while (!Sockets_.empty()) CloseAt(0, Close);
  }

  // Sockets kept here: resting and spare.
  size_t Count() const { return Sockets_.size(); }
  // Sockets still in their hold at Now.
  size_t Holding(TClock::time_point Now) const {
    size_t n = 0;
    for (const TEntry& e : Sockets_) n += e.Until > Now ? 1 : 0;
    return n;
  }

 private:
  struct TEntry {
    THandle Handle;
    uint64_t Tag;
    TClock::time_point Until;
    bool Reusable;
  };

  // Index of the first reusable socket whose hold ended by Now, with a tag
  // of at least MinTag; Sockets_.size() when none.
  size_t FirstSpare(TClock::time_point Now, uint64_t MinTag) const {
    for (size_t i = 0; i < Sockets_.size(); ++i) {
      const TEntry& e = Sockets_[i];
      if (e.Reusable && e.Until <= Now && e.Tag >= MinTag) return i;
    }
    return Sockets_.size();
  }

  template <class FClose>
  void CloseAt(size_t I, FClose& Close) {
    const TEntry e = Sockets_[I];
    Sockets_.erase(Sockets_.begin() + static_cast<std::ptrdiff_t>(I));
    InProcess_.fetch_sub(1, std::memory_order_relaxed);
    Close(e.Handle, e.Tag);
  }

  std::deque<TEntry> Sockets_;
  static inline std::atomic<size_t> InProcess_{0};
  static inline std::atomic<size_t> ClosedEarly_{0};
};

}  // namespace tavex
