// The exit-procedure chain, halt, run-time errors and the trapped host faults. Every path that
// ends the program is a death test; what the exit procedures do is written to stderr, where
// the death test matches it (stdout is sent there too for the run-time's own message).
#include "pc/runtime.h"

#include <alloca.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "pc/io.h"

namespace {

using namespace pc::runtime;

ExitProcedure saved_first = nullptr, saved_second = nullptr;

void say(const char* text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
}

// Installed first: runs last.
void first_exit() {
  set_exit_procedure(saved_first);
  std::fprintf(stderr, "[first code=%d error=%s]", exit_code(),
               error_address() != nullptr ? "yes" : "no");
}
// Installed second: runs first.
void second_exit() {
  set_exit_procedure(saved_second);
  say("[second]");
}
void second_exit_clearing_error() {
  set_exit_procedure(saved_second);
  say("[second clears]");
  set_exit_code(0);
  set_error_address(nullptr);
}
void second_exit_halting() {
  set_exit_procedure(saved_second);
  say("[second halts]");
  halt(7);
  say("[not reached]");
}
void second_exit_io_error() {
  set_exit_procedure(saved_second);
  say("[second io]");
  io_check(101);
  say("[not reached]");
}
// Both operands come through volatiles: the compiler folds a constant division, and turns 1 / b
// into a compare.
__attribute__((noinline, no_sanitize("undefined"))) int divide(int a, int b) {
  volatile int dividend = a, divisor = b;
  return dividend / divisor;
}
void second_exit_faulting() {
  set_exit_procedure(saved_second);
  say("[second faults]");
  volatile int zero = 0;
  std::fprintf(stderr, "%d", divide(7, zero));
  say("[not reached]");
}
void hook() {
  say("[hook]");
}

void install(void (*second)()) {
  int argc = 1;
  char name[] = "door";
  char* argv[] = {name, nullptr};
  init(argc, argv);
  dup2(2, 1);  // the run-time's message where the death test can see it
  reset();
  saved_first = exit_procedure();
  set_exit_procedure(first_exit);
  saved_second = exit_procedure();
  set_exit_procedure(second);
  add_shutdown_hook(hook);
  add_shutdown_hook(hook);  // once only
}

TEST(RuntimeDeathTest, HaltRunsTheChainNewestFirstThenTheShutdownHooks) {
  EXPECT_EXIT(
      {
        install(second_exit);
        halt(3);
      },
      ::testing::ExitedWithCode(3), "^\\[second\\]\\[first code=3 error=no\\]\\[hook\\]$");
}

TEST(RuntimeDeathTest, RunErrorPrintsTheMessageWhenTheAddressIsStillSet) {
  EXPECT_EXIT(
      {
        install(second_exit);
        run_error(204);
      },
      ::testing::ExitedWithCode(204),
      "\\[second\\]\\[first code=204 error=yes\\]\\[hook\\]Runtime error 204 at "
      "[0-9A-F]{4}:[0-9A-F]{4}\\.\n");
}

TEST(RuntimeDeathTest, ExitProcedureThatClearsTheErrorSilencesTheMessage) {
  EXPECT_EXIT(
      {
        install(second_exit_clearing_error);
        run_error(2);
      },
      ::testing::ExitedWithCode(0), "^\\[second clears\\]\\[first code=0 error=no\\]\\[hook\\]$");
}

TEST(RuntimeDeathTest, HaltInsideAnExitProcedureEndsOnlyThatProcedure) {
  EXPECT_EXIT(
      {
        install(second_exit_halting);
        run_error(200);
      },
      ::testing::ExitedWithCode(7), "^\\[second halts\\]\\[first code=7 error=no\\]\\[hook\\]$");
}

TEST(RuntimeDeathTest, UncheckedIoErrorInsideAnExitProcedureGoesOnDownTheChain) {
  EXPECT_EXIT(
      {
        install(second_exit_io_error);
        halt(0);
      },
      ::testing::ExitedWithCode(101),
      "^\\[second io\\]\\[first code=101 error=yes\\]\\[hook\\]Runtime error 101 at ");
}

TEST(RuntimeDeathTest, FaultInsideAnExitProcedureIsTrappedToo) {
  EXPECT_EXIT(
      {
        install(second_exit_faulting);
        halt(1);
      },
      ::testing::ExitedWithCode(200), "^\\[second faults\\]\\[first code=200 error=yes\\]");
}

TEST(RuntimeDeathTest, IoCheckOfZeroReturns) {
  EXPECT_EXIT(
      {
        install(second_exit);
        io_check(0);
        say("[after]");
        halt(5);
      },
      ::testing::ExitedWithCode(5), "^\\[after\\]\\[second\\]");
}

TEST(RuntimeDeathTest, LeavingThroughExitStillRunsTheChain) {
  EXPECT_EXIT(
      {
        install(second_exit);
        std::exit(4);
      },
      ::testing::ExitedWithCode(4), "^\\[second\\]\\[first code=0 error=no\\]\\[hook\\]$");
}

TEST(RuntimeDeathTest, TerminationRequestHaltsAtTheNextServicePoint) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    EXPECT_EXIT(
        {
          install(second_exit);
          raise(sig);
          say("[still running]");
          pc::service();
          say("[not reached]");
        },
        ::testing::ExitedWithCode(255),
        "^\\[still running\\]\\[second\\]\\[first code=255 error=no\\]\\[hook\\]$")
        << sig;
  }
}

// ---- host faults ----

__attribute__((no_sanitize("address", "undefined"))) void write_through_bad_pointer() {
  volatile int* volatile p = reinterpret_cast<int*>(16);
  *p = 1;
}

// Each call keeps a page of its own on the stack, so the recursion runs into the stack's end
// long before the limit it cannot know.
volatile int never_reached_depth = 1 << 30;
__attribute__((noinline, no_sanitize("address", "undefined"))) int recurse_without_end(int n) {
  if (n >= never_reached_depth) return 0;
  volatile char page[4096];
  page[n % sizeof page] = char(n);
  return recurse_without_end(n + 1) + page[(n * 7) % sizeof page];
}

TEST(RuntimeDeathTest, DivisionByZeroBecomesRunTimeError200) {
  EXPECT_EXIT(
      {
        install(second_exit);
        volatile int zero = 0;
        std::fprintf(stderr, "%d", divide(10, zero));
      },
      ::testing::ExitedWithCode(200),
      "\\[second\\]\\[first code=200 error=yes\\]\\[hook\\]Runtime error 200 at ");
}

TEST(RuntimeDeathTest, BadPointerBecomesRunTimeError204) {
  EXPECT_EXIT(
      {
        install(second_exit);
        write_through_bad_pointer();
      },
      ::testing::ExitedWithCode(204), "\\[first code=204 error=yes\\]\\[hook\\]Runtime error 204");
}

// The overflowed stack has no room for the handler: it runs on the alternate stack, and so do
// the exit procedures after it.
TEST(RuntimeDeathTest, StackOverflowBecomesRunTimeError204) {
  EXPECT_EXIT(
      {
        install(second_exit);
        std::fprintf(stderr, "%d", recurse_without_end(0));
      },
      ::testing::ExitedWithCode(204),
      "\\[second\\]\\[first code=204 error=yes\\]\\[hook\\]Runtime error 204");
}

// The page just below the alternate stack: a handler that overran the stack would write there.
TEST(RuntimeDeathTest, BelowTheAlternateStackIsAGuardPage) {
  EXPECT_EXIT(
      {
        install(second_exit);
        stack_t ss{};
        sigaltstack(nullptr, &ss);
        static_cast<volatile char*>(ss.ss_sp)[-1] = 1;
      },
      ::testing::ExitedWithCode(204),
      "\\[second\\]\\[first code=204 error=yes\\]\\[hook\\]Runtime error 204");
}

TEST(RuntimeDeathTest, OutOfMemoryBecomesRunTimeError203) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's allocator reports the failed allocation itself";
#else
  EXPECT_EXIT(
      {
        install(second_exit);
        void* p = ::operator new(std::size_t(1) << 62);
        std::fprintf(stderr, "%p", p);
      },
      ::testing::ExitedWithCode(203), "\\[first code=203 error=yes\\]\\[hook\\]Runtime error 203");
#endif
}

// Pages of [start, start + size) that are resident; -1 when part of the range is not mapped.
long resident_pages(void* start, std::size_t size) {
  const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> pages((size + page - 1) / page);
  if (mincore(start, size, pages.data()) != 0) return -1;
  return std::count_if(pages.begin(), pages.end(), [](unsigned char p) { return (p & 1) != 0; });
}

void init_runtime() {
  char prog[] = "kelreq";
  char* argv[] = {prog, nullptr};
  init(1, argv);
}

// The fault traps' alternate stack is mapped but costs a node nothing until a fault runs on it.
TEST(Runtime, AlternateStackIsNotResidentUntilUsed) {
  init_runtime();
  stack_t ss{};
  ASSERT_EQ(sigaltstack(nullptr, &ss), 0);
  ASSERT_NE(ss.ss_sp, nullptr);
  EXPECT_EQ(ss.ss_flags & SS_DISABLE, 0);
  EXPECT_GE(ss.ss_size, std::size_t(64 * 1024));
  EXPECT_EQ(resident_pages(ss.ss_sp, ss.ss_size), 0);
}

char* volatile deepest_frame = nullptr;

// Writes bytes of stack below the caller's frame, as a deep call at start-up does, and returns.
__attribute__((noinline)) void run_deep_call(std::size_t bytes) {
  char* frame = static_cast<char*>(alloca(bytes));
  for (std::size_t i = 0; i < bytes; i += 256) static_cast<volatile char*>(frame)[i] = 1;
  deepest_frame = frame;
}

// What start-up wrote and no longer uses goes back before a node waits: a large scratch block
// freed inside the heap (a host record's copy, the 15211 bytes of TIDAL.CFn) and the pages of
// deep frames that have returned.
TEST(Runtime, UnusedHeapAndStackPagesAreGivenBack) {
  init_runtime();
  const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
  const auto page_above = [page](char* p) {
    return reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(p) + page - 1) &
                                   ~std::uintptr_t(page - 1));
  };

  run_deep_call(96 * 1024);
  // The lower half of what it wrote, far below this frame.
  char* const dead = page_above(deepest_frame);
  const std::size_t dead_size = 48 * 1024;
  ASSERT_EQ(resident_pages(dead, dead_size), long(dead_size / page));

  const std::size_t record = 15211;
  // Kept in use beside it, so the freed block is a hole inside the heap, not its free top.
  void* before = std::malloc(64);
  char* scratch = static_cast<char*>(std::malloc(record));
  void* after = std::malloc(64);
  ASSERT_NE(scratch, nullptr);
  std::memset(scratch, 'x', record);
  // The whole pages inside the block, where nothing but the block can be.
  char* const inner = page_above(scratch);
  const std::size_t inner_size = (record - std::size_t(inner - scratch)) / page * page;
  ASSERT_GE(inner_size, 2 * page);
  EXPECT_EQ(resident_pages(inner, inner_size), long(inner_size / page));
  std::free(scratch);

  give_back_unused_memory();
  EXPECT_EQ(resident_pages(dead, dead_size), 0);
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's allocator keeps freed blocks in its quarantine.
#else
  // Unmapped (-1) or mapped but not resident (0).
  EXPECT_LE(resident_pages(inner, inner_size), 0);
#endif
  std::free(before);
  std::free(after);

  // A deep call after it gets zeroed pages again.
  run_deep_call(96 * 1024);
  EXPECT_GT(resident_pages(dead, dead_size), 0);
}

TEST(Runtime, CommandLineParameters) {
  char prog[] = "kelreq", a[] = "-N1", b[] = "-L";
  char* argv[] = {prog, a, b, nullptr};
  init(3, argv);
  EXPECT_EQ(param_count(), 2);
  EXPECT_EQ(param_str(1), "-N1");
  EXPECT_EQ(param_str(2), "-L");
  EXPECT_EQ(param_str(3), "");
  EXPECT_EQ(param_str(-1), "");
  char resolved[4096];
  const ssize_t n = readlink("/proc/self/exe", resolved, sizeof resolved);
  ASSERT_GT(n, 0);
  EXPECT_EQ(param_str(0), std::string(resolved, std::size_t(n)));
  EXPECT_EQ(program_path(), param_str(0));
}

}  // namespace
