// The run-time: command line, the exit-procedure chain, halt and run-time errors, and the
// traps that turn host faults into run-time errors so the exit procedures still run.
//
// The chain runs as the Pascal run-time runs it: take the head, clear it, call it; the
// procedure puts back the one it saved, which is called next; until the head stays empty. A
// halt or run-time error (or a fault) inside an exit procedure ends that procedure only: it
// jumps back to the chain with the new exit code and the chain goes on.
#include "pc/runtime.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "pc/console.h"

namespace pc::runtime {
namespace {

std::vector<std::string> arguments;
ExitProcedure head = nullptr;
int code_ = 0;
const void* address_ = nullptr;

std::vector<void (*)()> shutdown_hooks;
// A fixed table, not a vector: a wait during the exit (after static destructors) may still look.
constexpr int max_memory_releases = 8;
void (*memory_releases[max_memory_releases])() = {};
int memory_release_count = 0;
bool halting = false;       // the chain is running (or has run)
bool in_procedure = false;  // an exit procedure is on the stack: a nested halt ends it
sigjmp_buf procedure_return;
bool after_fault = false;  // the process state is suspect: leave without static destructors
bool in_atexit = false;    // the chain runs from exit(): the process is already leaving
volatile sig_atomic_t break_signal = 0;
// A child program is being waited for (or ended): repeated requests are not fatal then.
volatile sig_atomic_t waiting_for_child = 0;
// The exit code of a program ended by Ctrl-Break.
constexpr int break_exit_code = 255;

// Exit procedures a chain may call before it is taken for a loop (one that keeps putting
// itself back).
constexpr int max_exit_procedures = 1000;

void run_chain() {
  int calls = 0;
  while (head != nullptr && calls++ < max_exit_procedures) {
    const ExitProcedure proc = head;
    head = nullptr;
    if (sigsetjmp(procedure_return, 1) == 0) {
      in_procedure = true;
      proc();
    }
    in_procedure = false;
  }
}

void run_shutdown_hooks() {
  // Taken out first so a hook that halts cannot run the others twice.
  std::vector<void (*)()> hooks;
  hooks.swap(shutdown_hooks);
  for (auto hook : hooks) hook();
}

void print_error_message() {
  if (address_ == nullptr) return;
  // The address as the segment:offset the program would show: its offset into the image.
  std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(address_);
  Dl_info info;
  if (dladdr(address_, &info) != 0 && info.dli_fbase != nullptr)
    offset -= reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  char text[64];
  std::snprintf(text, sizeof text, "Runtime error %d at %04X:%04X.\n", code_,
                unsigned(offset >> 16) & 0xFFFF, unsigned(offset) & 0xFFFF);
  // A plain line on the standard output, or on standard error where that is the caller's line.
  console::stdout_write(text);
}

// Everything halt does after setting the code, except leaving the process.
void finish() {
  halting = true;
  run_chain();
  // A halt from a shutdown hook has nothing left to end but the program.
  in_procedure = false;
  run_shutdown_hooks();
  print_error_message();
  std::fflush(nullptr);
}

[[noreturn]] void leave() {
  if (after_fault || in_atexit) {
    std::fflush(nullptr);
    _exit(code_ & 0xFF);
  }
  std::exit(code_ & 0xFF);
}

[[noreturn]] void error_at(int code, const void* where) {
  code_ = code;
  address_ = where != nullptr ? where : reinterpret_cast<const void*>(&error_at);
  if (in_procedure) siglongjmp(procedure_return, 1);
  if (halting) {  // from a shutdown hook: finish what is left
    run_shutdown_hooks();
    print_error_message();
    std::fflush(nullptr);
    leave();
  }
  finish();
  leave();
}

const void* fault_address(void* context, const siginfo_t* info) {
  (void)context;
#if defined(__x86_64__)
  if (context != nullptr)
    return reinterpret_cast<const void*>(
        static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  if (context != nullptr)
    return reinterpret_cast<const void*>(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#endif
  return info->si_addr;
}

void on_fault(int signal, siginfo_t* info, void* context) {
  after_fault = true;
  error_at(signal == SIGFPE ? 200 : 204, fault_address(context, info));
}

void on_out_of_memory() {
  std::set_new_handler(nullptr);  // a second failure inside the exit procedures throws
  error_at(203, __builtin_return_address(0));
}

void on_break(int signal) {
  if (waiting_for_child != 0) {  // the child is ended first; wait_child sees the request
    if (break_signal == 0) break_signal = signal;
    return;
  }
  if (break_signal != 0) {  // asked again: the exit procedures are taking too long
    ::signal(signal, SIG_DFL);
    raise(signal);
    return;
  }
  break_signal = signal;
}

void at_process_exit() {
  // main returned or something called exit() without halt: the exit procedures still run.
  if (halting) return;
  in_atexit = true;
  finish();
}

// The main thread's stack: from its lowest possible page (the stack limit below its top, or the
// end of the mapping below it) to its top.
char* main_stack_low = nullptr;
char* main_stack_high = nullptr;

// The stack's mapping and the end of the one below it, from /proc/self/maps read with plain
// reads: the C library's pthread_getattr_np reads it through stdio and sscanf, code that a node
// would map only for this.
bool find_stack_mapping(std::uintptr_t inside, std::uintptr_t& low, std::uintptr_t& high,
                        std::uintptr_t& below_end) {
  const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Each line starts "START-END " in hex; the lines come in address order.
  enum class Field { start, end, rest } field = Field::start;
  std::uintptr_t start = 0, end = 0;
  below_end = 0;
  bool found = false;
  char buffer[1024];
  for (ssize_t n; !found && (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (ssize_t i = 0; i < n && !found; ++i) {
      const char c = buffer[i];
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (field == Field::start) {
        if (digit >= 0)
          start = start << 4 | unsigned(digit);
        else
          field = c == '-' ? Field::end : Field::rest;
      } else if (field == Field::end) {
        if (digit >= 0)
          end = end << 4 | unsigned(digit);
        else
          field = Field::rest;
      } else if (c == '\n') {
        if (start <= inside && inside < end) {
          low = start;
          high = end;
          found = true;
        } else if (end <= inside) {
          below_end = end;
        }
        field = Field::start;
        start = end = 0;
      }
    }
  }
  ::close(fd);
  return found;
}

void note_main_stack() {
  if (main_stack_low != nullptr) return;
  std::uintptr_t low = 0, high = 0, below_end = 0;
  if (!find_stack_mapping(reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)), low, high,
                          below_end))
    return;
  // It grows down to the limit, never into the mapping below.
  std::uintptr_t lowest = below_end;
  struct rlimit limit {};
  if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      limit.rlim_cur < high)
    lowest = std::max(lowest, high - std::uintptr_t(limit.rlim_cur));
  const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
  lowest = (lowest + page - 1) & ~(page - 1);
  main_stack_low = reinterpret_cast<char*>(std::min(lowest, low));
  main_stack_high = reinterpret_cast<char*>(high);
}

// Pages kept below the caller's frame: the calls that follow (the release itself, a signal
// frame) run there.
constexpr std::size_t stack_margin = 4 * 1024;

// Gives back the main stack's pages below the caller's frame: what lies there are frames that
// have returned, and the next call that reaches so deep gets fresh zero pages.
[[gnu::noinline]] void release_stack_below_caller() {
  if (main_stack_low == nullptr || ::gettid() != ::getpid()) return;
  char* const sp = static_cast<char*>(__builtin_frame_address(0));
  // Not on the main stack (a fault's exit procedures run on the alternate one).
  if (sp <= main_stack_low + stack_margin || sp >= main_stack_high) return;
  const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
  char* const end =
      reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(sp) - stack_margin) & ~(page - 1));
  if (end <= main_stack_low) return;
  // Only the part of the range that is mapped is released (the rest answers ENOMEM).
  madvise(main_stack_low, std::size_t(end - main_stack_low), MADV_DONTNEED);
}

void install_traps() {
  // An alternate stack, so a stack overflow can still be turned into a run-time error; big
  // enough for the exit procedures, which run on it after such a fault.
  // Mapped, not filled: its pages become resident only when a fault runs on them. A page
  // below it that nothing may touch, so a handler that overruns it faults instead of writing
  // over whatever is mapped there.
  constexpr std::size_t alternate_size = 1 << 20, guard_size = 4096;
  static void* alternate = nullptr;
  if (alternate == nullptr) {
    void* p = mmap(nullptr, guard_size + alternate_size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p != MAP_FAILED && mprotect(p, guard_size, PROT_NONE) == 0) {
      alternate = static_cast<char*>(p) + guard_size;
    } else if (p != MAP_FAILED) {
      munmap(p, guard_size + alternate_size);
    }
  }
  if (alternate != nullptr) {
    stack_t ss{};
    ss.ss_sp = alternate;
    ss.ss_size = alternate_size;
    sigaltstack(&ss, nullptr);
  }

  struct sigaction sa {};
  sa.sa_sigaction = on_fault;
  // NODEFER: a fault inside an exit procedure is trapped again and ends that procedure.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGFPE, &sa, nullptr);
  sigaction(SIGSEGV, &sa, nullptr);
  sigaction(SIGBUS, &sa, nullptr);
  // A caller who hangs up must not kill the door before its exit procedure writes the node
  // back: writes to a closed socket fail with EPIPE instead.
  signal(SIGPIPE, SIG_IGN);
  std::set_new_handler(on_out_of_memory);

  // Termination requests, unless the host chose to ignore them (nohup).
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler != SIG_DFL && old.sa_handler != on_break) continue;
    struct sigaction br {};
    br.sa_handler = on_break;
    sigemptyset(&br.sa_mask);
    br.sa_flags = 0;  // no SA_RESTART: a poll() in idle returns at once
    sigaction(sig, &br, nullptr);
  }
}

}  // namespace

void init(int argc, char** argv) {
  note_main_stack();
  arguments.clear();
  for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
  install_traps();
  static bool registered = false;
  if (!registered) {
    std::atexit(at_process_exit);
    registered = true;
  }
}

int param_count() {
  return arguments.empty() ? 0 : int(arguments.size()) - 1;
}

std::string param_str(int index) {
  if (index == 0) return program_path();
  if (index < 0 || index >= int(arguments.size())) return std::string();
  return arguments[std::size_t(index)];
}

std::string program_path() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n > 0) return std::string(buffer, std::size_t(n));
  return arguments.empty() ? std::string() : arguments[0];
}

ExitProcedure exit_procedure() {
  return head;
}
void set_exit_procedure(ExitProcedure proc) {
  head = proc;
}

int exit_code() {
  return code_;
}
void set_exit_code(int code) {
  code_ = code;
}
const void* error_address() {
  return address_;
}
void set_error_address(const void* address) {
  address_ = address;
}

void halt(int code) {
  code_ = code;
  address_ = nullptr;  // a halt is not a run-time error
  if (in_procedure) siglongjmp(procedure_return, 1);
  if (halting) {
    run_shutdown_hooks();
    std::fflush(nullptr);
    leave();
  }
  finish();
  leave();
}

void run_error(int code) {
  error_at(code, __builtin_return_address(0));
}

void io_check(int code) {
  if (code != 0) error_at(code, __builtin_return_address(0));
}

bool break_requested() {
  return break_signal != 0;
}

void check_break() {
  if (break_signal == 0 || halting) return;
  halt(break_exit_code);
}

namespace {

sigset_t request_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
  return set;
}

// ppoll with the termination requests blocked outside it and open inside it, so one that
// arrives after the caller last looked still ends the wait. With stop_if_noted, one already
// noted ends it before it starts.
int poll_with_requests_open(struct pollfd* fds, unsigned long count, int timeout_ms,
                            bool stop_if_noted) {
  const sigset_t requests = request_signals();
  sigset_t old, during;
  sigprocmask(SIG_BLOCK, &requests, &old);
  during = old;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigdelset(&during, sig);
  int result;
  if (stop_if_noted && break_signal != 0) {
    result = -1;
    errno = EINTR;
  } else {
    struct timespec ts {};
    if (timeout_ms >= 0) {
      ts.tv_sec = timeout_ms / 1000;
      ts.tv_nsec = long(timeout_ms % 1000) * 1000000L;
    }
    result = ppoll(fds, nfds_t(count), timeout_ms >= 0 ? &ts : nullptr, &during);
  }
  const int saved = errno;
  sigprocmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return result;
}

std::int64_t steady_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The child and, when it made a process group of its own (a job-control shell does), its jobs.
void signal_child(pid_t pid, int sig) {
  ::kill(pid, sig);
  const pid_t group = ::getpgid(pid);
  if (group == pid && group != ::getpgrp()) ::kill(-group, sig);
}

}  // namespace

RequestsHeld::RequestsHeld() {
  const sigset_t requests = request_signals();
  sigprocmask(SIG_BLOCK, &requests, &old_mask_);
}

RequestsHeld::~RequestsHeld() {
  sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
}

void give_back_unused_memory() {
  // The modules' emptied buffers first: what they free is given back with the rest below.
  // Only on the main thread, where the program's modules run.
  if (::gettid() == ::getpid())
    for (int i = 0; i < memory_release_count; ++i) memory_releases[i]();
  // Free pages inside the heap (a directory read's buffer, a record's scratch copy, a display
  // file's read buffer) and the heap's free top.
  malloc_trim(0);
  release_stack_below_caller();
}

int poll_unless_break(struct pollfd* fds, unsigned long count, int timeout_ms) {
  if (timeout_ms < 0 || timeout_ms >= long_wait_ms) give_back_unused_memory();
  return poll_with_requests_open(fds, count, timeout_ms, true);
}

int wait_child(int pid) {
  waiting_for_child = 1;
#ifdef SYS_pidfd_open
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  const int pidfd = -1;
#endif
  // Without a pidfd (an old kernel) the child is looked at in steps.
  constexpr int step_without_pidfd_ms = 50;
  bool told = false, killed = false;
  std::int64_t kill_at = 0;
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) {  // not a child of ours (or already reaped)
      status = 0;
      break;
    }
    if (break_signal != 0 && !told) {
      signal_child(pid, SIGTERM);
      signal_child(pid, SIGHUP);
      signal_child(pid, SIGCONT);  // a stopped child must run to take them
      told = true;
      kill_at = steady_ms() + child_grace_ms;
    }
    if (told && !killed && steady_ms() >= kill_at) {
      signal_child(pid, SIGKILL);
      killed = true;
    }
    int timeout = -1;
    if (told && !killed) timeout = int(std::max<std::int64_t>(0, kill_at - steady_ms()));
    if (pidfd < 0 && (timeout < 0 || timeout > step_without_pidfd_ms))
      timeout = step_without_pidfd_ms;
    struct pollfd p {
      pidfd, POLLIN, 0
    };
    // Once the child has been told, a noted request must not end each wait at once.
    poll_with_requests_open(pidfd >= 0 ? &p : nullptr, pidfd >= 0 ? 1 : 0, timeout, !told);
  }
  if (pidfd >= 0) ::close(pidfd);
  waiting_for_child = 0;
  return status;
}

void add_memory_release(void (*release)()) {
  for (int i = 0; i < memory_release_count; ++i)
    if (memory_releases[i] == release) return;
  if (memory_release_count < max_memory_releases) memory_releases[memory_release_count++] = release;
}

void release_pages_inside(void* data, std::size_t size) {
  if (data == nullptr) return;
  const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
  const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

void add_shutdown_hook(void (*hook)()) {
  for (auto h : shutdown_hooks)
    if (h == hook) return;
  shutdown_hooks.push_back(hook);
}

void reset() {
  head = nullptr;
  code_ = 0;
  address_ = nullptr;
  halting = false;
  in_procedure = false;
  after_fault = false;
  in_atexit = false;
  break_signal = 0;
  waiting_for_child = 0;
}

}  // namespace pc::runtime
