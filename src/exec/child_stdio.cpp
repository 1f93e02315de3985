/*
 * Chooses the terminal or null device for a child's standard handles and regains the terminal's
 * foreground afterwards. A console device that opens takes precedence over the check for a caller
 * on stdio. ChildStdio owns what was opened and closes it when destroyed, so it must outlive the
 * spawn. The foreground terminal is looked up before the child starts and handed to
 * take_back_foreground once it has ended.
 */
#include "exec/child_stdio.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "pc/dos.h"

namespace exec {

ChildStdio::~ChildStdio() {
  for (int& f : fd)
    if (f >= 0) {
      ::close(f);
      f = -1;
    }
}

namespace {

bool caller_on_stdio() {
  for (char n = '1'; n <= '8'; ++n) {
    std::string line = pc::dos::get_env(std::string("DROVAN_COM") + n);
    // Matches "stdio" alone or followed by a comma and settings, but not a longer word such as
    // "stdio2".
    if (line == "stdio" || line.rfind("stdio,", 0) == 0) return true;
  }
  return false;
}

}  // namespace

void open_child_stdio(ChildStdio& stdio) {
  std::string console = pc::dos::get_env("DROVAN_CONSOLE");
  if (!console.empty() && console != "tty" && console != "none") {
    int fd = ::open(console.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      stdio.fd[0] = fd;
      // The copies close on exec too: the child is to hold the terminal on 0, 1 and 2 only.
      stdio.fd[1] = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      stdio.fd[2] = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      return;
    }
  }
  if (caller_on_stdio()) {
    stdio.fd[0] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    stdio.fd[1] = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  }
}

int foreground_terminal(const ChildStdio& stdio) {
  for (int fd : {stdio.fd[0], STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
    if (fd >= 0 && ::isatty(fd) && ::tcgetpgrp(fd) == ::getpgrp()) return fd;
  return -1;
}

void take_back_foreground(int terminal_fd) {
  if (terminal_fd < 0 || ::tcgetpgrp(terminal_fd) == ::getpgrp()) return;
  // From the background, tcsetpgrp raises SIGTTOU unless it is blocked.
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  // Blocked only around the one call; the old mask is then restored exactly.
  sigprocmask(SIG_BLOCK, &ttou, &old);
  ::tcsetpgrp(terminal_fd, ::getpgrp());
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace exec
