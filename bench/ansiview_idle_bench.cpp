// The CPU a waiting ansiview costs: it is started on a pty (so it takes over a terminal and
// waits for a key), left alone for 10 seconds (or the seconds given as $1), and its user and
// system time over that span is read from /proc. Prints the figure; not a timed test.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// utime + stime of a process in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}

void drain(int fd) {
  char buf[4096];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  const std::string bin = DROVAN_BIN_DIR;
  const std::string screen = std::string(DROVAN_SOURCE_DIR) + "/examples/ansi/welcome.ans";
  int master = -1;
  struct winsize size {
    25, 80, 0, 0
  };
  pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
  if (child < 0) {
    std::perror("forkpty");
    return 1;
  }
  if (child == 0) {
    ::setenv("TERM", "xterm-256color", 1);
    ::execl((bin + "/ansiview").c_str(), "ansiview", screen.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  // Let it draw, then measure the wait.
  for (int i = 0; i < 20; ++i) {
    ::usleep(50000);
    drain(master);
  }
  const long before = cpu_ticks(child);
  for (int i = 0; i < seconds * 10; ++i) {
    ::usleep(100000);
    drain(master);
  }
  const long after = cpu_ticks(child);
  if (before < 0 || after < 0 || ::waitpid(child, nullptr, WNOHANG) != 0) {
    std::fprintf(stderr, "ansiview did not keep waiting\n");
    return 1;
  }
  const double cpu =
      static_cast<double>(after - before) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::printf("ansiview waiting for a key: %.3f CPU seconds over %d s (%.3f %%)\n", cpu, seconds,
              100.0 * cpu / seconds);
  ::write(master, "q", 1);
  int status = 0;
  for (int i = 0; i < 50 && ::waitpid(child, &status, WNOHANG) == 0; ++i) ::usleep(20000);
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  return 0;
}
