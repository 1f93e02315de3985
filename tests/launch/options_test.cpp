/*
 * Checks how the launcher's arguments are taken apart and how the node digit for the door is
 * found. parse_options fills an Options, or returns false with the reason in its error argument.
 * node_digit_for prefers a switch among the door's own arguments and otherwise uses the node
 * number, reporting through append which of the two it was.
 */
#include "launch/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launch/launcher.h"

namespace {

using Args = std::vector<std::string>;

TEST(LaunchOptions, TakesTheCommandLineApart) {
  launch::Options o;
  std::string error;
  // A value may follow its option as the next argument or after "=". The bare argument before "--"
  // is the drop file.
  ASSERT_TRUE(launch::parse_options(
      {"--bbs", "/srv/desk", "--line=tcp:127.0.0.1:2000", "--telnet", "--charset", "auto", "--log",
       "/var/log/desk.log", "/tmp/node3/door32.sys", "--", "kelreq", "-Q", "--not-ours"},
      o, error))
      << error;
  EXPECT_EQ(o.bbs_dir, "/srv/desk");
  EXPECT_EQ(o.line, "tcp:127.0.0.1:2000");
  EXPECT_TRUE(o.telnet);
  EXPECT_EQ(o.charset, "auto");
  EXPECT_EQ(o.log_path, "/var/log/desk.log");
  EXPECT_EQ(o.drop_path, "/tmp/node3/door32.sys");
  // Everything after -- belongs to the door, options of the launcher's form included.
  EXPECT_EQ(o.program, (Args{"kelreq", "-Q", "--not-ours"}));
}

TEST(LaunchOptions, RefusesWhatItCannotRun) {
  struct Case {
    Args args;
    const char* reason;
  };
  // "--bbs=" with nothing after it counts as a missing value, the same as "--bbs" at the end.
  // "--lines" is not read as "--line" with something extra, and a "--" with nothing behind it
  // still leaves no program.
  const Case cases[] = {
      {{}, "no drop file"},
      {{"door32.sys"}, "no program"},
      {{"door32.sys", "--"}, "no program"},
      {{"--bbs"}, "needs a value"},
      {{"--bbs=", "door32.sys", "--", "kelreq"}, "needs a value"},
      {{"--lines", "stdio", "door32.sys", "--", "kelreq"}, "unknown option '--lines'"},
      // A typo is never taken for the drop file's name.
      {{"-bbs", "/srv", "door32.sys", "--", "kelreq"}, "unknown option '-bbs'"},
      {{"door32.sys", "door.sys", "--", "kelreq"}, "a second drop file"},
      {{"--charset", "latin1", "door32.sys", "--", "kelreq"}, "utf8, cp437 or auto"},
  };
  for (const Case& c : cases) {
    launch::Options o;
    std::string error;
    EXPECT_FALSE(launch::parse_options(c.args, o, error)) << c.reason;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

TEST(LaunchOptions, HelpNamesEveryPackage) {
  launch::Options o;
  std::string error;
  // Help is accepted with neither a drop file nor a program, both of which are otherwise required.
  ASSERT_TRUE(launch::parse_options({"--bbs", "x", "--help"}, o, error));
  EXPECT_TRUE(o.help);
  const std::string usage = launch::usage_text();
  for (const char* package :
       {"Synchronet", "Mystic", "ENiGMA", "io: socket", "WWIV", "Maximus", "Talisman"})
    EXPECT_NE(usage.find(package), std::string::npos) << package;
}

TEST(LaunchNodeDigit, TheDoorsOwnSwitchOrTheNodesLastDigit) {
  struct Case {
    Args switches;
    long node;
    int digit;
    bool append;
  };
  // With no switch the digit is the node's last one, so 112 gives 2 and 10 gives 0, and append is
  // true. The switch counts in either letter case and after "-" or "/". One without a digit gives
  // 0, not the node's digit, and append stays false: "-N" on node 5 gives 0.
  const Case cases[] = {
      {{}, 3, 3, true},       {{}, 12, 2, true},
      {{}, 112, 2, true},     {{}, 255, 5, true},
      {{"-Q"}, 10, 0, true},  {{"-n7"}, 12, 7, false},
      {{"/N4"}, 1, 4, false}, {{"-N"}, 5, 0, false},
      {{"-Nx"}, 5, 0, false}, {{"-N2", "-N6"}, 1, 6, false},  // the kit's last -N wins
  };
  for (const Case& c : cases) {
    bool append = false;
    EXPECT_EQ(launch::node_digit_for(c.switches, c.node, append), c.digit) << c.node;
    EXPECT_EQ(append, c.append) << c.node;
  }
}

}  // namespace
