// Running children: results, the command processor, batch files, redirections, environment.
#include <fcntl.h>
#include <signal.h>

#include "exec_fixture.h"
#include "pc/io.h"
#include "pc/runtime.h"

namespace exec {

namespace {

class ExecWithSwapTest : public ExecTest {
 protected:
  void SetUp() override {
    ExecTest::SetUp();
    ::setenv("COMSPEC", "/bin/sh", 1);
  }
  std::uint16_t shell(const std::string& command) {
    return exec_with_swap("", PString("/C " + command), 0x207, 0xFFFF, true);
  }
  // With the run-time's traps and an exit procedure, as a door runs it.
  void run_as_door(const std::string& command);
};

TEST_F(ExecWithSwapTest, ResultCarriesExitCodeAndHowTheChildEnded) {
  struct Case {
    const char* command;
    std::uint16_t result;
  } cases[] = {
      {"exit 0", 0x000},
      {"exit 7", 0x007},
      {"exit 255", 0x0FF},
      {"kill -INT $$", static_cast<std::uint16_t>(0x100 | SIGINT)},
      {"kill -TERM $$", static_cast<std::uint16_t>(0x200 | SIGTERM)},
  };
  for (const auto& c : cases) EXPECT_EQ(shell(c.command), c.result) << c.command;
}

TEST_F(ExecWithSwapTest, ProgramsBatchFilesAndTheirArguments) {
  script("T/ARGS.COM", "printf '%s|' \"$@\" > \"$OUT\"");
  write("T/RUN.BAT", "printf 'batch %s|' \"$@\" > \"$OUT\"\n");  // no execute bit needed
  ::setenv("OUT", at("out.txt").c_str(), 1);

  EXPECT_EQ(exec_with_swap("C:\\T\\ARGS", "one  \"two words\" three", 0x207, 0xFFFF, false), 0);
  EXPECT_EQ(read("out.txt"), "one|two words|three|");

  EXPECT_EQ(exec_with_swap("C:\\T\\RUN.BAT", "a b", 0x207, 0xFFFF, false), 0);
  EXPECT_EQ(read("out.txt"), "batch a|batch b|");
  // A "-c" among a batch file's arguments is a word like the others, not the shell's command.
  EXPECT_EQ(exec_with_swap("C:\\T\\RUN.BAT", "-c x y", 0x207, 0xFFFF, false), 0);
  EXPECT_EQ(read("out.txt"), "batch -c|batch x|batch y|");

  // COMSPEC's own arguments come before the tail: "-e" stops the shell at the failing "false".
  init_exec();
  ::setenv("COMSPEC", "/bin/sh -e", 1);
  EXPECT_EQ(shell("false; exit 3"), 1);
}

// With COMMAND.COM as the command processor, a batch file runs as "/c" and its full name, and
// the shell's tail goes as it is, after COMSPEC's own switches.
TEST_F(ExecWithSwapTest, CommandComTakesSlashCAndTheBatchFilesName) {
  script("DOS/COMMAND.COM", "printf '%s|' \"$@\" > \"$OUT\"");
  write("T/RUN.BAT", "rem\n");
  ::setenv("OUT", at("out.txt").c_str(), 1);
  ::setenv("COMSPEC", "C:\\DOS\\COMMAND.COM /E:1024", 1);
  init_exec();
  struct Case {
    const char* program;
    const char* arguments;
    const char* seen;
  } cases[] = {
      {"C:\\T\\RUN.BAT", "a b", "/E:1024|/c|C:\\T\\RUN.BAT|a|b|"},
      {"C:\\T\\RUN", "-c x", "/E:1024|/c|C:\\T\\RUN.BAT|-c|x|"},
      {"", "/C dir", "/E:1024|/C|dir|"},
      {"", "", "/E:1024|"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exec_with_swap(c.program, c.arguments, 0x207, 0xFFFF, true), 0) << c.program;
    EXPECT_EQ(read("out.txt"), c.seen) << c.program << " " << c.arguments;
  }
}

TEST_F(ExecWithSwapTest, FailuresBeforeTheChildRuns) {
  write("T/PLAIN.COM", "not a program\n", 0644);
  EXPECT_EQ(exec_with_swap("C:\\T\\MISSING", "", 0x207, 0xFFFF, false), exec_not_found);
  EXPECT_EQ(exec_with_swap("Q:\\TOOL", "", 0x207, 0xFFFF, false), exec_not_found + 1);
  EXPECT_EQ(exec_with_swap("C:\\NODIR\\TOOL", "", 0x207, 0xFFFF, false), exec_not_found + 2);
  EXPECT_EQ(exec_with_swap("C:\\T\\*.COM", "", 0x207, 0xFFFF, false), exec_not_found + 3);
  EXPECT_EQ(exec_with_swap("C:\\T\\PLAIN.COM", "", 0x207, 0xFFFF, false),
            exec_start_failed + pc::dos::access_denied);
  EXPECT_EQ(shell("echo > a > b"), exec_redirection_failed);
  EXPECT_EQ(shell("cat < C:\\NOFILE.TXT"), exec_redirection_failed + pc::dos::file_not_found);
  EXPECT_EQ(shell("echo > C:\\NODIR\\OUT.TXT"), exec_redirection_failed + pc::dos::path_not_found);

  init_exec();
  ::unsetenv("COMSPEC");
  ::setenv("PATH", at("empty").c_str(), 1);
  write("T/RUN.BAT", "exit 0\n");
  EXPECT_EQ(exec_with_swap("", "", 0x207, 0xFFFF, true), exec_no_command_processor);
  EXPECT_EQ(exec_with_swap("C:\\T\\RUN.BAT", "", 0x207, 0xFFFF, true), exec_no_command_processor);
}

TEST_F(ExecWithSwapTest, RedirectionsReachTheChild) {
  write("in.txt", "b\na\n");
  EXPECT_EQ(shell("sort <C:\\IN.TXT >C:\\OUT.TXT"), 0);
  EXPECT_EQ(read("OUT.TXT"), "a\nb\n");
  EXPECT_EQ(shell("echo more >>C:\\OUT.TXT"), 0);
  EXPECT_EQ(read("OUT.TXT"), "a\nb\nmore\n");
  // Standard error of a program (any '>' in the tail is a redirection, so the program itself
  // writes to its standard error).
  script("T/ERR.COM", "echo \"$1\" >&2");
  EXPECT_EQ(exec_with_swap("C:\\T\\ERR", "oops >&C:\\ERR.TXT", 0x207, 0xFFFF, false), 0);
  EXPECT_EQ(read("ERR.TXT"), "oops\n");
  EXPECT_EQ(exec_with_swap("C:\\T\\ERR", "again >&>C:\\ERR.TXT", 0x207, 0xFFFF, false), 0);
  EXPECT_EQ(read("ERR.TXT"), "oops\nagain\n");
  // A '>' meant for the shell is taken as a redirection too: "1>&2" redirects standard error
  // to a file named 2, and a second standard-error redirection is a syntax error.
  EXPECT_EQ(shell("echo oops 1>&2 >&C:\\ERR.TXT"), exec_redirection_failed);
  EXPECT_EQ(shell("echo gone >NUL"), 0);
  EXPECT_FALSE(std::filesystem::exists(at("NUL")));
  // A redirection target another node holds denying writes is refused.
  int h;
  ASSERT_EQ(
      pc::dos::open_handle("C:\\OUT.TXT", pc::dos::access_read | pc::dos::share_deny_write, h),
      pc::dos::ok);
  EXPECT_EQ(shell("echo x >C:\\OUT.TXT"), exec_redirection_failed + pc::dos::access_denied);
  EXPECT_EQ(read("OUT.TXT"), "a\nb\nmore\n");
  pc::dos::close_handle(h);
}

TEST_F(ExecWithSwapTest, ChildGetsTheTableOrTheProgramEnvironment) {
  ::setenv("PROMPT", "$p$g", 1);
  set_env("PROMPT=Type \"EXIT\" to return to DROVAN Version 2.66$_$p$g");
  set_env("TIDALBBS=");
  EXPECT_EQ(shell("echo \"$PROMPT\" > C:\\ENV.TXT"), 0);
  EXPECT_EQ(read("ENV.TXT"), "Type \"EXIT\" to return to DROVAN Version 2.66$_$p$g\n");
  EXPECT_EQ(exec_with_swap("", "/C echo \"$PROMPT\" > C:\\ENV.TXT", 0x207, 0xFFFF, false), 0);
  EXPECT_EQ(read("ENV.TXT"), "$p$g\n");
}

// The child's standard handles are the sysop's terminal, never the caller's line.
TEST_F(ExecWithSwapTest, ChildTalksToTheSysopsTerminal) {
  // DROVAN_CONSOLE names the sysop's tty (a plain file stands in for it here).
  write("console", "");
  ::setenv("DROVAN_CONSOLE", at("console").c_str(), 1);
  EXPECT_EQ(shell("echo on the console"), 0);
  EXPECT_EQ(read("console"), "on the console\n");
  // It holds the terminal on its three standard handles and on no other.
  write("console", "");
  EXPECT_EQ(exec_with_swap("/bin/ls", "-l /proc/self/fd", 0x207, 0xFFFF, false), 0);
  const std::string fds = read("console");
  const std::string link = "-> " + at("console") + "\n";
  std::size_t on_console = 0;
  for (std::size_t i = fds.find(link); i != std::string::npos; i = fds.find(link, i + 1))
    ++on_console;
  EXPECT_EQ(on_console, 3u) << fds;
  ::unsetenv("DROVAN_CONSOLE");

  // The caller's line on the door's standard input and output: the child gets neither. The
  // door's standard output is caught in a file to see what would have reached the caller.
  ::setenv("DROVAN_COM2", "stdio", 1);
  write("caller", "");
  std::fflush(stdout);
  int saved = ::dup(1);
  int caller = ::open(at("caller").c_str(), O_WRONLY);
  ASSERT_GE(caller, 0);
  ::dup2(caller, 1);
  std::uint16_t r = shell("echo for the caller; read x; exit 4");
  ::dup2(saved, 1);
  ::close(saved);
  ::close(caller);
  ::unsetenv("DROVAN_COM2");
  EXPECT_EQ(r, 4);  // "read" met the end of the null device
  EXPECT_EQ(read("caller"), "");
}

pc::runtime::ExitProcedure before_door_exit = nullptr;
void door_exit() {
  pc::runtime::set_exit_procedure(before_door_exit);
  std::fprintf(stderr, "[exit procedure code=%d]", pc::runtime::exit_code());
}

void ExecWithSwapTest::run_as_door(const std::string& command) {
  char name[] = "door";
  char* argv[] = {name, nullptr};
  pc::runtime::init(1, argv);
  pc::runtime::reset();
  before_door_exit = pc::runtime::exit_procedure();
  pc::runtime::set_exit_procedure(door_exit);
  const std::uint16_t result = shell(command);
  std::fprintf(stderr, "[child %#x]", result);
  pc::service();
  std::fprintf(stderr, "[not reached]");
}

// The host stops the door (the child itself sends the request, so it comes while the door
// waits) while a child runs: the child is ended first, however it takes the request, and the
// door then ends at its next service point through its exit procedure, with code 255, also
// when the request comes twice.
TEST_F(ExecWithSwapTest, StopRequestWhileTheChildRunsEndsTheChildThenTheDoor) {
  struct Case {
    const char* child;
    int ends_by;  // the signal that ended the child
  } cases[] = {
      {"kill -TERM $PPID; exec sleep 10", SIGTERM},
      {"kill -HUP $PPID; exec sleep 10", SIGTERM},
      // An interactive shell ignores SIGTERM and leaves on the hang-up.
      {"trap '' TERM; kill -TERM $PPID; exec sleep 10", SIGHUP},
      // Deaf to both: killed once the grace time is up; a request repeated meanwhile does
      // not end the door before its exit procedure.
      {"trap '' TERM HUP; kill -HUP $PPID; exec sleep 10", SIGKILL},
      {"trap '' TERM HUP; kill -TERM $PPID; sleep 0.5; kill -TERM $PPID; exec sleep 10", SIGKILL},
  };
  for (const auto& c : cases) {
    char expected[96];
    std::snprintf(expected, sizeof expected, "^\\[child %#x\\]\\[exit procedure code=255\\]$",
                  0x200 | c.ends_by);
    EXPECT_EXIT(run_as_door(c.child), ::testing::ExitedWithCode(255), expected) << c.child;
  }
}

TEST_F(ExecWithSwapTest, OptionsZeroEndsTheProgramWithTheChildsCode) {
  EXPECT_EXIT(exec_with_swap("", "/C exit 7", 0, 0xFFFF, true), ::testing::ExitedWithCode(7), "");
  write("T/PLAIN.COM", "not a program\n", 0644);
  EXPECT_EXIT(exec_with_swap("C:\\T\\PLAIN.COM", "", 0, 0xFFFF, true),
              ::testing::ExitedWithCode(pc::dos::access_denied), "");
}

}  // namespace

}  // namespace exec
