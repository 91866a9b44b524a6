// The fleet engine at plant size, against tavex-sim running as a process of
// its own (so that the CPU and memory measured are the tool's alone), every
// answer delayed 2 ms, in one run:
//   (1) the cost curve: a warm read (fresh records, as each run of tavexctl
//       makes them; allocation files from the cache) of N controllers x 20
//       values, N = 10, 100, 300, 1000, and of 100 x 50: wall (median of
//       RUNS), the tool's CPU, and the wall against the slowest chain
//       (round trips x 2 ms);
//   (2) the floor: a raw single-threaded epoll client that sends the very
//       requests the tool sent in (1) (taken from its own trace), each
//       controller's next one when its answer is in, one socket per
//       controller, nothing checked: wall and CPU, and the tool's ratio;
//   (3) a watch: 1000 controllers x 20 values every 1000 ms for S seconds
//       (BENCH_WATCH_S, default 60) on kept records, by the watch loop of
//       tavexctl watch (RunWatch: a controller still busy is left out of a
//       round): rounds, late rounds (a round that began more than 100 ms
//       after its time on the grid), turns that failed, the tool's CPU as a
//       share of one core, and memory and descriptors after the first rounds
//       against the end.
// Usage: bench_watch [RUNS]   (BENCH_MAX=N: the curve stops at N controllers;
//        BENCH_WATCH_S=0 leaves (3) out; BENCH_CURVE=0 leaves (1) and (2)
//        out). Inside scripts/netns only.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "comm/uCommunication.h"
#include "plc/uFleet.h"
#include "plc/uWatch.h"

using namespace tavex;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDelayMs = 2;
constexpr uint32_t kFirstNad = 1000;
constexpr int kMaxControllers = 1000;

std::string IpOf(int c) {
  return "127.0." + std::to_string(1 + c / 250) + "." + std::to_string(2 + c % 250);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The process's CPU so far, ms: all of it, or the kernel's part only.
double CpuMs(bool KernelOnly = false) {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const double kernel = u.ru_stime.tv_sec * 1e3 + u.ru_stime.tv_usec / 1e3;
  return KernelOnly ? kernel : kernel + u.ru_utime.tv_sec * 1e3 + u.ru_utime.tv_usec / 1e3;
}

int OpenDescriptors() {
  int n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

// VmRSS and VmHWM of this process, KiB.
std::pair<long, long> Memory() {
  std::ifstream f("/proc/self/status");
  std::string line;
  long rss = 0, hwm = 0;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) rss = std::atol(line.c_str() + 6);
    if (line.rfind("VmHWM:", 0) == 0) hwm = std::atol(line.c_str() + 6);
  }
  return {rss, hwm};
}

std::string ReadLine(int Fd, int Seconds) {
  std::string got;
  const auto end = Clock::now() + std::chrono::seconds(Seconds);
  while (got.find('\n') == std::string::npos && Clock::now() < end) {
    pollfd p{Fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c[256];
    const ssize_t n = read(Fd, c, sizeof c);
    if (n <= 0) break;
    got.append(c, static_cast<size_t>(n));
  }
  return got.substr(0, got.find('\n'));
}

// The simulator: N controllers with Vars word variables each (and the
// clock), answers delayed 2 ms. Returns its pid; -1 when it did not start.
pid_t StartSimulator(int N, int Vars, const std::filesystem::path& Scenario, int& Out) {
  nlohmann::json controllers = nlohmann::json::array();
  for (int c = 0; c < N; ++c) {
    nlohmann::json vars = nlohmann::json::array();
    for (int v = 0; v < Vars; ++v)
      vars.push_back({{"name", "var" + std::to_string(v)}, {"type", v % 2 ? "int" : "word"}, {"value", v}});
    for (const char* n : kClockVars) vars.push_back({{"name", n}, {"type", "word"}});
    controllers.push_back({{"nad", kFirstNad + c}, {"ip", IpOf(c)}, {"variables", vars},
                           {"faults", {{"delay_ms", kDelayMs}}}});
  }
  std::ofstream(Scenario) << nlohmann::json{{"controllers", controllers}, {"log_limit", 10}}.dump();
  int p[2];
  if (pipe(p) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 1);
    close(p[0]);
    close(p[1]);
    const std::string scenario = Scenario.string();
    execl(TAVEX_SIM_EXE, TAVEX_SIM_EXE, "--seconds", "3600", scenario.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(p[1]);
  Out = p[0];
  if (pid < 0 || ReadLine(Out, 60) != "ready") {
    if (pid > 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

void StopSimulator(pid_t Pid, int Out) {
  kill(Pid, SIGTERM);
  waitpid(Pid, nullptr, 0);
  close(Out);
}

std::vector<std::unique_ptr<TTavex>> Records(int N) {
  std::vector<std::unique_ptr<TTavex>> list;
  for (int c = 0; c < N; ++c) {
    auto t = std::make_unique<TTavex>();
    t->SetNad(kFirstNad + c);
    t->SetIpAddress(IpOf(c));
    t->SelectAdapter("lo");
    list.push_back(std::move(t));
  }
  return list;
}

std::vector<std::string> Entries(int Vars) {
  std::vector<std::string> e;
  for (int v = 0; v < Vars; ++v) e.push_back("var" + std::to_string(v));
  return e;
}

// What the tool sent to one controller in one read, in order.
using TTrace = std::vector<std::vector<uint8_t>>;

struct TRead {
  double Ms = 0, CpuMs = 0;
  double Trips = 0;  // requests per controller, mean
  int Failed = 0;
  std::vector<TTrace> Sent;  // per controller, of the last run
};

// A warm read of N controllers, RUNS times on fresh records.
TRead FleetRead(int N, int Vars, int Runs, const TAlcCache& Cache) {
  TRead out;
  std::vector<double> ms, cpu;
  const auto entries = Entries(Vars);
  for (int r = 0; r < Runs + 1; ++r) {  // the first fills the cache
    auto records = Records(N);
    std::vector<TTrace> sent(static_cast<size_t>(N));
    std::vector<TFleetJob> jobs;
    for (int c = 0; c < N; ++c) {
      TTrace* t = &sent[static_cast<size_t>(c)];
      records[static_cast<size_t>(c)]->Communicator->OnTrace =
          [t](bool Sent, const std::string&, uint16_t, const uint8_t* Data, size_t Size) {
            if (Sent) t->emplace_back(Data, Data + Size);
          };
      jobs.push_back({records[static_cast<size_t>(c)].get(), entries, {}});
    }
    TFleetOptions options;
    options.Cache = &Cache;
    std::vector<TFleetResult> results;
    const double c0 = CpuMs();
    const auto t0 = Clock::now();
    RunFleet(jobs, options, results);
    const double wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    const double used = CpuMs() - c0;
    int failed = 0;
    for (const auto& x : results) failed += x.GivenUp ? 1 : 0;
    if (r == 0) continue;
    ms.push_back(wall);
    cpu.push_back(used);
    out.Failed = std::max(out.Failed, failed);
    size_t trips = 0;
    for (const auto& t : sent) trips += t.size();
    out.Trips = static_cast<double>(trips) / N;
    out.Sent = std::move(sent);
  }
  out.Ms = Median(ms);
  out.CpuMs = Median(cpu);
  return out;
}

// The floor: every controller's requests replayed by one thread, the next
// one sent when an answer is in. Wall and CPU of the median run.
std::pair<double, double> RawFloor(const std::vector<TTrace>& Sent, int Runs) {
  std::vector<double> ms, cpu;
  const int n = static_cast<int>(Sent.size());
  for (int r = 0; r < Runs; ++r) {
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    std::vector<int> fds(static_cast<size_t>(n), -1);
    std::vector<size_t> next(static_cast<size_t>(n), 0);
    std::vector<sockaddr_in> to(static_cast<size_t>(n));
    for (int c = 0; c < n; ++c) {
      const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      sockaddr_in local{};
      local.sin_family = AF_INET;
      inet_pton(AF_INET, "127.0.0.1", &local.sin_addr);
      bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u32 = static_cast<uint32_t>(c);
      epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
      fds[static_cast<size_t>(c)] = fd;
      sockaddr_in& t = to[static_cast<size_t>(c)];
      t.sin_family = AF_INET;
      t.sin_port = htons(kDefaultPort);
      inet_pton(AF_INET, IpOf(c).c_str(), &t.sin_addr);
    }
    const double c0 = CpuMs();
    const auto t0 = Clock::now();
    int left = 0;
    auto send = [&](int c) {
      const auto& q = Sent[static_cast<size_t>(c)];
      size_t& k = next[static_cast<size_t>(c)];
      if (k >= q.size()) return false;
      sendto(fds[static_cast<size_t>(c)], q[k].data(), q[k].size(), 0,
             reinterpret_cast<const sockaddr*>(&to[static_cast<size_t>(c)]), sizeof(sockaddr_in));
      ++k;
      return true;
    };
    for (int c = 0; c < n; ++c) left += send(c) ? 1 : 0;
    epoll_event events[64];
    uint8_t buf[2048];
    while (left > 0) {
      const int k = epoll_wait(ep, events, 64, 1000);
      if (k <= 0) break;  // an answer lost: the floor is not met anyway
      for (int i = 0; i < k; ++i) {
        const int c = static_cast<int>(events[i].data.u32);
        while (recv(fds[static_cast<size_t>(c)], buf, sizeof buf, 0) > 0) {
          if (!send(c)) --left;
        }
      }
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    cpu.push_back(CpuMs() - c0);
    for (int fd : fds) close(fd);
    close(ep);
  }
  return {Median(ms), Median(cpu)};
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* e = std::getenv("TAVEX_IN_NETNS"); e == nullptr || std::string(e) != "1") {
    std::fprintf(stderr, "bench_watch: run it inside scripts/netns (a private network namespace).\n");
    return 2;
  }
  const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 7;
  const int maxN = std::clamp(std::getenv("BENCH_MAX") ? std::atoi(std::getenv("BENCH_MAX")) : kMaxControllers, 10,
                              kMaxControllers);
  const int watchS = std::clamp(std::getenv("BENCH_WATCH_S") ? std::atoi(std::getenv("BENCH_WATCH_S")) : 60, 0, 3600);
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  const auto dir = std::filesystem::temp_directory_path() / ("bench-watch-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const TAlcCache cache((dir / "cache").string());

  std::printf("fleet engine, answers delayed %d ms, %zu event loops, tavex-sim as its own process\n",
              kDelayMs, static_cast<size_t>(std::thread::hardware_concurrency()));
  std::printf("  %-22s %9s %9s %7s %9s %9s %7s %7s\n", "warm read", "wall ms", "CPU ms", "trips", "chain x",
              "floor ms", "ratio", "failed");
  struct TCase {
    int N, Vars;
  };
  std::vector<TCase> cases;
  const bool curve = !std::getenv("BENCH_CURVE") || std::string(std::getenv("BENCH_CURVE")) != "0";
  for (int n : {10, 100, 300, 1000})
    if (curve && n <= maxN) cases.push_back({n, 20});
  if (curve) cases.push_back({std::min(100, maxN), 50});
  bool ok = true;
  for (const TCase& k : cases) {
    int out = -1;
    const pid_t sim = StartSimulator(k.N, k.Vars, dir / "scenario.json", out);
    if (sim < 0) {
      std::fprintf(stderr, "bench_watch: the simulator did not start\n");
      return 1;
    }
    const TRead r = FleetRead(k.N, k.Vars, runs, cache);
    const auto floor = RawFloor(r.Sent, runs);
    StopSimulator(sim, out);
    const double chain = r.Trips * kDelayMs;
    std::printf("  %4d x %-15d %9.1f %9.1f %7.1f %9.2f %9.1f %7.2f %7d\n", k.N, k.Vars, r.Ms, r.CpuMs, r.Trips,
                chain > 0 ? r.Ms / chain : 0, floor.first, floor.first > 0 ? r.Ms / floor.first : 0, r.Failed);
    std::fflush(stdout);
    ok = ok && r.Failed == 0;
  }

  if (watchS > 0 && maxN >= 1000) {
    const int n = 1000, vars = 20, intervalMs = 1000;
    int out = -1;
    const pid_t sim = StartSimulator(n, vars, dir / "scenario.json", out);
    if (sim < 0) {
      std::fprintf(stderr, "bench_watch: the simulator did not start\n");
      return 1;
    }
    auto records = Records(n);
    const auto entries = Entries(vars);
    std::vector<TFleetJob> jobs;
    for (auto& r : records) jobs.push_back({r.get(), entries, {}});
    // The watch loop itself (plc/uWatch.h), as tavexctl watch runs it.
    TWatchOptions options;
    options.IntervalMs = intervalMs;
    options.Rounds = static_cast<uint64_t>(watchS) * 1000 / intervalMs;
    options.LateToleranceMs = 100;
    options.Cache = &cache;
    // Measured from the start when the watch is too short to reach round 5.
    double cpuFrom = CpuMs();
    double sysFrom = CpuMs(true);
    std::pair<long, long> memFrom = Memory();
    int fdsFrom = OpenDescriptors();
    Clock::time_point from = Clock::now();
    bool measuring = false;
    const TWatchSummary summary = RunWatch(jobs, options, [&](const std::vector<TWatchTurn>& Turns) {
      // From round 5 on: allocation files loaded, stacks made.
      if (!measuring && Turns[0].Round >= 5) {
        measuring = true;
        cpuFrom = CpuMs();
        sysFrom = CpuMs(true);
        memFrom = Memory();
        fdsFrom = OpenDescriptors();
        from = Clock::now();
      }
    });
    const double measuredS = std::chrono::duration<double>(Clock::now() - from).count();
    const double cpu = CpuMs() - cpuFrom;
    const double sys = CpuMs(true) - sysFrom;
    const auto mem = Memory();
    const int fds = OpenDescriptors();
    long turns = 0, failed = 0, skipped = 0;
    for (const TWatchCounts& c : summary.Controllers) {
      turns += static_cast<long>(c.Answered + c.Failed);
      failed += static_cast<long>(c.Failed);
      skipped += static_cast<long>(c.Busy);
    }
    const int rounds = static_cast<int>(summary.Rounds);
    const int late = static_cast<int>(summary.LateRounds);
    StopSimulator(sim, out);
    std::printf("watch, %d controllers x %d values every %d ms for %d s\n", n, vars, intervalMs, watchS);
    std::printf("  rounds %d, late rounds %d, turns %ld (failed %ld), skipped (still busy) %ld\n", rounds, late,
                turns, failed, skipped);
    std::printf("  tool CPU from round 5 on: %.0f ms (%.0f ms in the kernel) in %.1f s = %.1f %% of one core\n",
                cpu, sys, measuredS, measuredS > 0 ? cpu / (measuredS * 10.0) : 0);
    std::printf("  memory: RSS %.1f MiB at round 5, %.1f MiB at the end (peak %.1f MiB); descriptors %d -> %d\n",
                memFrom.first / 1024.0, mem.first / 1024.0, mem.second / 1024.0, fdsFrom, fds);
    ok = ok && late == 0 && failed == 0;
  }
  std::filesystem::remove_all(dir);
  return ok ? 0 : 1;
}
