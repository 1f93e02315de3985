// The host's per-node files: reading them at start-up, the minutes left from the clock, the
// write-back at exit, conference lookups, and the sharing between two nodes' processes.
#include "door/drop_files.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "door/conference.h"
#include "door/door_state.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "serial/com_port.h"
#include "support/session.h"
#include "support/wait.h"

using session::SampleBbs;

namespace {

bool no_port_open() {
  for (serial::ComPort* p : serial::open_ports)
    if (p != nullptr) return false;
  return true;
}

class DropFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    init_door_state();
    pc::clock::use_simulated_clock(true);
    at(13, 27);
    for (int i = 1440; i < 1704; ++i)
      bbs_.door_file.bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    for (int i = 6000; i < 15211; i += 3) bbs_.config.bytes[i] = static_cast<std::uint8_t>(i);
    bbs_.door_file.set_time_left(45);
    bbs_.door_file.set_local(false);
    bbs_.write();
    door.bbs_directory = bbs_.dir();
    door.node_number = 1;
  }
  void TearDown() override {
    pc::dos::set_file_mode(2);
    pc::clock::use_simulated_clock(false);
  }
  static void at(int hour, int minute) {
    pc::clock::set_simulated(2026, 12, 23, static_cast<std::uint8_t>(hour),
                             static_cast<std::uint8_t>(minute), 30);
  }
  DoorFileRecord on_disk() {
    DoorFileRecord r;
    std::string bytes = bbs_.read_file("TDLDOOR.DA1");
    EXPECT_EQ(bytes.size(), DoorFileRecord::size);
    std::copy(bytes.begin(), bytes.begin() + std::min(bytes.size(), DoorFileRecord::size), r.bytes);
    return r;
  }
  SampleBbs bbs_;
};

TEST_F(DropFilesTest, LoadsTheNodesRecordsAndTakesTheCallerFromThem) {
  DoorFileRecord other = bbs_.door_file;
  other.set_user_name("Node Three");
  bbs_.write_file("TDLDOOR.DA3",
                  std::string_view(reinterpret_cast<const char*>(other.bytes), sizeof other.bytes));
  door.node_number = 3;
  EXPECT_EQ(door_file_name().str(), bbs_.dir() + "TDLDOOR.DA3");
  EXPECT_EQ(config_file_name().str(), bbs_.dir() + "TIDAL.CF3");

  load_door_file();
  load_bbs_config();
  EXPECT_TRUE(door.door_file_loaded);
  EXPECT_EQ(door_file.user_name(), "Node Three");
  EXPECT_TRUE(std::equal(std::begin(other.bytes), std::end(other.bytes), door_file.bytes));
  EXPECT_TRUE(door.ansi_enabled);
  EXPECT_FALSE(door.local_mode);
  EXPECT_EQ(door.minutes_at_start, 45);
  EXPECT_EQ(door.start_hour, 13);
  EXPECT_EQ(door.start_minute, 27);
  // There is no TIDAL.CF3.
  EXPECT_FALSE(door.config_loaded);
  EXPECT_EQ(bbs_config.board_name(), "");
}

TEST_F(DropFilesTest, ShortOrMissingFilesCountAsAbsentAndAreNotOverwritten) {
  struct Case {
    const char* name;
    std::size_t door_bytes;  // 0: no file
    std::size_t config_bytes;
  } cases[] = {
      {"door file one byte short", DoorFileRecord::size - 1, BbsConfigRecord::size},
      {"empty door file", 1, BbsConfigRecord::size},
      {"configuration one byte short", DoorFileRecord::size, BbsConfigRecord::size - 1},
      {"no door file", 0, BbsConfigRecord::size},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    init_door_state();
    door.bbs_directory = bbs_.dir();
    door.node_number = 1;
    std::string door_bytes(reinterpret_cast<const char*>(bbs_.door_file.bytes), c.door_bytes);
    std::string config_bytes(reinterpret_cast<const char*>(bbs_.config.bytes), c.config_bytes);
    bbs_.remove_file("TDLDOOR.DA1");
    if (c.door_bytes) bbs_.write_file("TDLDOOR.DA1", door_bytes);
    bbs_.write_file("TIDAL.CF1", config_bytes);
    door_file.set_user_name("unchanged");

    load_door_file();
    load_bbs_config();
    EXPECT_EQ(door.door_file_loaded, c.door_bytes == DoorFileRecord::size);
    EXPECT_EQ(door.config_loaded, c.config_bytes == BbsConfigRecord::size);
    if (!door.door_file_loaded) {
      EXPECT_EQ(door_file.user_name(), "unchanged");
      EXPECT_TRUE(door.local_mode);
    }
    at(14, 0);
    save_drop_files();
    at(13, 27);
    if (c.door_bytes && !door.door_file_loaded) {
      EXPECT_EQ(bbs_.read_file("TDLDOOR.DA1"), door_bytes);
    }
    if (!door.config_loaded) {
      EXPECT_EQ(bbs_.read_file("TIDAL.CF1"), config_bytes);
    }
  }
}

TEST_F(DropFilesTest, MinutesLeftFromTheClock) {
  struct Case {
    int start_hour, start_minute, at_start, hour, minute, left;
  } cases[] = {
      {23, 50, 30, 0, 0, 20},   {23, 50, 30, 0, 10, 10}, {23, 58, 10, 0, 1, 7},
      {10, 0, 60, 10, 59, 1},   {10, 0, 5, 10, 30, -25}, {9, 15, 90, 10, 45, 0},
      {22, 0, 600, 1, 0, 1860},  // only the step from 23 to 0 is a day change
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start_hour) + ":" + std::to_string(c.start_minute) + " -> " +
                 std::to_string(c.hour) + ":" + std::to_string(c.minute));
    door.start_hour = static_cast<std::uint16_t>(c.start_hour);
    door.start_minute = static_cast<std::uint16_t>(c.start_minute);
    door.minutes_at_start = static_cast<std::int16_t>(c.at_start);
    at(c.hour, c.minute);
    EXPECT_EQ(minutes_left(), c.left);
  }
}

TEST_F(DropFilesTest, MinutesLeftAcrossMidnightAsTheClockRuns) {
  bbs_.door_file.set_time_left(30);
  bbs_.write();
  at(23, 50);
  load_door_file();
  pc::clock::advance_ms(10 * 60 * 1000);  // 00:00:30
  EXPECT_EQ(minutes_left(), 20);
  pc::clock::advance_ms(10 * 60 * 1000);
  EXPECT_EQ(minutes_left(), 10);
}

TEST_F(DropFilesTest, WriteBackChangesOnlyTimeLeft) {
  const std::string original = bbs_.read_file("TDLDOOR.DA1");
  const std::string original_config = bbs_.read_file("TIDAL.CF1");
  load_door_file();
  load_bbs_config();
  at(13, 39);
  save_drop_files();
  DoorFileRecord expected;
  std::copy(original.begin(), original.end(), expected.bytes);
  expected.set_time_left(33);
  EXPECT_EQ(bbs_.read_file("TDLDOOR.DA1"),
            std::string(reinterpret_cast<const char*>(expected.bytes), DoorFileRecord::size));
  EXPECT_EQ(bbs_.read_file("TIDAL.CF1"), original_config);
  EXPECT_EQ(pc::dos::file_mode(), 2);
}

TEST_F(DropFilesTest, WithoutTheTimeLimitTheRecordGoesBackAsRead) {
  const std::string original = bbs_.read_file("TDLDOOR.DA1");
  load_door_file();
  door.time_limit_enforced = false;
  at(15, 0);
  save_drop_files();
  EXPECT_EQ(bbs_.read_file("TDLDOOR.DA1"), original);
}

TEST_F(DropFilesTest, ConferenceLookups) {
  std::string file;
  for (int k = 0; k < 200; ++k) {
    ConferenceRecord r;
    r.set_conference_name("Conf " + std::to_string(k));
    if (k % 2 == 0) r.set_conference_path("C:\\BBS\\CONF" + std::to_string(k) + "\\");
    r.set_has_message_base(k != 10);
    file.append(reinterpret_cast<const char*>(r.bytes), ConferenceRecord::size);
  }
  bbs_.write_file("CONFER.CFG", file);
  struct Case {
    int number;
    const char* name;       // conference_name after the lookup
    const char* directory;  // message_base_directory after it
  } cases[] = {
      {0, "Conf 0", "C:\\BBS\\CONF0\\MSGBASE\\"},
      {1, "Conf 0", "C:\\BBS\\CONF0\\MSGBASE\\"},
      {2, "Conf 1", "NODIR"},    // no path
      {11, "Conf 10", "NODIR"},  // a path but no message base
      {200, "Conf 199", "NODIR"},
      {201, "Conf 199", "NODIR"},  // out of range: nothing changes
      {5, "Conf 4", "C:\\BBS\\CONF4\\MSGBASE\\"},
      {255, "Conf 4", "C:\\BBS\\CONF4\\MSGBASE\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    look_up_conference(static_cast<std::uint8_t>(c.number));
    EXPECT_EQ(current_conference.conference_name(), c.name);
    EXPECT_EQ(door.message_base_directory, c.directory);
  }
  bbs_.remove_file("CONFER.CFG");
  look_up_conference(3);
  EXPECT_EQ(door.message_base_directory, "NODIR");
  EXPECT_EQ(current_conference.conference_name(), "Conf 4");
}

// A caller in a conference the host's file has no record for: no message base, and the door
// goes on (reading past the end would be a run-time error).
TEST_F(DropFilesTest, ConferenceBeyondTheFileHasNoMessageBase) {
  std::string file;
  for (int k = 0; k < 3; ++k) {
    ConferenceRecord r;
    r.set_conference_name("Conf " + std::to_string(k));
    r.set_conference_path("C:\\BBS\\C" + std::to_string(k) + "\\");
    r.set_has_message_base(true);
    file.append(reinterpret_cast<const char*>(r.bytes), ConferenceRecord::size);
  }
  bbs_.write_file("CONFER.CFG", file);
  look_up_conference(3);
  EXPECT_EQ(current_conference.conference_name(), "Conf 2");
  EXPECT_EQ(door.message_base_directory, "C:\\BBS\\C2\\MSGBASE\\");
  look_up_conference(4);
  EXPECT_EQ(current_conference.conference_name(), "Conf 2");
  EXPECT_EQ(door.message_base_directory, "NODIR");
  look_up_conference(150);
  EXPECT_EQ(door.message_base_directory, "NODIR");
}

// Two nodes are two processes: while another process holds the door file exclusively, the
// reader retries and then runs without it.
TEST_F(DropFilesTest, AnotherProcessHoldingTheFileMakesTheDoorRunWithoutIt) {
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const std::string name = bbs_.dir() + "TDLDOOR.DA1";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int handle = -1;
    int rc =
        pc::dos::open_handle(name, pc::dos::access_read_write | pc::dos::share_deny_all, handle);
    char byte = rc == 0 ? 'y' : 'n';
    (void)!write(ready[1], &byte, 1);
    (void)!read(release[0], &byte, 1);
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');

  pc::dos::File file;
  EXPECT_FALSE(open_drop_file(file, name, DoorFileRecord::size));
  {
    // The door file says remote, but this node cannot read it: local mode, no port.
    session::Session s(bbs_);
    s.start();
    EXPECT_FALSE(door.door_file_loaded);
    EXPECT_TRUE(door.config_loaded);
    EXPECT_TRUE(door.local_mode);
    EXPECT_EQ(door.port, nullptr);
    EXPECT_TRUE(no_port_open());
  }

  (void)!write(release[1], "x", 1);
  ASSERT_EQ(timed::wait_exit(pid, timed::process_end_budget), 0);
  session::Session s(bbs_);
  s.start();
  EXPECT_TRUE(door.door_file_loaded);
  EXPECT_FALSE(door.local_mode);
  EXPECT_NE(door.port, nullptr);
}

// A reader shares the file with other readers at start-up, but the write-back at exit wants
// it alone.
TEST_F(DropFilesTest, SharingModesOfTheReadAndTheWriteBack) {
  const std::string name = bbs_.dir() + "TDLDOOR.DA1";
  pc::dos::File reader;
  ASSERT_TRUE(open_drop_file(reader, name, DoorFileRecord::size, DropFileUse::read));
  int handle = -1;
  EXPECT_EQ(pc::dos::open_handle(name, pc::dos::access_read | pc::dos::share_deny_none, handle), 0);
  pc::dos::close_handle(handle);
  pc::dos::File writer;
  EXPECT_FALSE(open_drop_file(writer, name, DoorFileRecord::size, DropFileUse::write_back));
  reader.close();
  EXPECT_TRUE(open_drop_file(writer, name, DoorFileRecord::size, DropFileUse::write_back));
}

}  // namespace
