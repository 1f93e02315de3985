// The host's per-node files: reading them at start-up, the minutes left from the clock, the
// write-back at exit, conference lookups, and the sharing between two nodes' processes.
#include "door/drop_files.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "door/conference.h"
#include "door/door_state.h"
#include "door/kit_init.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "serial/com_port.h"
#include "support/session.h"
#include "support/wait.h"

using session::SampleBbs;

namespace {

// An entry in the port table counts as open when it is not null. Looking at the whole table also
// catches a port that was opened without being stored in kit::door.port.
bool no_port_open() {
  for (serial::ComPort* p : serial::open_ports)
    if (p != nullptr) return false;
  return true;
}

// Gives each test a node 1 with its files on disk, a remote caller with 45 minutes left, and a
// simulated clock standing at 13:27:30. Tests that change a record afterwards have to write it out
// again before loading.
class DropFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kit::init_door_kit();
    pc::clock::use_simulated_clock(true);
    at(13, 27);
    // Fills stretches of both records with varying bytes; byte 1440, for example, becomes 97. A
    // write-back that lost, moved or cleared any of them then fails the comparison of whole files.
    for (int i = 1440; i < 1704; ++i)
      bbs_.door_file.bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    for (int i = 6000; i < 15211; i += 3) bbs_.config.bytes[i] = static_cast<std::uint8_t>(i);
    bbs_.door_file.set_time_left(45);
    bbs_.door_file.set_local(false);
    bbs_.write();
    kit::door.bbs_directory = bbs_.dir();
    kit::door.node_number = 1;
  }
  // File mode and clock belong to the process, not to the fixture, so they are put back for the
  // tests that run after this one.
  void TearDown() override {
    pc::dos::set_file_mode(2);
    pc::clock::use_simulated_clock(false);
  }
  // The date never changes here, so at(0, 10) after a start at 23:50 is earlier on the same date.
  // Tests that cross midnight this way depend on hour and minute alone.
  static void at(int hour, int minute) {
    pc::clock::set_simulated(2026, 12, 23, static_cast<std::uint8_t>(hour),
                             static_cast<std::uint8_t>(minute), 30);
  }
  kit::DoorFileRecord on_disk() {
    kit::DoorFileRecord r;
    std::string bytes = bbs_.read_file("TDLDOOR.DA1");
    EXPECT_EQ(bytes.size(), kit::DoorFileRecord::size);
    std::copy(bytes.begin(), bytes.begin() + std::min(bytes.size(), kit::DoorFileRecord::size),
              r.bytes);
    return r;
  }
  SampleBbs bbs_;
};

TEST_F(DropFilesTest, LoadsTheNodesRecordsAndTakesTheCallerFromThem) {
  // A copy that differs from node 1's record in the name only, so the name tells which of the two
  // files was loaded.
  kit::DoorFileRecord other = bbs_.door_file;
  other.set_user_name("Node Three");
  bbs_.write_file("TDLDOOR.DA3",
                  std::string_view(reinterpret_cast<const char*>(other.bytes), sizeof other.bytes));
  kit::door.node_number = 3;
  EXPECT_EQ(kit::door_file_name().str(), bbs_.dir() + "TDLDOOR.DA3");
  EXPECT_EQ(kit::config_file_name().str(), bbs_.dir() + "TIDAL.CF3");

  kit::load_door_file();
  kit::load_bbs_config();
  EXPECT_TRUE(kit::door.door_file_loaded);
  EXPECT_EQ(kit::door_file.user_name(), "Node Three");
  EXPECT_TRUE(std::equal(std::begin(other.bytes), std::end(other.bytes), kit::door_file.bytes));
  EXPECT_TRUE(kit::door.ansi_enabled);
  EXPECT_FALSE(kit::door.local_mode);
  // The minutes come from the record and the hour and minute from the clock at loading; together
  // they are the starting point for minutes_left().
  EXPECT_EQ(kit::door.minutes_at_start, 45);
  EXPECT_EQ(kit::door.start_hour, 13);
  EXPECT_EQ(kit::door.start_minute, 27);
  // There is no TIDAL.CF3.
  EXPECT_FALSE(kit::door.config_loaded);
  // Node 1's configuration does exist in the same directory, so an empty name also shows that it
  // was not taken as a substitute.
  EXPECT_EQ(kit::bbs_config.board_name(), "");
}

// A file counts only at its full record size. When it is shorter, loading leaves the record in
// memory alone and saving leaves the file alone.
TEST_F(DropFilesTest, ShortOrMissingFilesCountAsAbsentAndAreNotOverwritten) {
  struct Case {
    const char* name;
    std::size_t door_bytes;  // 0: no file
    std::size_t config_bytes;
  } cases[] = {
      {"door file one byte short", kit::DoorFileRecord::size - 1, kit::BbsConfigRecord::size},
      {"empty door file", 1, kit::BbsConfigRecord::size},
      {"configuration one byte short", kit::DoorFileRecord::size, kit::BbsConfigRecord::size - 1},
      {"no door file", 0, kit::BbsConfigRecord::size},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reset also clears the directory and the node number, so both must be set again before
    // any file name is built.
    kit::init_door_state();
    kit::door.bbs_directory = bbs_.dir();
    kit::door.node_number = 1;
    std::string door_bytes(reinterpret_cast<const char*>(bbs_.door_file.bytes), c.door_bytes);
    std::string config_bytes(reinterpret_cast<const char*>(bbs_.config.bytes), c.config_bytes);
    bbs_.remove_file("TDLDOOR.DA1");
    // A size of 0 means that no file is made, which is why the smallest file in the table has one
    // byte.
    if (c.door_bytes) bbs_.write_file("TDLDOOR.DA1", door_bytes);
    bbs_.write_file("TIDAL.CF1", config_bytes);
    // A marker in memory: if a failed load copied even part of the file into the record, this name
    // would not survive it.
    kit::door_file.set_user_name("unchanged");

    kit::load_door_file();
    kit::load_bbs_config();
    EXPECT_EQ(kit::door.door_file_loaded, c.door_bytes == kit::DoorFileRecord::size);
    EXPECT_EQ(kit::door.config_loaded, c.config_bytes == kit::BbsConfigRecord::size);
    if (!kit::door.door_file_loaded) {
      EXPECT_EQ(kit::door_file.user_name(), "unchanged");
      EXPECT_TRUE(kit::door.local_mode);
    }
    // Moves the clock on by 33 minutes, so that a write-back would store a time other than the 45
    // in the file. Afterwards it goes back for the next case.
    at(14, 0);
    kit::save_drop_files();
    at(13, 27);
    // A door file that was loaded is left out because its time left rightly changes, and without a
    // file there is nothing to compare.
    if (c.door_bytes && !kit::door.door_file_loaded) {
      EXPECT_EQ(bbs_.read_file("TDLDOOR.DA1"), door_bytes);
    }
    if (!kit::door.config_loaded) {
      EXPECT_EQ(bbs_.read_file("TIDAL.CF1"), config_bytes);
    }
  }
}

// The result is the minutes at the start less those gone by. From 23:50 to 0:10 is 20 minutes, so
// 30 becomes 10. It is not held at zero: 5 minutes at 10:00 are -25 at 10:30.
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
    kit::door.start_hour = static_cast<std::uint16_t>(c.start_hour);
    kit::door.start_minute = static_cast<std::uint16_t>(c.start_minute);
    kit::door.minutes_at_start = static_cast<std::int16_t>(c.at_start);
    at(c.hour, c.minute);
    EXPECT_EQ(kit::minutes_left(), c.left);
  }
}

// Here loading sets the start values and the clock itself runs over midnight, date included, where
// the table above sets everything by hand.
TEST_F(DropFilesTest, MinutesLeftAcrossMidnightAsTheClockRuns) {
  bbs_.door_file.set_time_left(30);
  bbs_.write();
  at(23, 50);
  kit::load_door_file();
  pc::clock::advance_ms(10 * 60 * 1000);  // 00:00:30
  EXPECT_EQ(kit::minutes_left(), 20);
  pc::clock::advance_ms(10 * 60 * 1000);
  EXPECT_EQ(kit::minutes_left(), 10);
}

TEST_F(DropFilesTest, WriteBackChangesOnlyTimeLeft) {
  const std::string original = bbs_.read_file("TDLDOOR.DA1");
  const std::string original_config = bbs_.read_file("TIDAL.CF1");
  kit::load_door_file();
  kit::load_bbs_config();
  at(13, 39);
  kit::save_drop_files();
  // The expected file is the original with one field replaced: 13:27 to 13:39 is 12 minutes, and
  // 45 - 12 is 33. Comparing whole files catches a change to any other byte.
  kit::DoorFileRecord expected;
  std::copy(original.begin(), original.end(), expected.bytes);
  expected.set_time_left(33);
  EXPECT_EQ(bbs_.read_file("TDLDOOR.DA1"),
            std::string(reinterpret_cast<const char*>(expected.bytes), kit::DoorFileRecord::size));
  EXPECT_EQ(bbs_.read_file("TIDAL.CF1"), original_config);
  EXPECT_EQ(pc::dos::file_mode(), 2);
}

TEST_F(DropFilesTest, WithoutTheTimeLimitTheRecordGoesBackAsRead) {
  const std::string original = bbs_.read_file("TDLDOOR.DA1");
  kit::load_door_file();
  kit::door.time_limit_enforced = false;
  // With the limit on, these 93 minutes would have put -48 into the record, so an unchanged file
  // shows that the switch was obeyed.
  at(15, 0);
  kit::save_drop_files();
  EXPECT_EQ(bbs_.read_file("TDLDOOR.DA1"), original);
}

// Conference n is record n - 1, and 0 gives the first record as well. A directory needs both a
// path and a message base; otherwise it is NODIR.
TEST_F(DropFilesTest, ConferenceLookups) {
  std::string file;
  for (int k = 0; k < 200; ++k) {
    kit::ConferenceRecord r;
    r.set_conference_name("Conf " + std::to_string(k));
    // Only even records get a path, and record 10 has a path but no message base, so each reason
    // for NODIR occurs by itself.
    if (k % 2 == 0) r.set_conference_path("C:\\BBS\\CONF" + std::to_string(k) + "\\");
    r.set_has_message_base(k != 10);
    file.append(reinterpret_cast<const char*>(r.bytes), kit::ConferenceRecord::size);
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
  // The order of the rows matters, because a number out of range keeps what the row before it
  // left. Number 255 comes after 5 so that a real directory is there to be kept.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    kit::look_up_conference(static_cast<std::uint8_t>(c.number));
    EXPECT_EQ(kit::current_conference.conference_name(), c.name);
    EXPECT_EQ(kit::door.message_base_directory, c.directory);
  }
  // With the file gone the directory falls back to NODIR, while the record still holds the
  // conference looked up last.
  bbs_.remove_file("CONFER.CFG");
  kit::look_up_conference(3);
  EXPECT_EQ(kit::door.message_base_directory, "NODIR");
  EXPECT_EQ(kit::current_conference.conference_name(), "Conf 4");
}

// A caller in a conference the host's file has no record for: no message base, and the door
// goes on (reading past the end would be a run-time error).
TEST_F(DropFilesTest, ConferenceBeyondTheFileHasNoMessageBase) {
  std::string file;
  for (int k = 0; k < 3; ++k) {
    kit::ConferenceRecord r;
    r.set_conference_name("Conf " + std::to_string(k));
    r.set_conference_path("C:\\BBS\\C" + std::to_string(k) + "\\");
    r.set_has_message_base(true);
    file.append(reinterpret_cast<const char*>(r.bytes), kit::ConferenceRecord::size);
  }
  bbs_.write_file("CONFER.CFG", file);
  kit::look_up_conference(3);
  EXPECT_EQ(kit::current_conference.conference_name(), "Conf 2");
  EXPECT_EQ(kit::door.message_base_directory, "C:\\BBS\\C2\\MSGBASE\\");
  // Number 4 is within the range that lookups accept but past the three records in the file. So
  // the directory becomes NODIR, unlike for 201 above, where nothing changes.
  kit::look_up_conference(4);
  EXPECT_EQ(kit::current_conference.conference_name(), "Conf 2");
  EXPECT_EQ(kit::door.message_base_directory, "NODIR");
  kit::look_up_conference(150);
  EXPECT_EQ(kit::door.message_base_directory, "NODIR");
}

// Two nodes are two processes: while another process holds the door file exclusively, the
// reader retries and then runs without it.
TEST_F(DropFilesTest, AnotherProcessHoldingTheFileMakesTheDoorRunWithoutIt) {
  // One pipe for each direction: the child reports on ready that it holds the file, and waits on
  // release until the parent has finished its checks.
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
    // The child sends its result as a byte, since a failed assertion in a forked process would not
    // reach the parent's test result.
    char byte = rc == 0 ? 'y' : 'n';
    (void)!write(ready[1], &byte, 1);
    (void)!read(release[0], &byte, 1);
    // Leaves without running destructors, so the child's copy of the fixture does no clean-up
    // while the parent still works with the files.
    _exit(0);
  }
  char byte = 0;
  // Blocks until the child has tried to open the file, so the checks below cannot run before the
  // file is held.
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');

  pc::dos::File file;
  EXPECT_FALSE(kit::open_drop_file(file, name, kit::DoorFileRecord::size));
  {
    // The door file says remote, but this node cannot read it: local mode, no port.
    session::Session s(bbs_);
    s.start();
    EXPECT_FALSE(kit::door.door_file_loaded);
    EXPECT_TRUE(kit::door.config_loaded);
    EXPECT_TRUE(kit::door.local_mode);
    EXPECT_EQ(kit::door.port, nullptr);
    EXPECT_TRUE(no_port_open());
  }

  (void)!write(release[1], "x", 1);
  // Waits for the child to end, not just for the byte to be sent: its hold on the file is certain
  // to be gone only then.
  ASSERT_EQ(timed::wait_exit(pid, timed::process_end_budget), 0);
  session::Session s(bbs_);
  s.start();
  EXPECT_TRUE(kit::door.door_file_loaded);
  EXPECT_FALSE(kit::door.local_mode);
  EXPECT_NE(kit::door.port, nullptr);
}

// A reader shares the file with other readers at start-up, but the write-back at exit wants
// it alone.
TEST_F(DropFilesTest, SharingModesOfTheReadAndTheWriteBack) {
  const std::string name = bbs_.dir() + "TDLDOOR.DA1";
  pc::dos::File reader;
  ASSERT_TRUE(open_drop_file(reader, name, kit::DoorFileRecord::size, kit::DropFileUse::read));
  int handle = -1;
  EXPECT_EQ(pc::dos::open_handle(name, pc::dos::access_read | pc::dos::share_deny_none, handle), 0);
  // Closes the extra handle, so that the reader alone stands in the way of the write-back below.
  pc::dos::close_handle(handle);
  pc::dos::File writer;
  EXPECT_FALSE(
      open_drop_file(writer, name, kit::DoorFileRecord::size, kit::DropFileUse::write_back));
  // Closing the reader is the only change between the refused and the accepted write-back, so its
  // open file was the cause of the refusal.
  reader.close();
  EXPECT_TRUE(
      open_drop_file(writer, name, kit::DoorFileRecord::size, kit::DropFileUse::write_back));
}

}  // namespace
