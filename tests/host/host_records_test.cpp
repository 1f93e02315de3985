// A package's drop file made into the node's host records: every field through the record
// accessors, the configuration the door accepts for a remote caller, the files on disk, and a
// door started on them.
#include "host/host_records.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "door/door_state.h"
#include "package_files.h"
#include "support/session.h"

using namespace package_files;
using host::DropFile;
using host::RecordOptions;

namespace {

namespace fs = std::filesystem;

// Checks how a parsed drop file becomes the door file and configuration records, first in memory
// and then on disk. `parsed` turns text into a DropFile, the build functions turn that into
// records compared with hand-made ones, and the import and write functions put them in a directory
// under a node digit. The last test starts a door session on such files and looks at the global
// door state. The parse check does not stop a test, so after a failure the later comparisons run
// on whatever the parser left.
DropFile parsed(const std::string& bytes, const char* name) {
  DropFile d;
  std::string error;
  EXPECT_TRUE(host::parse_drop_file(bytes, name, d, error)) << error;
  return d;
}

// Binary mode and stream buffer iterators keep each byte, blanks and line ends included. An
// unreadable file gives an empty string, which the size checks catch before any copy.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What every remote caller's record holds unless a case says otherwise.
kit::DoorFileRecord remote_caller(const char* name, std::uint16_t level, std::int16_t minutes,
                                  std::int32_t baud) {
  // The lock rate starts equal to the baud rate, and the port driver, node and local flag keep the
  // values of a fresh record. A case therefore sets just the fields in which its drop file
  // differs.
  kit::DoorFileRecord r;
  r.set_user_name(name);
  r.set_security_level(level);
  r.set_time_left(minutes);
  r.set_baud_rate(baud);
  r.set_lock_rate(baud);
  r.set_com_port(1);
  r.set_page_length(24);
  r.set_language(1);
  r.set_ansi(true);
  return r;
}

// Comparing bytes rather than accessors also covers fields the case never set, which must match an
// untouched record. The assertion returns from this helper only, so one bad case reports its first
// offset and the next case still runs.
void expect_same_record(const kit::DoorFileRecord& got, const kit::DoorFileRecord& want) {
  for (std::size_t i = 0; i < kit::DoorFileRecord::size; ++i)
    ASSERT_EQ(got.bytes[i], want.bytes[i]) << "first difference at offset " << i;
}

TEST(HostRecords, TheDoorFileFromEachFormat) {
  struct Case {
    const char* what;
    DropFile drop;
    RecordOptions options;
    kit::DoorFileRecord want;
  };
  // The cases are added block by block because each expected record is built up through setters,
  // which a plain initialiser list could not do.
  std::vector<Case> cases;
  {
    kit::DoorFileRecord r = remote_caller("Sammy", 50, 58, 115200);
    r.set_location("Springfield, IL");
    r.set_phone_number("217-555-0100");
    r.set_page_length(23);
    r.set_node(2);
    r.set_lock_rate(19200);
    r.set_calls(42);
    r.set_last_date("03/14/88");
    r.set_last_time("20:10");
    r.set_uploads(3);
    r.set_downloads(5);
    r.set_birth_date("10/22/68");
    r.set_comment("Draws a mean logo");
    cases.push_back(
        {"Synchronet DOOR.SYS",
         parsed(
             join(with(door_sys_52(), {{2, "115200"}, {4, "2"}, {15, "50"}, {19, "58"}}), "\r\n"),
             "DOOR.SYS"),
         {},
         r});
  }
  {
    // A local caller gets baud rate 0 and port 0, even though the file says 38400. The WWIV name
    // makes the time count as seconds, so 3630 becomes 60 minutes.
    kit::DoorFileRecord r = remote_caller("Sammy", 50, 60, 0);
    r.set_local(true);
    r.set_com_port(0);
    r.set_node(1);
    cases.push_back(
        {"WWIV DOOR32.SYS, local, seconds",
         parsed(join(door32("0", "5", "38400", "WWIV 5.9", "50", "3630", "1", "1"), "\n"),
                "door32.sys"),
         {},
         r});
  }
  {
    kit::DoorFileRecord r = remote_caller("Sam Doe", 50, 58, 115200);
    // Node 300 in the drop file is held at 255 in the record.
    r.set_node(255);
    // The options win over the file here: the local type becomes remote, the real name replaces
    // the alias, and FOSSIL is stored as port driver 3.
    r.set_com_port(2);
    r.set_page_length(50);
    r.set_port_driver(3);
    cases.push_back(
        {"Synchronet stdio DOOR32.SYS made remote, real name, COM2, FOSSIL, 50 lines, node 300",
         parsed(join(door32("0", "-1", "115200", "Synchronet", "50", "58", "1", "300"), "\n"),
                "door32.sys"),
         [] {
           RecordOptions o;
           o.use_real_name = true;
           o.local = false;
           o.com_port = 2;
           o.fossil = true;
           o.page_length = 50;
           return o;
         }(),
         r});
  }
  {
    // The last name is empty, and the user name must come out as `Sammy` with no trailing blank.
    // The extra thirteenth line, -1, is what selects port driver 3.
    kit::DoorFileRecord r = remote_caller("Sammy", 20, 60, 38400);
    r.set_location("Springfield, IL");
    r.set_port_driver(3);
    r.set_node(7);
    cases.push_back({"Mystic DORINFO1.DEF asks for a FOSSIL; the launcher's node",
                     parsed(join(with(dorinfo("B", "K", "G", "COM1", "38400 BAUD,N,8,1", "Sammy",
                                              "", "1", "20", "60"),
                                      {}),
                                 "\n") +
                                "-1\n",
                            "DORINFO1.DEF"),
                     [] {
                       RecordOptions o;
                       // The option supplies node 7 in place of the 1 in the file name.
                       o.node_number = 7;
                       return o;
                     }(),
                     r});
  }
  {
    // This six-line form carries no security level, so 10 is filled in. Its `M` turns ANSI off.
    kit::DoorFileRecord r = remote_caller("Sam Doe", 10, 30, 2400);
    r.set_ansi(false);
    r.set_com_port(1);
    cases.push_back(
        {"DOORWAY DOOR.SYS on COM9 (no level; COM1 for a port past 8)",
         [] {
           DropFile d = parsed(join({"Sam Doe", "2", "2400", "30", "M", "A"}, "\r\n"), "DOOR.SYS");
           // The port is set after parsing so that the record builder alone is tested on a number
           // past 8.
           d.com_port = 9;
           return d;
         }(),
         {},
         r});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_same_record(host::build_door_file(c.drop, c.options), c.want);
  }
}

TEST(HostRecords, TheConfigurationHasTheDoorsDefaultsOrKeepsTheSysops) {
  DropFile dorinfo_drop = parsed(join(dorinfo("The Glyph Board", "Kel", "Glyph", "COM1",
                                              "2400 BAUD,N,8,1", "Sam", "Doe", "1", "5", "9"),
                                      "\r\n"),
                                 "DORINFO1.DEF");
  // With no existing configuration passed in, the names come from the drop file and the remaining
  // fields from built-in defaults.
  kit::BbsConfigRecord c = host::build_bbs_config(dorinfo_drop);
  EXPECT_EQ(c.board_name(), "The Glyph Board");
  EXPECT_EQ(c.sysop_name(), "Kel Glyph");
  // The same colour sequences the door fills in when a node has no configuration.
  EXPECT_EQ(c.host_colour_1(), "\x1b[0;37m");
  EXPECT_EQ(c.host_colour_2(), "\x1b[0;1;34m");
  EXPECT_EQ(c.host_colour_3(), "\x1b[0;1;37m");
  EXPECT_EQ(c.host_colour_4(), "\x1b[0;34m");
  EXPECT_EQ(c.chat_colour_sysop(), "\x1b[0;1;33m");
  EXPECT_EQ(c.chat_colour_user(), "\x1b[0;1;36m");
  // The drivers' own address and IRQ for the COM port.
  EXPECT_EQ(c.uart_irq(), 0);
  EXPECT_EQ(c.uart_base(), 0);
  EXPECT_EQ(c.display_directory(), "");

  kit::BbsConfigRecord base;
  // The pattern gives neighbouring bytes different values: 7, 38, 69 and so on, wrapping at 256. A
  // byte cleared or shifted by the build is then very likely to show, even in parts no accessor
  // reads.
  for (std::size_t i = 0; i < kit::BbsConfigRecord::size; ++i)
    base.bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
  // The names are set after the fill, otherwise the pattern would overwrite them.
  base.set_board_name("Own Board");
  base.set_sysop_name("Own Sysop");
  // DOOR32.SYS gives a BBSID and no sysop: the sysop's name stays.
  DropFile door32_drop = parsed(
      join(door32("2", "7", "38400", "Mystic 1.12", "50", "58", "1", "3"), "\r\n"), "DOOR32.SYS");
  kit::BbsConfigRecord kept = host::build_bbs_config(door32_drop, &base);
  EXPECT_EQ(kept.board_name(), "Mystic 1.12");
  EXPECT_EQ(kept.sysop_name(), "Own Sysop");
  // The expected record is the old one with the board name alone changed, so the whole-record
  // comparison proves that nothing else was touched.
  kit::BbsConfigRecord expected = base;
  expected.set_board_name("Mystic 1.12");
  EXPECT_EQ(std::memcmp(kept.bytes, expected.bytes, kit::BbsConfigRecord::size), 0);
}

class HostRecordFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/drovan-host-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST_F(HostRecordFiles, ImportWritesBothRecordsUnderTheNodeDigit) {
  // The drop file lies in the directory that receives the records, so it is one of the files
  // counted at the end.
  std::string drop_path = dir_ + "/door32.sys";
  std::ofstream(drop_path, std::ios::binary)
      << join(door32("2", "7", "38400", "Synchronet", "50", "58", "1", "17"), "\r\n");
  // A configuration the sysop left for node 4: its settings stay.
  kit::BbsConfigRecord own;
  own.set_display_directory("C:\\BBS\\DISPLAY\\");
  own.set_uart_base(0x2F8);
  own.set_uart_irq(3);
  std::ofstream(dir_ + "/TIDAL.CF4", std::ios::binary)
      .write(reinterpret_cast<const char*>(own.bytes), kit::BbsConfigRecord::size);

  std::string error;
  // The digit 4 names the files, while the node stored inside the record stays 17 from the drop
  // file.
  ASSERT_TRUE(host::import_drop_file(drop_path, dir_, 4, {}, error)) << error;
  std::string door_bytes = slurp(dir_ + "/TDLDOOR.DA4");
  std::string config_bytes = slurp(dir_ + "/TIDAL.CF4");
  ASSERT_EQ(door_bytes.size(), kit::DoorFileRecord::size);
  ASSERT_EQ(config_bytes.size(), kit::BbsConfigRecord::size);
  kit::DoorFileRecord door_rec;
  std::memcpy(door_rec.bytes, door_bytes.data(), kit::DoorFileRecord::size);
  EXPECT_EQ(door_rec.user_name(), "Sammy");
  EXPECT_EQ(door_rec.node(), 17);
  kit::BbsConfigRecord config_rec;
  std::memcpy(config_rec.bytes, config_bytes.data(), kit::BbsConfigRecord::size);
  EXPECT_EQ(config_rec.display_directory(), "C:\\BBS\\DISPLAY\\");
  // The port address comes from the sysop's file and the board name from the drop file, so the
  // import must read the old configuration before replacing it.
  EXPECT_EQ(config_rec.uart_base(), 0x2F8);
  EXPECT_EQ(config_rec.board_name(), "Synchronet");
  // Nothing else is left behind.
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    (void)entry;
    ++files;
  }
  // The three are door32.sys, TDLDOOR.DA4 and TIDAL.CF4; a leftover temporary file would make
  // four.
  EXPECT_EQ(files, 3);
}

// 10 and -1 lie just outside the range 0..9, and a path that exists but is a regular file is
// refused like a missing one.
TEST_F(HostRecordFiles, BadTargetsAreRefused) {
  DropFile d =
      parsed(join(door32("2", "7", "38400", "X", "50", "58", "1", "3"), "\r\n"), "DOOR32.SYS");
  struct Case {
    std::string dir;
    int digit;
    const char* reason;
  } cases[] = {
      {dir_ + "/missing", 1, "is not a directory"},
      {dir_ + "/file", 1, "is not a directory"},
      {dir_, 10, "not a digit"},
      {dir_, -1, "not a digit"},
  };
  // Created after the table but before the loop, so the second case really meets a regular file.
  std::ofstream(dir_ + "/file") << "x";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir + " " + std::to_string(c.digit));
    std::string error;
    EXPECT_FALSE(host::write_host_records(d, {}, c.dir, c.digit, error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  std::string error;
  // No drop file was ever written under this name, so the import has to stop at opening it.
  EXPECT_FALSE(host::import_drop_file(dir_ + "/DOOR32.SYS", dir_, 1, {}, error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

// The door started on the imported records: a remote caller gets the port through the driver
// the drop file asked for; a local one gets none.
TEST(HostRecordsDoor, TheDoorStartsOnTheImportedRecords) {
  struct Case {
    const char* what;
    const char* file_name;
    std::string bytes;
    bool local;
    // Checked only for remote cases. A local caller has no port, so the value in the last row has
    // no effect.
    bool internal_uart;
  } cases[] = {
      {"Synchronet socket DOOR32.SYS", "DOOR32.SYS",
       join(door32("2", "7", "115200", "Synchronet", "50", "58", "1", "1"), "\r\n"), false, true},
      {"Mystic DORINFO1.DEF with a FOSSIL", "DORINFO1.DEF",
       join(dorinfo("B", "K", "G", "COM1", "38400 BAUD,N,8,1", "Sammy", "", "1", "20", "60"),
            "\n") +
           "-1\n",
       false, false},
      {"WWIV local DOOR.SYS", "door.sys", join(with(door_sys_52(), {{1, "COM0"}}), "\n"), true,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new sample directory for each case keeps one case's records from being found by the next.
    session::SampleBbs bbs;
    std::string error;
    ASSERT_TRUE(host::write_host_records(parsed(c.bytes, c.file_name), {}, bbs.dir(), 1, error))
        << error;
    session::Session s(bbs);
    // Starting the door fills the global kit::door, which the checks below read, so the records
    // must be on disk before this call.
    s.start();
    EXPECT_TRUE(kit::door.door_file_loaded);
    EXPECT_TRUE(kit::door.config_loaded);
    EXPECT_EQ(kit::door.local_mode, c.local);
    EXPECT_TRUE(kit::door.ansi_enabled);
    if (c.local) {
      EXPECT_EQ(kit::door.port, nullptr);
    } else {
      ASSERT_NE(kit::door.port, nullptr);
      EXPECT_EQ(kit::door.internal_uart, c.internal_uart);
      // DTR raised on the simulated line shows that the port was really opened, not just
      // allocated.
      EXPECT_TRUE(s.line().dtr);
    }
  }
}

}  // namespace
