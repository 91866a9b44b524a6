// The fiber loops on Linux: a switch of our own on x86-64 (ucontext
// elsewhere), epoll for the waits.
//
// swapcontext saves and restores the signal mask with a system call each
// way: a request's wait costs two switches, so four system calls, about a
// fifth of all a request makes. The fibers never change the signal mask,
// so on x86-64 a switch saves only what the calling convention says a
// function keeps (rbx, rbp, r12-r15, the stack pointer, the SSE and x87
// control words) and jumps: a few nanoseconds. Stacks are private
// anonymous mappings with a guard page below them, committed by the system
// as they are touched (a fiber of the exchange touches some tens of KiB),
// and kept for the next fiber.
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <vector>

#include "comm/uFiberPlatform.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVEX_FIBER_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define TAVEX_FIBER_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TAVEX_FIBER_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define TAVEX_FIBER_TSAN 1
#endif

// The sanitizers must be told of every switch, or they take the fibers'
// stacks for one thread's stack gone wild.
#if defined(TAVEX_FIBER_ASAN)
extern "C" void __sanitizer_start_switch_fiber(void** fake_stack_save, const void* bottom,
                                               size_t size);
extern "C" void __sanitizer_finish_switch_fiber(void* fake_stack_save, const void** bottom_old,
                                                size_t* size_old);
#endif
#if defined(TAVEX_FIBER_TSAN)
extern "C" void* __tsan_get_current_fiber(void);
extern "C" void* __tsan_create_fiber(unsigned flags);
extern "C" void __tsan_destroy_fiber(void* fiber);
extern "C" void __tsan_switch_to_fiber(void* fiber, unsigned flags);
#endif

#if defined(__x86_64__)
#define TAVEX_FIBER_OWN_SWITCH 1
// tavex_fiber_switch(&from_sp, to_sp): pushes the callee-saved registers
// and the control words on the running stack, stores its pointer in
// *from_sp, takes to_sp and pops the same from there. tavex_fiber_start is
// where a new stack's first switch returns to: it calls r13(r12) and never
// comes back (the entry switches away for the last time); unwinding stops
// there.
extern "C" void tavex_fiber_switch(void** From, void* To);
extern "C" void tavex_fiber_start();
asm(R"(
    .text
    .p2align 4
    .globl tavex_fiber_switch
    .hidden tavex_fiber_switch
    .type tavex_fiber_switch, @function
tavex_fiber_switch:
    .cfi_startproc
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .cfi_endproc
    .size tavex_fiber_switch, .-tavex_fiber_switch

    .p2align 4
    .globl tavex_fiber_start
    .hidden tavex_fiber_start
    .type tavex_fiber_start, @function
tavex_fiber_start:
    .cfi_startproc
    .cfi_undefined rip
    movq %r12, %rdi
    callq *%r13
    ud2
    .cfi_endproc
    .size tavex_fiber_start, .-tavex_fiber_start
)");
#endif

namespace tavex::fiberplat {

namespace {

// The sanitizers' frames are several times larger.
#if defined(TAVEX_FIBER_ASAN) || defined(TAVEX_FIBER_TSAN)
constexpr size_t kStackBytes = 2 * 1024 * 1024;
#else
constexpr size_t kStackBytes = 512 * 1024;
#endif
// Stacks kept for reuse, per process.
constexpr size_t kKeptStacks = 1024;

size_t PageSize() {
  static const size_t page = [] {
    const long p = ::sysconf(_SC_PAGESIZE);
    return p > 0 ? static_cast<size_t>(p) : size_t{4096};
  }();
  return page;
}

// A mapping: guard page, then the stack.
struct TStack {
  void* Base = nullptr;
  size_t Bytes = 0;  // with the guard page
};

std::mutex gStacksLock;
std::vector<TStack>& KeptStacks() {
  static auto* kept = new std::vector<TStack>();  // lives as long as the loops
  return *kept;
}

TStack TakeStack() {
  {
    std::lock_guard<std::mutex> g(gStacksLock);
    auto& kept = KeptStacks();
    if (!kept.empty()) {
      const TStack s = kept.back();
      kept.pop_back();
      return s;
    }
  }
  const size_t bytes = kStackBytes + PageSize();
  void* base = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (base == MAP_FAILED) return {};
  if (::mprotect(base, PageSize(), PROT_NONE) != 0) {
    ::munmap(base, bytes);
    return {};
  }
  return {base, bytes};
}

void GiveStack(const TStack& S) {
  if (S.Base == nullptr) return;
  {
    std::lock_guard<std::mutex> g(gStacksLock);
    auto& kept = KeptStacks();
    if (kept.size() < kKeptStacks) {
      kept.push_back(S);
      return;
    }
  }
  ::munmap(S.Base, S.Bytes);
}

}  // namespace

struct TContext {
#if defined(TAVEX_FIBER_OWN_SWITCH)
  void* Sp = nullptr;  // the saved stack pointer while it does not run
#else
  ucontext_t Uc{};
#endif
  TStack Stack;
  void (*Entry)(void*) = nullptr;
  void* Arg = nullptr;
  // Where the context's stack lies, for the address sanitizer (the thread's
  // own learnt at the first switch away from it).
  const void* Bottom = nullptr;
  size_t Size = 0;
  void* FakeStack = nullptr;
  void* TsanFiber = nullptr;
  bool Thread = false;
};

namespace {

thread_local TContext* tThread = nullptr;

void Begin(TContext* c) {
#if defined(TAVEX_FIBER_ASAN)
  // First run: learn the stack this fiber was started from (the loop's).
  TContext* from = tThread;
  __sanitizer_finish_switch_fiber(nullptr, &from->Bottom, &from->Size);
#endif
  c->Entry(c->Arg);
  // Entry never returns (it switches away for the last time).
}

#if !defined(TAVEX_FIBER_OWN_SWITCH)
// makecontext passes int arguments only: the context's address in two.
void Trampoline(unsigned Hi, unsigned Lo) {
  Begin(reinterpret_cast<TContext*>((static_cast<uintptr_t>(Hi) << 32) | Lo));
}
#endif

}  // namespace

TContext* ThreadContext() {
  if (tThread == nullptr) {
    // Named, so that a look at the process (top -H, /proc) tells them.
    ::pthread_setname_np(::pthread_self(), "tavex-loop");
    tThread = new TContext();  // one per loop thread, for its whole life
    tThread->Thread = true;
#if defined(TAVEX_FIBER_TSAN)
    tThread->TsanFiber = __tsan_get_current_fiber();
#endif
  }
  return tThread;
}

TContext* CreateContext(void (*Entry)(void*), void* Arg) {
  auto* c = new TContext();
  c->Stack = TakeStack();
  if (c->Stack.Base == nullptr) {
    delete c;
    return nullptr;
  }
  c->Entry = Entry;
  c->Arg = Arg;
  c->Bottom = static_cast<char*>(c->Stack.Base) + PageSize();
  c->Size = c->Stack.Bytes - PageSize();
#if defined(TAVEX_FIBER_OWN_SWITCH)
  // What tavex_fiber_switch pops, from the lowest address: the control
  // words, r15, r14, r13 (Begin), r12 (the context), rbx, rbp, and the
  // address it returns to. After that return the stack pointer is 16-byte
  // aligned, as a call instruction wants it.
  auto* top = reinterpret_cast<uint64_t*>(
      (reinterpret_cast<uintptr_t>(c->Bottom) + c->Size) & ~uintptr_t{15});
  uint64_t* sp = top - 10;
  sp[0] = 0x1F80 | (uint64_t{0x037F} << 32);  // MXCSR and x87 control word: the defaults
  sp[1] = 0;                                   // r15
  sp[2] = 0;                                   // r14
  sp[3] = reinterpret_cast<uint64_t>(&Begin);  // r13
  sp[4] = reinterpret_cast<uint64_t>(c);       // r12
  sp[5] = 0;                                   // rbx
  sp[6] = 0;                                   // rbp
  sp[7] = reinterpret_cast<uint64_t>(&tavex_fiber_start);
  c->Sp = sp;
#else
  if (::getcontext(&c->Uc) != 0) {
    GiveStack(c->Stack);
    delete c;
    return nullptr;
  }
  c->Uc.uc_stack.ss_sp = const_cast<void*>(c->Bottom);
  c->Uc.uc_stack.ss_size = c->Size;
  c->Uc.uc_link = nullptr;
  const auto p = reinterpret_cast<uintptr_t>(c);
  makecontext(&c->Uc, reinterpret_cast<void (*)()>(&Trampoline), 2,
              static_cast<unsigned>(p >> 32), static_cast<unsigned>(p & 0xFFFFFFFFu));
#endif
#if defined(TAVEX_FIBER_TSAN)
  c->TsanFiber = __tsan_create_fiber(0);
#endif
  return c;
}

void DestroyContext(TContext* C) {
  if (C == nullptr || C->Thread) return;
#if defined(TAVEX_FIBER_TSAN)
  if (C->TsanFiber != nullptr) __tsan_destroy_fiber(C->TsanFiber);
#endif
  GiveStack(C->Stack);
  delete C;
}

void Switch(TContext* From, TContext* To, bool Dying) {
#if defined(TAVEX_FIBER_ASAN)
  __sanitizer_start_switch_fiber(Dying ? nullptr : &From->FakeStack, To->Bottom, To->Size);
#else
  (void)Dying;
#endif
#if defined(TAVEX_FIBER_TSAN)
  __tsan_switch_to_fiber(To->TsanFiber, 0);
#endif
#if defined(TAVEX_FIBER_OWN_SWITCH)
  tavex_fiber_switch(&From->Sp, To->Sp);
#else
  ::swapcontext(&From->Uc, &To->Uc);
#endif
#if defined(TAVEX_FIBER_ASAN)
  // Back in From.
  const void* bottom = nullptr;
  size_t size = 0;
  __sanitizer_finish_switch_fiber(From->FakeStack, &bottom, &size);
#endif
}

// --- Poller ------------------------------------------------------------------------

namespace {
constexpr uint64_t kWakeTag = ~uint64_t{0};
}

struct TPoller::TImpl {
  int Epoll = -1;
  int WakeFd = -1;
};

TPoller::TPoller() : Impl_(new TImpl()) {
  Impl_->Epoll = ::epoll_create1(EPOLL_CLOEXEC);
  Impl_->WakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (Impl_->Epoll >= 0 && Impl_->WakeFd >= 0) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeTag;
    ::epoll_ctl(Impl_->Epoll, EPOLL_CTL_ADD, Impl_->WakeFd, &ev);
  }
}

TPoller::~TPoller() {
  if (Impl_->WakeFd >= 0) ::close(Impl_->WakeFd);
  if (Impl_->Epoll >= 0) ::close(Impl_->Epoll);
  delete Impl_;
}

bool TPoller::WatchesDescriptors() { return true; }

bool TPoller::Add(int Fd, uint64_t Tag) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = Tag;
  return Impl_->Epoll >= 0 && ::epoll_ctl(Impl_->Epoll, EPOLL_CTL_ADD, Fd, &ev) == 0;
}

void TPoller::Remove(int Fd) { ::epoll_ctl(Impl_->Epoll, EPOLL_CTL_DEL, Fd, nullptr); }

void TPoller::Wait(int TimeoutMs, const std::function<void(uint64_t)>& OnInput) {
  epoll_event events[64];
  const int n = ::epoll_wait(Impl_->Epoll, events, 64, TimeoutMs);
  for (int i = 0; i < n; ++i) {
    const uint64_t tag = events[i].data.u64;
    if (tag == kWakeTag) {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t r = ::read(Impl_->WakeFd, &count, sizeof count);
      continue;
    }
    OnInput(tag);
  }
}

void TPoller::Wake() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t w = ::write(Impl_->WakeFd, &one, sizeof one);
}

}  // namespace tavex::fiberplat
