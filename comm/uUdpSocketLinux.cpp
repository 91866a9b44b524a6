// The Linux socket layer: plain UDP descriptors in an epoll set of the
// socket's own, which one of the engine's event loops watches (uFiberLoop.h):
// the loop of the thread that first activates the socket, when that is one
// (a fiber of the fleet: the datagram's handler then ends the fiber's wait
// on the same thread, without a wake-up across threads), else the first
// loop. A socket used to cost a listener thread of its own; a thousand
// communicators now cost no thread at all, and one descriptor each besides
// their sockets.
//
// A request's socket stays in the set while it rests, so that what reaches
// its port is read and thrown away as it comes (counted, never delivered);
// once its hold has ended, a port whose request went out once and came back
// once, and that nothing reached since, is kept a few seconds more as a
// spare and taken again for a later request of the same communicator.
// Measured on the watch of 1000 controllers every second (docs/performance.md):
// a round trip used to make eleven system calls (socket, bind, setsockopt,
// two epoll_ctl, send, the set's epoll_wait, three receives, close); with
// spares it makes five (send, epoll_wait, the answer's receive, the drains
// when the socket is retired and when it is taken again), and the tool's CPU
// fell from about 15 % to about 11 % of one core.
//
// Why not an Asio socket per request: closing an Asio socket completes its
// pending wait as aborted through the io_context, which wakes the listener
// thread once more for every request (measured: about 30 us a request on
// loopback, docs/performance.md). A descriptor that is closed simply leaves
// the epoll set; the listener is woken only by datagrams.
#include "comm/uUdpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <thread>

#include "comm/uFiberLoop.h"
#include "comm/uRestingSockets.h"
#include "hostutil/uEthernetUtils.h"

namespace tavex {

namespace {
// Whole datagrams are received so the kernel never truncates silently; the
// receive path itself looks at no more than its own limit.
constexpr size_t kReceiveBuffer = 65536;
// The epoll tag of the wake-up descriptor; sockets are tagged with their
// descriptor + 1.
constexpr uint64_t kWakeTag = 0;
// How long a socket whose rest has ended is kept for a later request
// before it closes. A watch polls every second or so; a communicator that
// went quiet gives its descriptors back after this.
constexpr auto kSpareKeep = std::chrono::seconds(10);

uint64_t TagOf(int Fd) { return static_cast<uint64_t>(Fd) + 1; }

bool ParseIPv4(const std::string& Text, in_addr& Out) {
  return ::inet_pton(AF_INET, Text.c_str(), &Out) == 1;
}

// Resting sockets may take a quarter of the descriptors the process may
// open: the rest stays for the sockets of requests, files and the like.
// The limit is read again at most once a second (every request retires a
// socket, and the limit changes once, if ever, at a program's start).
size_t RestingBudget() {
  static std::atomic<size_t> budget{0};
  static std::atomic<int64_t> readAt{0};
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  const size_t cached = budget.load(std::memory_order_relaxed);
  if (cached != 0 && now - readAt.load(std::memory_order_relaxed) < 1000) return cached;
  rlimit files{};
  size_t b = 4096;
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
    b = std::max<size_t>(16, static_cast<size_t>(files.rlim_cur / 4));
  budget.store(b, std::memory_order_relaxed);
  readAt.store(now, std::memory_order_relaxed);
  return b;
}

// Asks for a receive buffer of Bytes: beyond the system's limit for users
// (net.core.rmem_max) where the process may (CAP_NET_ADMIN), else up to
// that limit. What was granted is read back by the caller when it matters.
void AskReceiveBuffer(int Fd, size_t Bytes) {
  const int size = static_cast<int>(std::min<size_t>(Bytes, INT_MAX / 2));
  if (::setsockopt(Fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
    ::setsockopt(Fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}
}  // namespace

struct TUdpSocket::TImpl {
  THandler Handler;
  TDiscardHandler OnDiscard;
  std::string BindIP;
  uint16_t BindPort = 0;
  bool Bound = false;

  int Epoll = -1;
  // The loop's watch of Epoll; without one (no loop could be had), a
  // listener thread of the socket's own waits on Epoll instead, ended
  // through the eventfd Wake.
  TInputWatchHandle Watch;
  int Wake = -1;
  std::thread Listener;
  std::atomic<bool> Stopping{false};

  // Serialises the listener's reading of a descriptor with its closing by
  // the owner: a descriptor is never closed while it is read, and a
  // descriptor number reused by a newer socket is told apart by generation.
  std::mutex Lock;
  int Fd = -1;              // the open socket; written by the owner under Lock
  // Its local port, asked of the system when first wanted (0: not yet).
  mutable uint16_t Port = 0;
  uint64_t Generation = 0;  // its generation (0: none open)
  // Datagrams the open socket sent (owner) and delivered (under Lock): its
  // port is used again only when its request went out once and came back
  // once.
  uint32_t Sends = 0;
  uint32_t Delivered = 0;
  uint64_t LastGeneration = 0;
  std::atomic<uint64_t> Discarded{0};
  // The system's count of datagrams it dropped on the open socket, as the
  // last datagram read told it (SO_RXQ_OVFL); reset with each socket.
  std::atomic<uint64_t> Overflow{0};
  size_t ReceiveBytes = 0;  // asked for each new socket (0: default); owner only
  std::array<uint8_t, kReceiveBuffer> Buffer{};  // under Lock
  // How long the open socket rests once it is replaced or deactivated.
  uint32_t RestMs = 0;
  // When the rest was last set (the end of a request), and when the open
  // socket was opened or taken: a socket's rest counts from the later.
  TRestingSockets<int>::TClock::time_point RestFrom{};
  TRestingSockets<int>::TClock::time_point OpenedAt{};
  // Sockets of ended requests, resting or spare; still in the epoll set,
  // where what reaches them is read and discarded (under Lock).
  TRestingSockets<int> Resting;
  // Spares may be taken again only when they were opened on the binding of
  // now: the binding they were opened on (Bound, IP, port, receive buffer)
  // and the first generation opened on it.
  std::string SpareBinding;
  uint64_t SpareFrom = 1;

  ~TImpl() {
    // Before anything it reads goes: once EndWatch returns the loop never
    // delivers for this socket again.
    EndWatch(Watch);
    Watch = nullptr;
    {
      std::lock_guard<std::mutex> g(Lock);
      CloseLocked();
      Resting.CloseAll([this](int D, uint64_t G) { CloseResting(D, G); });
    }
    if (Listener.joinable()) {
      Stopping.store(true, std::memory_order_release);
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t w = ::write(Wake, &one, sizeof one);
      Listener.join();
    }
    if (Wake >= 0) ::close(Wake);
    if (Epoll >= 0) ::close(Epoll);
  }

  bool StartListener() {
    if (Watch || Listener.joinable()) return true;
    if (Epoll < 0) Epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (Epoll < 0) return false;
    Watch = WatchInput(Epoll, [this] { PollOnce(); });
    if (Watch) return true;
    if (Wake < 0) Wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (Epoll < 0 || Wake < 0) return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeTag;
    if (::epoll_ctl(Epoll, EPOLL_CTL_ADD, Wake, &ev) != 0 && errno != EEXIST) return false;
    try {
      Listener = std::thread([this] { Run(); });
    } catch (...) {
      return false;
    }
    return true;
  }

  // The loop's turn: one datagram of the open socket. One is enough: an
  // answer is one datagram, and what else is queued keeps the socket
  // ready, so the loop comes back for it after its fibers' turn; reading
  // until the queue says it is empty would cost every answer a second
  // receive call. On the loop's thread.
  void PollOnce() {
    std::array<epoll_event, 8> events{};
    const int n = ::epoll_wait(Epoll, events.data(), static_cast<int>(events.size()), 0);
    for (int i = 0; i < n; ++i) {
      std::lock_guard<std::mutex> g(Lock);
      ServeLocked(events[static_cast<size_t>(i)].data.u64, 1);
    }
  }

  // A datagram is ready on the descriptor tagged Tag: delivered when it is
  // the open socket's (at most Most of them), read and discarded when it is
  // a resting or spare one's. The descriptor is looked up now, under Lock,
  // not when the event was reported: a socket retired since then is no
  // longer read for delivery, and a descriptor number that a newer socket
  // took is read as that socket's. Under Lock.
  void ServeLocked(uint64_t Tag, size_t Most) {
    if (Tag == kWakeTag || Tag > static_cast<uint64_t>(INT_MAX) + 1) return;
    const int d = static_cast<int>(Tag - 1);
    if (d == Fd) {
      DrainQueue(Fd, true, 0, Most);
      return;
    }
    uint64_t gen = 0;
    if (Resting.Heard(d, gen)) DrainQueue(d, false, gen);
  }

  void Run() {
    std::array<epoll_event, 8> events{};
    while (!Stopping.load(std::memory_order_acquire)) {
      const int n = ::epoll_wait(Epoll, events.data(), static_cast<int>(events.size()), -1);
      for (int i = 0; i < n; ++i) {
        const uint64_t tag = events[static_cast<size_t>(i)].data.u64;
        if (tag == kWakeTag) continue;
        std::lock_guard<std::mutex> g(Lock);
        ServeLocked(tag, SIZE_MAX);
      }
    }
  }

  // Reads every queued datagram of D, with the kernel's arrival time
  // (SO_TIMESTAMPNS) and its count of drops so far (SO_RXQ_OVFL, sent only
  // once there were any), and hands them to the handler as the open
  // socket's. Deliver false: discards them (counted, and told to OnDiscard
  // as D's, of generation Gen). At most Most of them; the count read is
  // returned. Under Lock.
  size_t DrainQueue(int D, bool Deliver, uint64_t Gen = 0, size_t Most = SIZE_MAX) {
    size_t read = 0;
    for (; read < Most; ++read) {
      sockaddr_in from{};
      iovec iov{Buffer.data(), Buffer.size()};
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec)) + CMSG_SPACE(sizeof(uint32_t))];
      msghdr msg{};
      msg.msg_name = &from;
      msg.msg_namelen = sizeof from;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      const ssize_t n = ::recvmsg(D, &msg, MSG_DONTWAIT);
      if (n < 0) break;  // EAGAIN: the queue is empty (or an error: wait again)
      int64_t arrival = 0;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
          timespec ts;
          std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
          arrival = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
        } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
          uint32_t drops = 0;
          std::memcpy(&drops, CMSG_DATA(c), sizeof drops);
          if (drops > Overflow.load(std::memory_order_relaxed))
            Overflow.store(drops, std::memory_order_relaxed);
        }
      }
      if (!Deliver) {
        Discarded.fetch_add(1, std::memory_order_relaxed);
        if (OnDiscard) {
          try {
            OnDiscard(Gen, arrival);
          } catch (...) {
          }
        }
        continue;
      }
      char ip[INET_ADDRSTRLEN] = "";
      if (from.sin_family == AF_INET) ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
      ++Delivered;
      try {
        Handler(Buffer.data(), static_cast<size_t>(n), ip, ntohs(from.sin_port), arrival,
                Generation);
      } catch (...) {
        // A handler's failure must not end the listener.
      }
    }
    return read;
  }

  // Closes the open socket; what is still queued on it is discarded.
  void CloseLocked() {
    if (Fd < 0) return;
    DrainQueue(Fd, false, Generation);
    ::close(Fd);  // also leaves the epoll set
    ForgetLocked();
  }

  void ForgetLocked() {
    Fd = -1;
    Port = 0;
    Generation = 0;
  }

  // A kept socket's end: what reached it and was not read yet is counted.
  void CloseResting(int D, uint64_t Gen) {
    DrainQueue(D, false, Gen);
    ::close(D);
  }

  // Ends the open socket's service: an ephemeral port rests (deaf: what
  // reaches it is read and discarded) for RestMs, then is kept as a spare;
  // a fixed port closes at once, as the next socket needs it. Under Lock.
  void RetireLocked() {
    if (Fd < 0) return;
    if (RestMs == 0 || BindPort != 0) {
      CloseLocked();
      return;
    }
    // What is queued now arrived while the request could still take it:
    // counted now, like the datagrams of a socket closed at once.
    const bool reusable = DrainQueue(Fd, false, Generation) == 0 && Sends == 1 && Delivered == 1;
    const int d = Fd;
    const uint64_t gen = Generation;
    ForgetLocked();
    // Counted from the end of the socket's request when that is known: a
    // request's last socket is retired only when the next request begins,
    // and a watch's next round is a second away.
    const auto now = TRestingSockets<int>::TClock::now();
    const auto from = RestFrom >= OpenedAt ? std::min(RestFrom, now) : now;
    Resting.Add(d, gen, from + std::chrono::milliseconds(RestMs), RestingBudget(),
                [this](int R, uint64_t G) { CloseResting(R, G); }, kSpareKeep, reusable);
  }

  // What a spare must have been opened on to be taken again.
  std::string BindingKey() const {
    return (Bound ? "1/" : "0/") + BindIP + "/" + std::to_string(BindPort) + "/" +
           std::to_string(ReceiveBytes);
  }

  // A spare socket on the binding of now, in D: still in the epoll set.
  // One that something reached since the listener last looked closes
  // instead (what reached it is counted as its old generation's).
  // Autodetect's socket is always a new one (its count of drops starts with
  // it). Under Lock.
  bool TakeSpareLocked(int& D) {
    if (ReceiveBytes > 0 || BindPort != 0) return false;
    const std::string key = BindingKey();
    if (key != SpareBinding) {
      SpareBinding = key;
      SpareFrom = LastGeneration + 1;
    }
    uint64_t gen = 0;
    const auto now = TRestingSockets<int>::TClock::now();
    while (Resting.TakeSpare(now, SpareFrom, D, gen)) {
      if (DrainQueue(D, false, gen) == 0) return true;
      ::close(D);
    }
    return false;
  }

  // A socket on the binding, not yet watched. -1 on failure.
  int OpenFd() const {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(Bound ? BindPort : 0);
    if (Bound && !BindIP.empty() && !ParseIPv4(BindIP, local.sin_addr)) return -1;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    const int on = 1;
    // No address reuse: on Linux, of two sockets sharing a port only the
    // last bound receives unicast, so a second direct connection on the same
    // adapter must fail to bind rather than steal the first one's answers. A
    // UDP port is free again as soon as its socket is closed. Broadcasts
    // are allowed when the first one is refused (SendTo): most sockets
    // only ever send to one controller.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd);
      return -1;
    }
    // Arrival times let the receive path tell a datagram that was queued
    // before a request went out from an answer to it.
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    if (ReceiveBytes > 0) {
      // A socket that expects a flood (Autodetect's): answers that did not
      // fit the receive queue are lost without a trace unless the system
      // says so; it counts them with each datagram. (Overflows() asks the
      // socket's own count as well, which every socket has.)
      ::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
      AskReceiveBuffer(fd, ReceiveBytes);
    }
    return fd;
  }

  // Makes D the open socket, watched by the listener (a spare, Kept, is
  // watched already). Under Lock, with no socket open. False (D closed) on
  // failure.
  bool WatchLocked(int D, bool Kept) {
    const uint64_t generation = LastGeneration + 1;
    if (!Kept) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = TagOf(D);
      if (!StartListener() || ::epoll_ctl(Epoll, EPOLL_CTL_ADD, D, &ev) != 0) {
        ::close(D);
        return false;
      }
    }
    LastGeneration = generation;
    OpenedAt = TRestingSockets<int>::TClock::now();
    Sends = 0;
    Delivered = 0;
    Fd = D;
    Port = 0;
    Generation = generation;
    Overflow.store(0, std::memory_order_relaxed);
    return true;
  }
};

TUdpSocket::TUdpSocket(THandler Handler) : Impl_(std::make_unique<TImpl>()) {
  Impl_->Handler = std::move(Handler);
}

TUdpSocket::~TUdpSocket() = default;

void TUdpSocket::SetBinding(const std::string& IP, uint16_t Port) {
  Impl_->BindIP = IP;
  Impl_->BindPort = Port;
  Impl_->Bound = true;
}

void TUdpSocket::ClearBinding() {
  Impl_->BindIP.clear();
  Impl_->BindPort = 0;
  Impl_->Bound = false;
}

bool TUdpSocket::HasBinding() const { return Impl_->Bound; }

bool TUdpSocket::Activate() {
  if (Impl_->Fd >= 0) return true;
  std::lock_guard<std::mutex> g(Impl_->Lock);
  int d = -1;
  if (Impl_->TakeSpareLocked(d)) return Impl_->WatchLocked(d, true);
  d = Impl_->OpenFd();
  return d >= 0 && Impl_->WatchLocked(d, false);
}

bool TUdpSocket::Renew() {
  // The new socket is had before the old one is retired, so that its port
  // differs from the old one even when the old one closes at once. The old
  // socket rests meanwhile (it holds its port); spares kept too long close.
  std::lock_guard<std::mutex> g(Impl_->Lock);
  int d = -1;
  const bool kept = Impl_->TakeSpareLocked(d);
  if (!kept) d = Impl_->OpenFd();
  Impl_->RetireLocked();
  Impl_->Resting.Expire(TRestingSockets<int>::TClock::now(),
                        [this](int R, uint64_t G) { Impl_->CloseResting(R, G); }, kSpareKeep);
  return d >= 0 && Impl_->WatchLocked(d, kept);
}

void TUdpSocket::Deactivate() {
  std::lock_guard<std::mutex> g(Impl_->Lock);
  Impl_->RetireLocked();
}

void TUdpSocket::SetRest(uint32_t Ms) {
  Impl_->RestMs = Ms;
  Impl_->RestFrom = TRestingSockets<int>::TClock::now();
}

void TUdpSocket::SetDiscardHandler(TDiscardHandler Handler) {
  std::lock_guard<std::mutex> g(Impl_->Lock);
  Impl_->OnDiscard = std::move(Handler);
}

void TUdpSocket::EndRests() {
  std::lock_guard<std::mutex> g(Impl_->Lock);
  Impl_->Resting.CloseAll([this](int R, uint64_t G) { Impl_->CloseResting(R, G); });
}

size_t TUdpSocket::Resting() const {
  std::lock_guard<std::mutex> g(Impl_->Lock);
  return Impl_->Resting.Holding(TRestingSockets<int>::TClock::now());
}

// Fd, Port and Generation are written by the owner's thread only (under the
// lock, for the listener's sake), so the owner reads them without it. That
// matters: the owner asks for Generation() while it holds the communicator's
// lock, which the listener takes inside its own.
bool TUdpSocket::Active() const { return Impl_->Fd >= 0; }

uint16_t TUdpSocket::LocalPort() const {
  if (Impl_->Fd >= 0 && Impl_->Port == 0) {
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    if (::getsockname(Impl_->Fd, reinterpret_cast<sockaddr*>(&bound), &len) == 0)
      Impl_->Port = ntohs(bound.sin_port);
  }
  return Impl_->Port;
}

uint64_t TUdpSocket::Generation() const { return Impl_->Generation; }

uint64_t TUdpSocket::Discarded() const {
  return Impl_->Discarded.load(std::memory_order_relaxed);
}

void TUdpSocket::SetReceiveBuffer(size_t Bytes) {
  Impl_->ReceiveBytes = Bytes;
  if (Bytes > 0 && Impl_->Fd >= 0) {
    const int on = 1;
    ::setsockopt(Impl_->Fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
    AskReceiveBuffer(Impl_->Fd, Bytes);
  }
}

size_t TUdpSocket::ReceiveBuffer() const {
  if (Impl_->Fd < 0) return 0;
  int size = 0;
  socklen_t len = sizeof size;
  if (::getsockopt(Impl_->Fd, SOL_SOCKET, SO_RCVBUF, &size, &len) != 0 || size < 0) return 0;
  return static_cast<size_t>(size);
}

uint64_t TUdpSocket::Overflows() const {
  if (Impl_->Fd < 0) return 0;
  uint64_t drops = Impl_->Overflow.load(std::memory_order_relaxed);
  // The datagrams read tell only of drops before them; the socket's own
  // count also knows those after the last one read.
  uint32_t info[SK_MEMINFO_VARS] = {};
  socklen_t len = sizeof info;
  if (::getsockopt(Impl_->Fd, SOL_SOCKET, SO_MEMINFO, info, &len) == 0 &&
      len >= (SK_MEMINFO_DROPS + 1) * sizeof(uint32_t))
    drops = std::max<uint64_t>(drops, info[SK_MEMINFO_DROPS]);
  return drops;
}

bool TUdpSocket::SendTo(const uint8_t* Data, size_t Size, const std::string& Host, uint16_t Port) {
  if (!Active() && !Activate()) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(Port);
  if (!ParseIPv4(Host, to.sin_addr)) {
    const std::string resolved = ResolveHostIP(Host);
    if (resolved.empty() || !ParseIPv4(resolved, to.sin_addr)) return false;
  }
  // The descriptor stays open until the owner (this thread) closes it, so it
  // is used without the listener's lock.
  ssize_t n = ::sendto(Impl_->Fd, Data, Size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  if (n < 0 && errno == EACCES) {
    // A broadcast address: allowed from now on for this socket.
    const int on = 1;
    if (::setsockopt(Impl_->Fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0)
      n = ::sendto(Impl_->Fd, Data, Size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  ++Impl_->Sends;
  return n == static_cast<ssize_t>(Size);
}

}  // namespace tavex
