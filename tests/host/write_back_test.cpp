// What the package reads back, written into its drop file byte for byte: only the level and
// time lines change, in the package's own units, and every other byte, line end and line stays.
#include "host/write_back.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "door/door_state.h"
#include "host/host_records.h"
#include "package_files.h"
#include "pc/clock.h"
#include "pc/runtime.h"
#include "support/session.h"

using namespace package_files;
using host::ReadBack;

namespace {

namespace fs = std::filesystem;

// Checks that the level and minutes left after a door run are put back into the package's drop
// file with the rest of it untouched. The first test works on strings alone; the file tests add
// the door file as the source of the values, plus links, modes and failures. The last test joins
// the steps: import, a door session that changes the values, then the write-back. Expected text is
// built with the same helpers as the input, so the changed line numbers stand out.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(WriteBack, OnlyTheLinesThePackageReadsBackChange) {
  const Lines gap = with(door_sys_52(), {{15, "50"}, {18, "3480"}, {19, "58"}});
  const Lines d32 = door32("2", "7", "38400", "Mystic 1.12", "50", "58", "1", "3");
  const Lines wwiv = door32("0", "5", "38400", "WWIV 5.9", "50", "3630", "1", "1");
  const Lines dor =
      dorinfo("B", "K", "G", "COM1", "2400 BAUD,N,8,1", "Sam", "Doe", "1", "50", "58");
  const Lines doorway = {"Sam Doe", "1", "2400", "58", "G", "A"};
  struct Case {
    const char* what;
    const char* name;
    std::string original;
    // The level comes first, then the minutes left. A value equal to what the file already says
    // leaves that line's text alone, so 60 minutes keeps WWIV's 3630 and does not become 3600.
    ReadBack values;
    std::string expected;
  } cases[] = {
      {"DOOR.SYS 52 lines, CR LF",
       "DOOR.SYS",
       join(gap, "\r\n"),
       {55, 51},
       join(with(gap, {{15, "55"}, {18, "3060"}, {19, "51"}}), "\r\n")},
      {"DOOR.SYS 31 lines, LF",
       "door.sys",
       join(with(door_sys_31(0), {{19, "58"}}), "\n"),
       {110, 12},
       join(with(door_sys_31(0), {{18, "720"}, {19, "12"}}), "\n")},
      {"DOOR.SYS, only the level",
       "DOOR.SYS",
       join(gap, "\r\n"),
       {60, 58},
       join(with(gap, {{15, "60"}}), "\r\n")},
      {"DOOR32.SYS in minutes",
       "DOOR32.SYS",
       join(d32, "\r\n"),
       {45, 40},
       join(with(d32, {{8, "45"}, {9, "40"}}), "\r\n")},
      {"DOOR32.SYS from WWIV, in seconds",
       "door32.sys",
       join(wwiv, "\n"),
       {50, 52},
       join(with(wwiv, {{9, "3120"}}), "\n")},
      {"DORINFO, no line end after line 12",
       "DORINFO1.DEF",
       join(dor, "\r\n").substr(0, join(dor, "\r\n").size() - 2),
       {51, 7},
       join(with(dor, {{11, "51"}, {12, "7"}}), "\r\n")
           .substr(0, join(with(dor, {{11, "51"}, {12, "7"}}), "\r\n").size() - 2)},
      {"DORINFO with line 13 and a Ctrl-Z",
       "DORINFO1.DEF",
       join(dor, "\n") + "-1\n\x1A",
       {50, 100},
       join(with(dor, {{12, "100"}}), "\n") + "-1\n\x1A"},
      {"time past the limit goes back as 0",
       "DOOR32.SYS",
       join(d32, "\r\n"),
       {50, -4},
       join(with(d32, {{9, "0"}}), "\r\n")},
      {"mixed line ends",
       "DOOR32.SYS",
       "2\r\n7\n38400\r\nX\r\n1\nSam\r\nSammy\r\n 50 \n58\r\n1\r\n3",
       {20, 30},
       "2\r\n7\n38400\r\nX\r\n1\nSam\r\nSammy\r\n20\n30\r\n1\r\n3"},
      // Unchanged values leave the package's own text: its seconds, its blanks.
      {"nothing changed (WWIV seconds kept)",
       "door32.sys",
       join(wwiv, "\n"),
       {50, 60},
       join(wwiv, "\n")},
      {"nothing changed (blanks kept)",
       "DORINFO1.DEF",
       join(with(dor, {{11, " 50"}, {12, "58 "}}), "\r\n"),
       {50, 58},
       join(with(dor, {{11, " 50"}, {12, "58 "}}), "\r\n")},
      {"DOORWAY form carries nothing back",
       "DOOR.SYS",
       join(doorway, "\r\n"),
       {99, 1},
       join(doorway, "\r\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out, error;
    ASSERT_TRUE(host::write_back_bytes(c.original, c.name, c.values, out, error)) << error;
    EXPECT_EQ(out, c.expected);
  }
}

class WriteBackFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/drovan-writeback-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
  }
  void TearDown() override { fs::remove_all(dir_); }
  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
  }
  // Stands in for the record a finished door leaves behind. Just the level and time are set, since
  // those are the two values that go back to the package.
  std::string door_file(std::uint16_t level, std::int16_t minutes) {
    kit::DoorFileRecord r;
    r.set_security_level(level);
    r.set_time_left(minutes);
    std::string path = dir_ + "/TDLDOOR.DA1";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(r.bytes), kit::DoorFileRecord::size);
    return path;
  }
  std::string dir_;
};

TEST_F(WriteBackFiles, TheDropFileKeepsItsModeAndItsLink) {
  const Lines d32 = door32("2", "7", "38400", "X", "50", "58", "1", "3");
  write("real.sys", join(d32, "\r\n"));
  ASSERT_EQ(::chmod((dir_ + "/real.sys").c_str(), 0640), 0);
  // The link target is relative, so it resolves inside the temporary directory and not the working
  // directory.
  fs::create_symlink("real.sys", dir_ + "/DOOR32.SYS");
  std::string error;
  // `door_file` writes its record while the arguments are evaluated, so the file is there when the
  // call reads it.
  ASSERT_TRUE(host::write_back_drop_file(dir_ + "/DOOR32.SYS", door_file(70, 33), error)) << error;
  // Renaming a new file onto the given path would replace the link itself. The link has to survive
  // while the new text arrives in real.sys.
  EXPECT_TRUE(fs::is_symlink(dir_ + "/DOOR32.SYS"));
  EXPECT_EQ(slurp(dir_ + "/real.sys"), join(with(d32, {{8, "70"}, {9, "33"}}), "\r\n"));
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/real.sys").c_str(), &st), 0);
  // The mask covers the set-ID and sticky bits too, so none may be added to the 0640 set above.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Nothing is left beside it.
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    (void)entry;
    ++files;
  }
  // These are real.sys, its link and TDLDOOR.DA1.
  EXPECT_EQ(files, 3);
}

// A door that changed nothing leaves the package's file alone: the same file, not a copy.
TEST_F(WriteBackFiles, NothingChangedLeavesTheFileItself) {
  write("DOOR.SYS", join(door_sys_52(), "\r\n"));
  struct stat before {
  }, after{};
  ASSERT_EQ(::stat((dir_ + "/DOOR.SYS").c_str(), &before), 0);
  std::string error;
  ASSERT_TRUE(host::write_back_drop_file(dir_ + "/DOOR.SYS", ReadBack{110, 126}, error)) << error;
  ASSERT_EQ(::stat((dir_ + "/DOOR.SYS").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  ASSERT_TRUE(host::write_back_drop_file(dir_ + "/DOOR.SYS", ReadBack{110, 125}, error)) << error;
  EXPECT_EQ(slurp(dir_ + "/DOOR.SYS"),
            join(with(door_sys_52(), {{18, "7500"}, {19, "125"}}), "\r\n"));
}

// In the first case the door file has its full size, so the failure can come only from the drop
// file, which ends after 2 of the 11 lines it needs. The other two cases have a good drop file and
// a short or absent door file.
TEST_F(WriteBackFiles, FailuresLeaveTheDropFileAsItWas) {
  const std::string good = join(door32("2", "7", "38400", "X", "50", "58", "1", "3"), "\r\n");
  struct Case {
    const char* what;
    std::string drop;
    std::string door_file_bytes;  // empty: no door file
    const char* reason;
  } cases[] = {
      {"the drop file no longer parses", "2\r\n7\r\n", std::string(kit::DoorFileRecord::size, '\0'),
       "line 11"},
      {"the door file is short", good, std::string(100, '\0'), "shorter than a door file"},
      {"there is no door file", good, "", "cannot open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write("DOOR32.SYS", c.drop);
    // Removes the door file of the case before; without this the last case would find the short
    // one and fail for the wrong reason.
    fs::remove(dir_ + "/TDLDOOR.DA1");
    if (!c.door_file_bytes.empty()) write("TDLDOOR.DA1", c.door_file_bytes);
    std::string error;
    EXPECT_FALSE(host::write_back_drop_file(dir_ + "/DOOR32.SYS", dir_ + "/TDLDOOR.DA1", error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    // The comparison is with the case's own text, so even the drop file that does not parse must
    // be left byte for byte.
    EXPECT_EQ(slurp(dir_ + "/DOOR32.SYS"), c.drop);
  }
}

// The whole road: a Synchronet DOOR.SYS imported, the door run for seven minutes with the
// sysop raising the caller's level, the door's own write-back, then the package's drop file.
TEST(WriteBackRoundTrip, WhatTheDoorChangedReachesThePackage) {
  session::SampleBbs bbs;
  const Lines sent = with(door_sys_52(), {{2, "115200"}, {15, "50"}, {18, "3480"}, {19, "58"}});
  // The name is added without a slash, so the path that `dir` returns has to end in one.
  const std::string drop_path = bbs.dir() + "DOOR.SYS";
  std::ofstream(drop_path, std::ios::binary) << join(sent, "\r\n");
  std::string error;
  ASSERT_TRUE(host::import_drop_file(drop_path, bbs.dir(), 1, {}, error)) << error;

  session::SessionEnd end = session::run_to_exit(bbs, {}, [](session::Session& s) {
    s.start();
    // Exit code 3 marks a door that came up local or without a port, and the check for 0 after the
    // session reports it.
    if (kit::door.local_mode || kit::door.port == nullptr) pc::runtime::halt(3);
    // This changes the record in memory only: 50 becomes 55. It reaches the disk through the
    // door's own exit, which the halt below sets off.
    kit::door_file.set_security_level(kit::door_file.security_level() + 5);
    // The clock must move before the halt, because the time used is worked out from it: 58 minutes
    // less 7 leaves 51.
    pc::clock::set_simulated(2026, 12, 23, 10, 7, 30);
    pc::runtime::halt(0);
  });
  ASSERT_EQ(end.exit_code, 0);
  ASSERT_TRUE(host::write_back_drop_file(drop_path, bbs.dir() + "TDLDOOR.DA1", error)) << error;
  EXPECT_EQ(slurp(drop_path), join(with(sent, {{15, "55"}, {18, "3060"}, {19, "51"}}), "\r\n"));
}

}  // namespace
