/*
 * Checks how the launcher picks the door's line: from the drop file, from an explicit line setting
 * that takes its place, and with a charset added afterwards. Tables of drop files run against a
 * made-up set of descriptors, so no real socket or terminal is needed. choose_line fills a
 * LineChoice with a kind and a setting string, or returns false and puts the reason in its error
 * argument; add_charset then edits the setting in place.
 */
#include "launch/line_choice.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using launch::Descriptor;
using launch::LineKind;

// The local flag follows the comm type, so a type 0 file also claims a local caller; the table
// below shows that a tty on stdin outweighs that claim.
host::DropFile door32(host::CommType type, std::int64_t handle) {
  host::DropFile d;
  d.format = host::DropFileFormat::door32_sys;
  d.comm_type = type;
  d.comm_handle = handle;
  d.local = type == host::CommType::local;
  return d;
}

// No handle or comm type is set here: a remote caller shows only in the cleared local flag and
// port 1, a local one in the set flag and port 0.
host::DropFile door_sys(bool local) {
  host::DropFile d;
  d.format = host::DropFileFormat::door_sys;
  d.local = local;
  d.com_port = local ? 0 : 1;
  return d;
}

// A process whose descriptors are: 0 the package's pty (or /dev/null), 5 a socket, 6 a tty.
launch::DescriptorProbe probe_with(bool pty_on_stdin) {
  return [pty_on_stdin](long fd) {
    // The first flag marks a descriptor as open, the second as a socket and the third as a tty.
    std::map<long, Descriptor> fds{{0, {true, false, pty_on_stdin, false}},
                                   {1, {true, false, pty_on_stdin, false}},
                                   {5, {true, true, false, false}},
                                   {6, {true, false, true, false}}};
    auto it = fds.find(fd);
    // A number outside the map gives a default Descriptor, which has to read as not open: the case
    // of handle 9 depends on it.
    return it == fds.end() ? Descriptor{} : it->second;
  };
}

TEST(LaunchLineChoice, FromTheDropFile) {
  using host::CommType;
  struct Case {
    const char* what;
    host::DropFile drop;
    bool pty_on_stdin;
    LineKind kind;
    const char* setting;
  };
  // Handle 0 on a tty becomes stdio, not "fd:0". For type 0 stdin decides: stdio when it is a tty,
  // local when it is not. The other format goes by its local flag alone, so it stays local even
  // with a tty on stdin.
  const Case cases[] = {
      {"socket door: the handle", door32(CommType::telnet, 5), false, LineKind::other, "fd:5"},
      {"a serial handle", door32(CommType::serial, 6), false, LineKind::other, "fd:6"},
      {"ENiGMA: handle -1", door32(CommType::telnet, -1), true, LineKind::stdio, "stdio"},
      {"Mystic on Unix: handle 0 on a pty", door32(CommType::telnet, 0), true, LineKind::stdio,
       "stdio"},
      {"Synchronet standard I/O: type 0", door32(CommType::local, -1), true, LineKind::stdio,
       "stdio"},
      {"type 0 and nobody on stdin: local", door32(CommType::local, 0), false, LineKind::local, ""},
      {"DOOR.SYS remote", door_sys(false), true, LineKind::stdio, "stdio"},
      {"DOOR.SYS COM0", door_sys(true), true, LineKind::local, ""},
  };
  for (const Case& c : cases) {
    launch::LineChoice line;
    std::string error;
    ASSERT_TRUE(launch::choose_line(c.drop, "", false, probe_with(c.pty_on_stdin), line, error))
        << c.what << ": " << error;
    EXPECT_EQ(line.kind, c.kind) << c.what;
    EXPECT_EQ(line.setting, c.setting) << c.what;
  }
}

TEST(LaunchLineChoice, TheCommandLineOverrides) {
  struct Case {
    const char* line;
    bool telnet;
    LineKind kind;
    const char* setting;
  };
  // The telnet flag adds ",telnet" to "fd:5", but a setting that already has the word does not get
  // it twice.
  const Case cases[] = {
      {"tcp:127.0.0.1:4000", false, LineKind::other, "tcp:127.0.0.1:4000"},
      {"fd:5", true, LineKind::other, "fd:5,telnet"},
      {"fd:5,telnet", true, LineKind::other, "fd:5,telnet"},
      {"stdio", false, LineKind::stdio, "stdio"},
  };
  for (const Case& c : cases) {
    launch::LineChoice line;
    std::string error;
    // With handle -1 and a tty on stdin this drop file alone would give stdio, so a tcp or fd
    // result can only come from the setting.
    ASSERT_TRUE(launch::choose_line(door32(host::CommType::telnet, -1), c.line, c.telnet,
                                    probe_with(true), line, error))
        << error;
    EXPECT_EQ(line.kind, c.kind) << c.line;
    EXPECT_EQ(line.setting, c.setting) << c.line;
  }
}

TEST(LaunchLineChoice, BadHandlesAndMisplacedTelnet) {
  struct Case {
    host::DropFile drop;
    const char* line;
    bool telnet;
    const char* reason;
  };
  // Handle 9 is refused although stdin is a tty, so a bad handle does not quietly turn into stdio.
  // Telnet is refused wherever the line comes out as stdio or local, whether the drop file or the
  // setting led there.
  const Case cases[] = {
      {door32(host::CommType::telnet, 9), "", false, "comm handle 9 is not an open descriptor"},
      {door32(host::CommType::telnet, -1), "", true, "--telnet needs a socket line"},
      {door_sys(true), "", true, "--telnet needs a socket line"},
      {door_sys(false), "stdio", true, "--telnet needs a socket line"},
  };
  for (const Case& c : cases) {
    launch::LineChoice line;
    std::string error;
    EXPECT_FALSE(launch::choose_line(c.drop, c.line, c.telnet, probe_with(true), line, error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

}  // namespace

namespace {

// --charset goes onto the caller's line; cp437 (the default) and a local door add nothing, and
// a --line that names its own charset keeps it.
TEST(LaunchLineChoice, TheCharsetGoesOntoTheLine) {
  struct Case {
    LineKind kind;
    const char* setting;
    const char* charset;
    const char* want;
  };
  // The charset goes after the options already present, so "fd:5,telnet" with "auto" ends as
  // "fd:5,telnet,charset=auto". An empty charset acts like cp437. Both spellings of a charset in
  // the setting, the bare "utf8" and "charset=cp437", block the addition.
  const Case cases[] = {
      {LineKind::stdio, "stdio", "utf8", "stdio,charset=utf8"},
      {LineKind::other, "fd:5,telnet", "auto", "fd:5,telnet,charset=auto"},
      {LineKind::other, "fd:5", "cp437", "fd:5"},
      {LineKind::other, "fd:5", "", "fd:5"},
      {LineKind::local, "", "utf8", ""},
      {LineKind::other, "tcp:127.0.0.1:2000,utf8", "auto", "tcp:127.0.0.1:2000,utf8"},
      {LineKind::other, "fd:5,charset=cp437", "utf8", "fd:5,charset=cp437"},
  };
  for (const Case& c : cases) {
    launch::LineChoice line{c.kind, c.setting};
    launch::add_charset(line, c.charset);
    EXPECT_EQ(line.setting, c.want) << c.setting << " + " << c.charset;
  }
}

}  // namespace
