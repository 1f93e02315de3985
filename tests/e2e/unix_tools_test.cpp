// The Unix tools as a shell user meets them: --help and --version print on standard output and
// end with 0, an unknown option or a missing file is told on standard error with a non-zero
// exit, an argument that starts with "-" is never taken for a file name, and "--" lets one be.
// Standard input is a pipe that stays open, so a tool that waits on its line instead of
// ending is caught by the deadline.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/wait.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
  int exit_code = -1;  // -1: still running at the deadline (then killed)
  std::string out, err;
};

// Runs the built program `name` in `dir` with `args`; standard input stays open until it ends.
Outcome run_tool(const std::string& name, const std::vector<std::string>& args,
                 const fs::path& dir) {
  const std::string path = std::string(DROVAN_BIN_DIR) + "/" + name;
  int in[2], out[2], err[2];
  // Close-on-exec drops the child's copies of all six descriptors at execv. The duplicates made by
  // dup2 don't inherit the flag, so the tool still gets its ends of the pipes as descriptors 0, 1
  // and 2.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
    return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Changing directory in the child alone lets relative names in `args` resolve inside `dir`
    // while the test process stays where it was. _exit is used because a plain exit would run the
    // test program's own exit handlers and flush stdio buffers copied by fork.
    if (::chdir(dir.c_str()) != 0) _exit(126);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::unsetenv("DROVAN_COM1");
    ::setenv("DROVAN_CONSOLE", "none", 1);
    // These pointers borrow from `path` and `args`, which stay alive until execv replaces the
    // process; the null entry marks the end of the list.
    std::vector<char*> argv{const_cast<char*>(path.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(path.c_str(), argv.data());
    // Reached only if execv fails. A tool that can't be started therefore shows up as exit code
    // 127, which matches none of the codes the cases expect (0, 1 or 2).
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);

  Outcome o;
  const auto deadline = timed::Clock::now() + timed::process_end_budget;
  int fds[2] = {out[0], err[0]};
  std::string* sinks[2] = {&o.out, &o.err};
  // Both streams are drained together, since a tool blocked on a full stderr pipe would never
  // finish if only stdout were being read. End of file can arrive only because the parent closed
  // its own copies of the write ends above.
  while ((fds[0] >= 0 || fds[1] >= 0) && timed::Clock::now() < deadline) {
    struct pollfd p[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    // A timeout or an interrupted poll goes back to the loop condition, which checks the deadline
    // again.
    if (::poll(p, 2, timed::poll_ms(deadline, std::chrono::seconds(1))) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN: a pipe whose writer has gone may report only
      // POLLHUP, and the read returning 0 is what ends that stream.
      if (fds[i] < 0 || p[i].revents == 0) continue;
      char buf[4096];
      const ssize_t got = ::read(fds[i], buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i]);
        // The -1 makes poll ignore this entry, lets the loop end once both are -1, and keeps the
        // cleanup below from closing the descriptor twice.
        fds[i] = -1;
      }
    }
  }
  // The same deadline covers reading and exiting, so a tool that closes its output but keeps
  // running gets only the time that is left.
  o.exit_code = timed::wait_exit(pid, deadline - timed::Clock::now());
  if (o.exit_code == -1) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  // A descriptor is still open here only when the deadline passed before its stream ended.
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
  ::close(in[1]);
  return o;
}

enum class Says { out, err };  // where the text goes; the other stream stays empty

struct ToolCase {
  const char* what;
  std::string tool;
  std::vector<std::string> args;
  int exit_code;
  Says where;
  std::string text;  // part of what is said
};

class UnixTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time apart. Tests within one process
    // reuse the path, so it is emptied before and after each of them.
    dir_ = fs::temp_directory_path() / ("unix_tools_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void check(const ToolCase& c) {
    SCOPED_TRACE(c.tool + ": " + c.what);
    const Outcome o = run_tool(c.tool, c.args, dir_);
    // A fatal failure returns from check() only, so a caller's loop goes on with the next case.
    ASSERT_NE(o.exit_code, -1) << "still running after the deadline; stderr: " << o.err;
    EXPECT_EQ(o.exit_code, c.exit_code) << "stdout: " << o.out << "\nstderr: " << o.err;
    // The text may stand anywhere in the expected stream, but the other stream must be completely
    // empty, so even a stray warning there fails the case.
    const std::string& said = c.where == Says::out ? o.out : o.err;
    const std::string& quiet = c.where == Says::out ? o.err : o.out;
    EXPECT_NE(said.find(c.text), std::string::npos) << "said: " << said;
    EXPECT_EQ(quiet, "");
  }

  fs::path dir_;
};

bool built(const std::string& tool) {
  return fs::exists(fs::path(DROVAN_BIN_DIR) / tool);
}

// The expected codes follow one scheme: 0 for help and version, 2 for a command line that is
// wrong, 1 for a well-formed one whose file is missing.
TEST_F(UnixTools, HelpVersionUnknownOptionAndMissingFile) {
  const std::vector<ToolCase> cases = {
      {"--help", "dropfile", {"--help"}, 0, Says::out, "usage: dropfile show FILE"},
      {"-h after a command", "dropfile", {"show", "-h"}, 0, Says::out, "usage: dropfile"},
      {"--version", "dropfile", {"--version"}, 0, Says::out, "dropfile (DROVAN 2.66)\n"},
      {"unknown option", "dropfile", {"--frobnicate"}, 2, Says::err, "'--frobnicate'"},
      {"an option where a file goes", "dropfile", {"show", "-x"}, 2, Says::err, "'-x'"},
      {"missing file", "dropfile", {"show", "TDLDOOR.DA7"}, 1, Says::err, "TDLDOOR.DA7"},
      {"no command", "dropfile", {}, 2, Says::err, "usage: dropfile"},
      {"an option where import's drop file goes",
       "dropfile",
       {"import", "-x", "out"},
       2,
       Says::err,
       "-x"},
      {"an option where import's folder goes",
       "dropfile",
       {"import", "DOOR32.SYS", "-x"},
       2,
       Says::err,
       "'-x'"},
      {"--help after import",
       "dropfile",
       {"import", "--local", "--help"},
       0,
       Says::out,
       "dropfile import"},
      {"import of a missing drop file",
       "dropfile",
       {"import", "DOOR32.SYS", "out"},
       1,
       Says::err,
       "DOOR32.SYS"},

      {"--help", "ansiview", {"--help"}, 0, Says::out, "usage: ansiview"},
      {"--version", "ansiview", {"--version"}, 0, Says::out, "ansiview (DROVAN 2.66)\n"},
      {"unknown option", "ansiview", {"--frobnicate"}, 2, Says::err, "'--frobnicate'"},
      {"an option before a file", "ansiview", {"-q", "x.ans"}, 2, Says::err, "'-q'"},
      {"missing file", "ansiview", {"nothere.ans"}, 1, Says::err, "nothere.ans"},
      {"no file", "ansiview", {}, 2, Says::err, "usage: ansiview"},

      {"--help", "zsend", {"--help"}, 0, Says::out, "usage: zsend"},
      {"--version", "zsend", {"--version"}, 0, Says::out, "zsend (DROVAN 2.66)\n"},
      {"unknown option", "zsend", {"--frobnicate"}, 2, Says::err, "'--frobnicate'"},
      {"an option among files", "zsend", {"a.zip", "-x"}, 2, Says::err, "'-x'"},
      {"missing file", "zsend", {"NOTHERE.ZIP"}, 1, Says::err, "no such file: NOTHERE.ZIP"},
      {"no file", "zsend", {}, 2, Says::err, "usage: zsend"},
      {"--baud without a rate", "zsend", {"a.zip", "--baud"}, 2, Says::err, "needs a bit rate"},
      {"--baud with letters", "zsend", {"--baud", "fast", "a.zip"}, 2, Says::err, "'fast'"},
      {"--baud out of range", "zsend", {"--baud=230400", "a.zip"}, 2, Says::err, "'230400'"},
  };
  for (const ToolCase& c : cases) check(c);
  // What was taken for an option was never opened or made as a file.
  EXPECT_FALSE(fs::exists(dir_ / "-x"));
  // This can be checked after the loop because all cases share one directory, which TearDown
  // removes only later.
  EXPECT_FALSE(fs::exists(dir_ / "-q"));
}

// Unlike the tools above, the launcher is expected to answer a missing drop file with 2, not 1.
TEST_F(UnixTools, LauncherFollowsTheSameConventions) {
  if (!built("drovan-door")) GTEST_SKIP() << "drovan-door is not built";
  const std::vector<ToolCase> cases = {
      {"--help", "drovan-door", {"--help"}, 0, Says::out, "usage: drovan-door"},
      {"--version", "drovan-door", {"--version"}, 0, Says::out, "drovan-door (DROVAN 2.66)\n"},
      {"unknown option", "drovan-door", {"--frobnicate"}, 2, Says::err, "'--frobnicate'"},
      {"an option as the drop file", "drovan-door", {"-x", "--", "kelreq"}, 2, Says::err, "'-x'"},
      {"missing drop file",
       "drovan-door",
       {"DOOR32.SYS", "--", "kelreq"},
       2,
       Says::err,
       "DOOR32.SYS"},
  };
  for (const ToolCase& c : cases) check(c);
}

// "--" ends the options, so a file whose name starts with "-" can still be named.
TEST_F(UnixTools, DoubleDashLetsANameStartWithADash) {
  // The temporary stream is destroyed at the end of this statement, so the file is flushed and
  // closed before ansiview opens it.
  std::ofstream(dir_ / "-odd.ans", std::ios::binary) << "\x1b[2J\x1b[1;31mHELLO\x1b[0m\r\n";
  check({"a screen named -odd.ans", "ansiview", {"--", "-odd.ans"}, 0, Says::out, "HELLO"});

  const ToolCase made = {"a door file named -node",
                         "dropfile",
                         {"new", "door", "--", "-node", "time_left=30"},
                         0,
                         Says::out,
                         ""};
  check(made);
  // A failure inside check() doesn't stop this test, so the file's existence is asserted here;
  // file_size would throw if it were missing.
  ASSERT_TRUE(fs::exists(dir_ / "-node"));
  EXPECT_EQ(fs::file_size(dir_ / "-node"), 1704u);
  // The value given as time_left=30 on creation must come back from the stored file, which proves
  // that both commands took -node as a name.
  check({"and shown again", "dropfile", {"show", "--", "-node"}, 0, Says::out, "time_left = 30"});
}

}  // namespace
