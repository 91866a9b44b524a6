/*
 * Linux side of the platform calls, done with POSIX and /proc: fcntl, isatty, TIOCGWINSZ,
 * sigaction and rlimit. Failures come back as false, 0 or an empty path.
 */
#include "cli/uCliPlatform.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace tavex {

namespace {
void (*gStopHandler)() = nullptr;
extern "C" void OnStopSignal(int) {
  if (gStopHandler != nullptr) gStopHandler();
}
}  // namespace

// Only EBADF means closed; any other fcntl failure still counts the descriptor as open.
bool DescriptorOpen(int Fd) { return fcntl(Fd, F_GETFD) != -1 || errno != EBADF; }

bool TerminalAcceptsControls(int Fd) { return ::isatty(Fd) == 1; }

size_t TerminalColumns(int Fd) {
  winsize ws{};
  if (::ioctl(Fd, TIOCGWINSZ, &ws) == 0) return ws.ws_col;
  return 0;
}

size_t TerminalRows(int Fd) {
  winsize ws{};
  if (::ioctl(Fd, TIOCGWINSZ, &ws) == 0) return ws.ws_row;
  return 0;
}

std::string ProgramPath() {
  std::error_code ec;
  // Any failure to resolve the /proc link gives the empty path the header promises.
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.string();
}

void InstallStopHandler(void (*Handler)()) {
  gStopHandler = Handler;
  struct sigaction stop {};
  // With sa_flags left 0, blocking calls interrupted by the signal are not restarted.
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
}

void RaiseDescriptorLimit() {
  rlimit files{};
  // The soft limit is raised to the hard limit only when below it; a refusal from setrlimit is
  // ignored.
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
}

}  // namespace tavex
