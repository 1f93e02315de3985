// Waits in tests, bounded by time on the steady clock and never by a count of loop turns.
//
// A loop that counts its turns ends early wherever the thing it watches answers at once (a
// hung-up pty polls readable forever) and too late or too early on a slow machine; these
// helpers sleep in poll() or in short steps, cost no CPU while nothing happens, and give up
// only when the budget is spent. The budgets are generous: a passing test never waits them out,
// they only bound a failure, so they are sized for a sanitized build on two busy cores.
//
//   ASSERT_TRUE(timed::wait_until(timed::screen_budget, [&] { return fs::exists(marker); }));
//   ASSERT_TRUE(timed::read_until(fd, timed::screen_budget, feed, [&] { return term.contains("OK");
//   })); EXPECT_EQ(timed::wait_exit(pid, timed::process_end_budget, fd, feed), 0);
#pragma once

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>

namespace timed {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// For a screen or a reply to appear once its cause is in flight.
inline constexpr Clock::duration screen_budget = 30s;
// For a process to end once it has been told to (its exit procedure may write files back).
inline constexpr Clock::duration process_end_budget = 60s;
// For a child that runs a whole session or program from its start to its end.
inline constexpr Clock::duration program_run_budget = 120s;
// How often a predicate without a descriptor to sleep on is looked at again.
inline constexpr Clock::duration poll_step = 10ms;

// What a reading wait hands the bytes it took in to.
using Sink = std::function<void(std::string_view)>;

// Milliseconds left until the deadline for poll(), at most `cap`, never negative.
inline int poll_ms(Clock::time_point deadline, Clock::duration cap) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  auto ms = std::clamp<std::chrono::milliseconds::rep>(
      left.count() + 1, 0, std::chrono::duration_cast<std::chrono::milliseconds>(cap).count());
  return static_cast<int>(ms);
}

// Looks at `done` every `step` until it holds (true) or the deadline passes (false; `done` is
// looked at once more then).
template <class Predicate>
bool wait_until(Clock::time_point deadline, Predicate done, Clock::duration step = poll_step) {
  while (!done()) {
    const auto now = Clock::now();
    if (now >= deadline) return done();
    std::this_thread::sleep_for(std::min<Clock::duration>(step, deadline - now));
  }
  return true;
}
template <class Predicate>
bool wait_until(Clock::duration budget, Predicate done, Clock::duration step = poll_step) {
  return wait_until(Clock::now() + budget, std::move(done), step);
}

// Runs `turn` between looks at `done` until it holds (true) or the deadline passes (false):
// for a wait that has its own work to do each time round (service points, a pump of a line).
// `turn` should itself sleep a little (in poll() on what it waits for) so the loop costs no CPU.
template <class Predicate, class Turn>
bool run_until(Clock::time_point deadline, Predicate done, Turn turn) {
  while (!done()) {
    if (Clock::now() >= deadline) return done();
    turn();
  }
  return true;
}
template <class Predicate, class Turn>
bool run_until(Clock::duration budget, Predicate done, Turn turn) {
  return run_until(Clock::now() + budget, std::move(done), std::move(turn));
}

// Result of one look at a descriptor.
enum class Read { data, quiet, closed };

// Waits up to `wait` for `fd` to be readable and hands what one read() gives to `sink`.
// closed: end of file, an error or a hang-up with nothing left to read.
inline Read read_once(int fd, Clock::duration wait, const Sink& sink) {
  struct pollfd p {
    fd, POLLIN, 0
  };
  const int ms = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
  int n = ::poll(&p, 1, std::max(ms, 0));
  if (n < 0) return errno == EINTR ? Read::quiet : Read::closed;
  if (n == 0) return Read::quiet;
  if ((p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) return Read::quiet;
  char buf[4096];
  ssize_t got = ::read(fd, buf, sizeof buf);
  if (got > 0) {
    if (sink) sink(std::string_view(buf, static_cast<std::size_t>(got)));
    return Read::data;
  }
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return Read::quiet;
  return Read::closed;
}

// Reads `fd` into `sink` until `done` holds (true), or the deadline passes or the descriptor
// closes first (false, unless `done` holds after all). Sleeps in poll() between reads.
template <class Predicate>
bool read_until(int fd, Clock::time_point deadline, const Sink& sink, Predicate done) {
  while (!done()) {
    if (Clock::now() >= deadline) return done();
    if (read_once(fd, std::chrono::milliseconds(poll_ms(deadline, 1s)), sink) == Read::closed)
      return done();
  }
  return true;
}
template <class Predicate>
bool read_until(int fd, Clock::duration budget, const Sink& sink, Predicate done) {
  return read_until(fd, Clock::now() + budget, sink, std::move(done));
}

// Reads `fd` into `sink` for the whole of `period` (however much or little comes): a pause
// between keys that keeps the far side's output taken in. False when the descriptor closed.
inline bool read_for(int fd, Clock::duration period, const Sink& sink) {
  const auto deadline = Clock::now() + period;
  bool open = true;
  while (Clock::now() < deadline) {
    if (!open) {
      std::this_thread::sleep_until(deadline);
      break;
    }
    open = read_once(fd, std::chrono::milliseconds(poll_ms(deadline, 1s)), sink) != Read::closed;
  }
  return open;
}

// Reads `fd` into `sink` until nothing has come for `quiet` (true), or the deadline passes
// while the output still flows (false). A closed descriptor counts as quiet.
inline bool read_until_quiet(int fd, Clock::duration quiet, Clock::duration budget,
                             const Sink& sink) {
  const auto deadline = Clock::now() + budget;
  auto last = Clock::now();
  while (Clock::now() < deadline) {
    const auto quiet_end = last + quiet;
    const auto until = std::min(quiet_end, deadline);
    switch (read_once(fd, std::chrono::milliseconds(poll_ms(until, 1s)), sink)) {
      case Read::data:
        last = Clock::now();
        break;
      case Read::closed:
        return true;
      case Read::quiet:
        if (Clock::now() >= quiet_end) return true;
        break;
    }
  }
  return false;
}

// The exit code of a process that ended (128 + the signal when a signal ended it).
inline int exit_code_of(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits for the child `pid` to end and gives its wait status, or nothing when the budget is
// spent first (the child is left running; the caller kills it). While it waits, what `fd`
// carries (when given) goes on being read into `sink`, so a child writing to a full pty or
// pipe is not held up; a descriptor that hangs up is no longer looked at. Sleeps on a pidfd
// when the kernel has them, else in short steps.
inline std::optional<int> wait_status(pid_t pid, Clock::duration budget, int fd = -1,
                                      const Sink& sink = {}) {
  const auto deadline = Clock::now() + budget;
#ifdef SYS_pidfd_open
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  const int pidfd = -1;
#endif
  std::optional<int> result;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      result = status;
      break;
    }
    if (r < 0 && errno != EINTR) break;  // not our child, or already reaped
    if (Clock::now() >= deadline) break;
    struct pollfd p[2];
    nfds_t n = 0;
    if (fd >= 0) p[n++] = {fd, POLLIN, 0};
    if (pidfd >= 0) p[n++] = {pidfd, POLLIN, 0};
    const int ms = poll_ms(deadline, pidfd >= 0 ? Clock::duration(1s) : poll_step);
    if (n == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      continue;
    }
    if (::poll(p, n, ms) <= 0) continue;
    if (fd >= 0 && p[0].revents != 0) {
      char buf[4096];
      const ssize_t got = ::read(fd, buf, sizeof buf);
      if (got > 0) {
        if (sink) sink(std::string_view(buf, static_cast<std::size_t>(got)));
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        fd = -1;  // hung up: from now on only the process is waited for
      }
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  return result;
}

// As wait_status, but gives the exit code (128 + the signal when a signal ended it), or -1
// when the child has not ended within the budget.
inline int wait_exit(pid_t pid, Clock::duration budget, int fd = -1, const Sink& sink = {}) {
  const std::optional<int> status = wait_status(pid, budget, fd, sink);
  return status ? exit_code_of(*status) : -1;
}

}  // namespace timed
