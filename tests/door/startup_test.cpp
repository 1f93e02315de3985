// Door start-up from the command line: the switches and their two passes, the host
// directory, local or remote operation, and every way start-up and the door end, each as the
// exit code the host BBS sees and the door file it finds on disk afterwards.
#include "door/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "door/door_state.h"
#include "door/switches.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/runtime.h"
#include "serial/com_port.h"
#include "serial/port_layer.h"
#include "support/session.h"

using session::SampleBbs;
using session::Session;
using session::SessionOptions;

namespace {

// A null entry in the table is a free slot, so no port is open only when all of them are null.
bool no_port_open() {
  for (serial::ComPort* p : serial::open_ports)
    if (p != nullptr) return false;
  return true;
}

// Host bytes the door does not interpret, which must come back as they were.
void fill_uninterpreted(kit::DoorFileRecord& r) {
  // The values are cut to eight bits: byte 400 gets 5200 % 256 = 80. Odd factors make neighbouring
  // bytes differ and run through all 256 values before repeating, so a block that was cleared,
  // shifted or swapped shows up in the later comparison.
  for (int i = 400; i < 1100; ++i) r.bytes[i] = static_cast<std::uint8_t>(i * 13);
  for (int i = 1440; i < 1704; ++i) r.bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  r.bytes[1286] = 0x5A;
}

SessionOptions with_args(std::vector<std::string> args) {
  SessionOptions options;
  options.args = std::move(args);
  return options;
}

TEST(SwitchesTest, NodeSwitchForms) {
  // Either "-" or "/" and either letter case are accepted. A missing or non-numeric value means
  // node 0 and is no error, and a further switch may follow.
  struct Case {
    std::vector<std::string> args;
    int node;
  } cases[] = {
      {{}, 0}, {{"-n3"}, 3}, {{"/N3"}, 3}, {{"-N"}, 0}, {{"-Nx"}, 0}, {{"-N9", "/q"}, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args.front());
    SampleBbs bbs;
    bbs.node = c.node;  // the door file exists only for the node the switch should pick
    // Local mode keeps the port out of this test, so only the choice of node decides whether the
    // files are found.
    bbs.door_file.set_local(true);
    bbs.write();
    Session s(bbs, with_args(c.args));
    s.start();
    EXPECT_EQ(kit::door.node_number, c.node);
    EXPECT_TRUE(kit::door.door_file_loaded);
    EXPECT_TRUE(kit::door.config_loaded);
  }
}

TEST(SwitchesTest, SecondPassOverridesTheDoorFile) {
  SampleBbs bbs;
  bbs.door_file.set_ansi(true);
  bbs.door_file.set_local(false);
  bbs.write();
  // -N1 must be known before the door file can be found, while -a and /L only count if they are
  // applied after it has been loaded: the file says ANSI on and remote, and the switches must win.
  // For -Z the test asks no more than that start-up goes on.
  Session s(bbs, with_args({"-N1", "-a", "/L", "-T", "-C", "-Q", "-D", "-Z"}));
  s.start();
  EXPECT_FALSE(kit::door.ansi_enabled);
  EXPECT_TRUE(kit::door.local_mode);
  EXPECT_FALSE(kit::door.time_limit_enforced);
  EXPECT_FALSE(kit::door.carrier_check);
  EXPECT_TRUE(kit::door.quiet_mode);
  EXPECT_FALSE(kit::switch_state.direct_video);
  // Local mode touches no port.
  EXPECT_EQ(kit::door.port, nullptr);
  EXPECT_TRUE(no_port_open());
}

TEST(StartupTest, RemoteCallerGetsThePortWithTheLineRaised) {
  struct Case {
    std::uint8_t port_driver;
    bool internal_uart;
  } cases[] = {{0, true}, {3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port_driver);
    SampleBbs bbs;
    bbs.door_file.set_port_driver(c.port_driver);
    bbs.write();
    Session s(bbs);
    s.start();
    EXPECT_FALSE(kit::door.local_mode);
    EXPECT_TRUE(kit::door.carrier_check);
    EXPECT_TRUE(kit::door.ansi_enabled);
    EXPECT_EQ(kit::door.internal_uart, c.internal_uart);
    // This is an ASSERT because the option check at the end of the loop is handed the port and
    // cannot go on with a null one.
    ASSERT_NE(kit::door.port, nullptr);
    EXPECT_NE(kit::door.modem, nullptr);
    EXPECT_TRUE(s.line().dtr);
    EXPECT_TRUE(s.line().rts);
    // Closing at exit leaves the line up.
    EXPECT_FALSE(port_options_set(kit::door.port, serial::opt_drop_on_close));
  }
}

TEST(StartupTest, NoCarrierCheckingStartsWithoutCarrier) {
  SampleBbs bbs;
  Session s(bbs, with_args({"-N1", "-C"}));
  // The line is lowered before start, which is where the carrier is looked at. Without -C the same
  // state ends the door with exit code 99.
  s.line().far_lines.dcd = false;
  s.start();
  EXPECT_NE(kit::door.port, nullptr);
  EXPECT_FALSE(kit::door.carrier_check);
}

TEST(StartupTest, MissingConfigurationForcesLocalModeAndDefaultColours) {
  SampleBbs bbs;
  bbs.remove_file("TIDAL.CF1");
  Session s(bbs);
  s.start();
  EXPECT_TRUE(kit::door.door_file_loaded);
  EXPECT_FALSE(kit::door.config_loaded);
  // The door file describes a remote caller here, so local mode can only come from the missing
  // configuration. No port is opened and no carrier is checked as a result.
  EXPECT_TRUE(kit::door.local_mode);
  EXPECT_FALSE(kit::door.carrier_check);
  EXPECT_EQ(kit::door.port, nullptr);
  // The defaults are complete ANSI sequences. Each begins with a 0, so bold or a background left
  // by earlier text does not carry over into the new colour.
  EXPECT_EQ(kit::bbs_config.host_colour_1(), "\x1b[0;37m");
  EXPECT_EQ(kit::bbs_config.host_colour_2(), "\x1b[0;1;34m");
  EXPECT_EQ(kit::bbs_config.host_colour_3(), "\x1b[0;1;37m");
  EXPECT_EQ(kit::bbs_config.host_colour_4(), "\x1b[0;34m");
  EXPECT_EQ(kit::bbs_config.chat_colour_sysop(), "\x1b[0;1;33m");
  EXPECT_EQ(kit::bbs_config.chat_colour_user(), "\x1b[0;1;36m");
  EXPECT_EQ(kit::bbs_config.board_name(), "");
}

TEST(StartupTest, HostDirectoryFromTidalbbs) {
  struct Case {
    const char* value;
    const char* directory;
  } cases[] = {
      {"C:\\BBS", "C:\\BBS\\"},
      {"C:\\BBS\\", "C:\\BBS\\"},
      {"/srv/bbs/", "/srv/bbs/"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The old value makes the empty case meaningful: an empty setting must clear the directory and
    // not leave the previous one in place.
    kit::door.bbs_directory = "stale";
    // A backslash is added only when the value ends in neither kind of separator, so C:\BBS gains
    // one while /srv/bbs/ stays as it is.
    kit::set_bbs_directory(c.value);
    EXPECT_EQ(kit::door.bbs_directory, c.directory);
  }
  // A value of 79 characters keeps 79: the separator does not fit.
  kit::set_bbs_directory(std::string(79, 'D'));
  EXPECT_EQ(kit::door.bbs_directory.str(), std::string(79, 'D'));
}

TEST(StartupTest, WithoutTidalbbsTheFilesAreInTheCurrentDirectory) {
  SampleBbs bbs;
  bbs.door_file.set_local(true);
  bbs.write();
  Session s(bbs);
  // The variable is cleared in the host process and emptied in the DOS program environment, so
  // that neither can supply a directory.
  unsetenv("TIDALBBS");
  pc::dos::set_program_env("TIDALBBS", "");
  const auto cwd = std::filesystem::current_path();
  // The current directory belongs to the whole process, so it is changed just for start and put
  // back straight afterwards. Later tests would otherwise run from this sample directory.
  std::filesystem::current_path(bbs.dir());
  s.start();
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(kit::door.bbs_directory.empty());
  EXPECT_TRUE(kit::door.door_file_loaded);
  EXPECT_TRUE(kit::door.config_loaded);
}

TEST(StartupTest, MonochromeScreenGivesABlackOnWhiteBar) {
  SampleBbs bbs;
  Session s(bbs, with_args({"-N1", "-L"}));
  // Mode 7 is the monochrome text mode. It has to be set before start, which picks the colours of
  // the bar from the screen it finds.
  pc::console::set_mode(7);
  s.start();
  EXPECT_TRUE(kit::door.monochrome);
  EXPECT_EQ(kit::door.bar_background, 15);
  EXPECT_EQ(kit::door.bar_text_colour, 0);
  EXPECT_EQ(kit::door.bar_highlight_colour, 0);
}

// ---- how the door ends --------------------------------------------------------------------

enum class Afterwards { unchanged, time_left_updated };

struct EndCase {
  // GoogleTest uses this as the suffix of the test's name, so it may hold only letters, digits and
  // underscores and must be unique in the table.
  const char* name;
  std::vector<std::string> args;
  bool carrier;          // DCD on the caller's line
  bool line;             // COM1 has a line at all
  int code;              // the exit code the host sees
  const char* output;    // what standard output shows (regex)
  Afterwards door_file;  // the door file on disk afterwards
  bool reach_the_end;    // start-up returns and the door runs 7 minutes, then ends normally
};

// Its cases run under the name Paths/DoorEndTest, which keeps them apart from the plain
// DoorEndTest tests further down.
class DoorEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(DoorEndTest, ExitCodeAndDoorFileOnDisk) {
  const EndCase& c = GetParam();
  SampleBbs bbs;
  fill_uninterpreted(bbs.door_file);
  bbs.door_file.set_time_left(60);
  bbs.write();
  // Both files are copied after they are written and before the door runs. The door runs in a
  // child process but works on the same directory, so its changes can be read back here
  // afterwards.
  const std::string original = bbs.read_file("TDLDOOR.DA1");
  const std::string original_config = bbs.read_file("TIDAL.CF1");

  SessionOptions options = with_args(c.args);
  options.line_on_com1 = c.line;
  EXPECT_EXIT(
      {
        ::dup2(2, 1);  // standard output where the death test reads
        Session s(bbs, options);
        s.line().far_lines.dcd = c.carrier;
        s.start();
        pc::clock::advance_ms(7 * 60 * 1000);
        pc::runtime::halt(0);
      },
      ::testing::ExitedWithCode(c.code), c.output);

  // The expected file is the original with at most the time-left field replaced, so a change to
  // any other byte fails. A door that ran gets 60 - 7 = 53 minutes, while one that stopped during
  // start-up used none and keeps 60.
  std::string expected = original;
  if (c.door_file == Afterwards::time_left_updated) {
    kit::DoorFileRecord r;
    std::copy(original.begin(), original.end(), r.bytes);
    r.set_time_left(c.reach_the_end ? 53 : 60);
    expected.assign(reinterpret_cast<const char*>(r.bytes), kit::DoorFileRecord::size);
  }
  const std::string after = bbs.read_file("TDLDOOR.DA1");
  // The sizes must agree first, because the loop indexes both strings by the length of one.
  ASSERT_EQ(after.size(), expected.size());
  // Bytes are compared as unsigned numbers, so a failure prints values from 0 to 255 with their
  // offset and not unprintable characters.
  for (std::size_t i = 0; i < after.size(); ++i)
    ASSERT_EQ(static_cast<int>(static_cast<std::uint8_t>(after[i])),
              static_cast<int>(static_cast<std::uint8_t>(expected[i])))
        << "byte " << i;
  EXPECT_EQ(bbs.read_file("TIDAL.CF1"), original_config);
}

// Help and errors in the arguments leave the door file alone, while a failure to open the port or
// to find a carrier still writes the time back. Arguments are taken in order, so the bad "N1"
// before "-?" ends with code 1 and no help. An exit code has eight bits, hence the masked status.
INSTANTIATE_TEST_SUITE_P(
    Paths, DoorEndTest,
    ::testing::Values(
        EndCase{"normal_end", {"-N1"}, true, true, 0, "", Afterwards::time_left_updated, true},
        EndCase{
            "time_limit_override", {"-N1", "-T"}, true, true, 0, "", Afterwards::unchanged, true},
        EndCase{"help",
                {"-N1", "-?"},
                true,
                true,
                0,
                "Valid command line switches for all doors written with DROVAN Version 2\\.66",
                Afterwards::unchanged,
                false},
        EndCase{"malformed_argument",
                {"-N1", "x"},
                true,
                true,
                1,
                "DROVAN 2\\.66: Abnormal termination\\.\nERROR #1 Unknown or incorrect argument "
                "on command line\\.\n\nUse /\\? or -\\? for help",
                Afterwards::unchanged,
                false},
        EndCase{"malformed_before_help",
                {"N1", "-?"},
                true,
                true,
                1,
                "ERROR #1 ",
                Afterwards::unchanged,
                false},
        EndCase{"bad_node",
                {"-N:1"},
                true,
                true,
                2,
                "ERROR #2 Invalid or missing value in -N:x\\. \"x\" should be 0\\.\\.9",
                Afterwards::unchanged,
                false},
        EndCase{"no_line_on_the_port",
                {"-N1"},
                true,
                false,
                serial::status::no_uart & 0xFF,
                "Failed to open port\\.\\.\\.\a\nError code: 202\n",
                Afterwards::time_left_updated,
                false},
        EndCase{"no_carrier_at_start",
                {"-N1"},
                false,
                true,
                99,
                "No carrier\\.\\.\\.\a\nError code: 99\n",
                Afterwards::time_left_updated,
                false}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST(DoorEndTest, BadPortNumbersInTheHostFilesAreAPortOpenFailure) {
  struct Case {
    int com_port, irq;
  } cases[] = {{0, 0}, {9, 0}, {1, 1}, {1, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.com_port) + " irq " + std::to_string(c.irq));
    SampleBbs bbs;
    bbs.door_file.set_com_port(static_cast<std::uint8_t>(c.com_port));
    bbs.config.set_uart_irq(static_cast<std::uint8_t>(c.irq));
    // The first two rows leave the address and IRQ at zero, so only the COM number is wrong. The
    // last two give COM1 its usual address, so only the IRQ is wrong. All four must end with the
    // same status.
    bbs.config.set_uart_base(c.irq ? 0x3F8 : 0);
    bbs.write();
    EXPECT_EXIT(
        {
          ::dup2(2, 1);
          Session s(bbs);
          s.start();
          pc::runtime::halt(0);
        },
        ::testing::ExitedWithCode(serial::status::bad_argument & 0xFF),
        "Failed to open port\\.\\.\\.");
  }
}

// The configuration's UART address replaces the driver's default for the port: with the
// caller's line on COM1's usual address, an address elsewhere finds no UART.
TEST(DoorEndTest, TheConfiguredUartAddressIsTheOneOpened) {
  SampleBbs bbs;
  bbs.config.set_uart_base(0x3F8);
  bbs.config.set_uart_irq(4);
  bbs.write();
  {
    // This session lives in a block of its own, so it is gone before the configuration is
    // rewritten and the second session starts.
    Session s(bbs);
    s.start();
    ASSERT_NE(kit::door.port, nullptr);
    EXPECT_EQ(kit::door.port->base_address, 0x3F8);
    EXPECT_EQ(kit::door.port->irq, 4);
  }
  // The address and IRQ are acceptable values but no line is attached there. The exit code must
  // therefore be no_uart and not bad_argument, which proves that the configured address was tried
  // and not COM1's default.
  bbs.config.set_uart_base(0x2E8);
  bbs.config.set_uart_irq(5);
  bbs.write();
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        Session s(bbs);
        s.start();
        pc::runtime::halt(0);
      },
      ::testing::ExitedWithCode(serial::status::no_uart & 0xFF), "Failed to open port\\.\\.\\.");
}

}  // namespace
