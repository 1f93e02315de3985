// Locating the command processor and the arguments that go before every command tail.
#include "exec_fixture.h"

namespace exec {

namespace {

using CommandProcessorTest = ExecTest;

TEST_F(CommandProcessorTest, ComspecSplitsIntoProgramAndArguments) {
  write("DOS/COMMAND.COM", "", 0755);
  struct Case {
    const char* comspec;
    const char* path;
    const char* args;
    const char* command_switch;
  } cases[] = {
      {"C:\\DOS\\COMMAND.COM /E:1024", "C:\\DOS\\COMMAND.COM", "/E:1024 ", "/c"},
      {" \tC:\\DOS\\COMMAND.COM/E:1024  /P", "C:\\DOS\\COMMAND.COM", "/E:1024  /P ", "/c"},
      {"/bin/sh -e", "/bin/sh", "-e ", "-c"},
      {"/bin/sh", "/bin/sh", "", "-c"},
  };
  // init_exec forgets the processor found for the previous case; without it the first result would
  // be kept for all four.
  for (const auto& c : cases) {
    init_exec();
    ::setenv("COMSPEC", c.comspec, 1);
    locate_command_processor();
    // In the second case the leading blank and tab are dropped and the path ends at the "/" of
    // "/E:1024". The arguments keep their inner blanks and gain one at the end, so a command tail
    // can follow directly; with no arguments the string stays empty.
    EXPECT_EQ(comspec_path, c.path) << c.comspec;
    EXPECT_EQ(comspec_args, c.args) << c.comspec;
    EXPECT_EQ(command_switch(), c.command_switch) << c.comspec;
  }
  // Located once and kept.
  ::setenv("COMSPEC", "/bin/other", 1);
  // No init_exec before this call, so the changed COMSPEC is not looked at.
  locate_command_processor();
  EXPECT_EQ(comspec_path, "/bin/sh");
}

TEST_F(CommandProcessorTest, FallsBackToShellThenShAlongPath) {
  script("bin/sh", "exit 0");
  script("alt/mysh", "exit 0");
  ::setenv("PATH", (at("nothing") + ":" + at("bin")).c_str(), 1);

  ::setenv("COMSPEC", at("bin/COMMAND.COM").c_str(), 1);  // not there: try the next
  ::setenv("SHELL", at("alt/mysh").c_str(), 1);
  // COMSPEC names a missing file in a folder that exists, so the search moves on to SHELL before
  // PATH is tried.
  locate_command_processor();
  EXPECT_EQ(comspec_path.str(), at("alt/mysh"));

  init_exec();
  ::unsetenv("COMSPEC");
  ::unsetenv("SHELL");
  // The first PATH folder does not exist and is passed over; sh is found in the second.
  locate_command_processor();
  EXPECT_EQ(comspec_path.str(), at("bin/sh"));
  EXPECT_EQ(comspec_args, "");

  init_exec();
  ::setenv("PATH", at("nothing").c_str(), 1);
  locate_command_processor();
  EXPECT_TRUE(comspec_path.empty());
  PString empty;
  EXPECT_EQ(find_program(empty), no_command_processor);
}

TEST_F(CommandProcessorTest, UnusableComspecEndsTheSearch) {
  ::setenv("COMSPEC", "Q:\\COMMAND.COM", 1);
  ::setenv("SHELL", "/bin/sh", 1);
  // Unlike a missing file on a known drive, a COMSPEC on an unmapped drive is kept, although SHELL
  // names another shell.
  locate_command_processor();
  EXPECT_EQ(comspec_path, "Q:\\COMMAND.COM");
  // It cannot be started: the path of a drive that is not there.
  EXPECT_EQ(exec_with_swap("", "", 0x207, 0xFFFF, true), exec_start_failed + 3);
}

}  // namespace

}  // namespace exec
