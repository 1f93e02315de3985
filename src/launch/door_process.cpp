#include "launch/door_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace launch {

namespace {

constexpr int forwarded_signals[] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT};

sigset_t waited_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGCHLD);
  for (int s : forwarded_signals) sigaddset(&set, s);
  return set;
}

// The terminal whose foreground group the launcher is: the door takes that place.
int foreground_terminal() {
  for (int fd : {0, 1, 2}) {
    if (::isatty(fd) && ::tcgetpgrp(fd) == ::getpgrp()) return fd;
  }
  return -1;
}

[[noreturn]] void exec_door(const DoorRun& run, int tty, const sigset_t& old_mask, int report_fd) {
  ::setpgid(0, 0);
  if (tty >= 0) ::tcsetpgrp(tty, ::getpid());  // SIGTTOU is blocked here
  if (run.stderr_fd >= 0 && run.stderr_fd != 2) ::dup2(run.stderr_fd, 2);
  if (run.keep_fd >= 0) {
    int flags = ::fcntl(run.keep_fd, F_GETFD);
    if (flags >= 0) ::fcntl(run.keep_fd, F_SETFD, flags & ~FD_CLOEXEC);
  }
  for (const std::string& e : run.env) ::putenv(const_cast<char*>(e.c_str()));
  std::vector<char*> argv;
  for (const std::string& a : run.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  ::execvp(argv[0], argv.data());
  int err = errno;
  ssize_t ignored = ::write(report_fd, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

DoorResult run_door(const DoorRun& run) {
  DoorResult result;
  if (run.argv.empty()) {
    result.exec_errno = ENOENT;
    return result;
  }
  const sigset_t waited = waited_signals();
  sigset_t blocked = waited;
  sigaddset(&blocked, SIGTTOU);  // handing the terminal over and back from the background
  sigset_t old_mask;
  ::sigprocmask(SIG_BLOCK, &blocked, &old_mask);

  const int tty = foreground_terminal();
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    result.exec_errno = errno;
    return result;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    result.exec_errno = errno;
    ::close(report[0]);
    ::close(report[1]);
    return result;
  }
  if (child == 0) {
    ::close(report[0]);
    exec_door(run, tty, old_mask, report[1]);
  }
  ::close(report[1]);
  // Both sides set the group, so neither has to wait for the other.
  ::setpgid(child, child);
  const bool door_in_front = tty >= 0 && ::tcsetpgrp(tty, child) == 0;

  int err = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  result.started = got != static_cast<ssize_t>(sizeof err);
  if (!result.started) result.exec_errno = err;

  bool door_had_hangup = false;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) break;
    siginfo_t info;
    if (::sigwaitinfo(&waited, &info) < 0) continue;
    const int sig = info.si_signo;
    if (sig == SIGCHLD) continue;
    if (sig == SIGHUP) {
      // The kernel's hang-up of a terminal goes to the session's leader, and to the
      // foreground group only when the leader goes. The leader's is passed on; one that came
      // to a launcher that is not the leader went to the foreground group, and when that is
      // the door's, the door has it already.
      const bool from_kernel = info.si_code == SI_KERNEL;
      const bool door_had_it = from_kernel && door_in_front && ::getsid(0) != ::getpid();
      const bool repeated = door_had_hangup;
      door_had_hangup = true;
      if (repeated || door_had_it) continue;
    }
    ::kill(child, sig);
  }
  if (door_in_front && ::tcgetpgrp(tty) == child) ::tcsetpgrp(tty, ::getpgrp());
  if (WIFSIGNALED(status)) {
    result.signalled = true;
    result.code = WTERMSIG(status);
  } else {
    result.code = WEXITSTATUS(status);
  }
  return result;
}

void end_as(const DoorResult& result) {
  std::fflush(nullptr);
  if (result.signalled) {
    ::signal(result.code, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, result.code);
    ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(result.code);
    // A signal whose default is to go on (none of the door's ending signals): the shell's form.
    std::_Exit(128 + result.code);
  }
  std::_Exit(result.code);
}

}  // namespace launch
