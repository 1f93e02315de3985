// dropfile as a sysop runs it: creating, showing and editing the host's per-node files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "door/bbs_config_record.h"
#include "door/door_file_record.h"

namespace fs = std::filesystem;

namespace {

// Runs the dropfile program through the shell on files in a scratch directory, and checks its exit
// code, its two output streams and the bytes left on disk. The fixture makes the directory for
// each test, and its run method captures one command into a RunResult. Tests then read the file
// back and overlay it on a kit record, so the program's view of a field is checked against the
// library's. Exit codes 0, 1 and 2 are told apart throughout.
struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Gives an empty string for a file that cannot be opened, so a missing file and an empty one look
// alike here. Binary mode keeps every byte as stored.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class DropfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep test processes running side by side out of each other's
    // files.
    dir_ = fs::temp_directory_path() /
           ("dropfile_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier process with the same id may have left; removing a path that does not
    // exist is no error.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Single quotes carry spaces and backslashes to the program unchanged, as in user_name=Sam
  // Spade, so an argument must not itself contain a single quote. Both streams go to files that
  // the shell truncates on each call, so a result holds the output of that run only.
  RunResult run(const std::vector<std::string>& args) {
    std::string command = std::string(DROVAN_BIN_DIR) + "/dropfile";
    for (const std::string& a : args) command += " '" + a + "'";
    command += " >" + (dir_ / "out").string() + " 2>" + (dir_ / "err").string();
    RunResult r;
    int status = std::system(command.c_str());
    // std::system returns a wait status, not the exit code: an exit with 2 has to be unpacked by
    // WEXITSTATUS. Anything but a normal exit becomes -1, which no test expects.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(dir_ / "out");
    r.err = slurp(dir_ / "err");
    return r;
  }

  std::vector<std::uint8_t> bytes(const fs::path& path) {
    std::string s = slurp(path);
    return std::vector<std::uint8_t>(s.begin(), s.end());
  }

  fs::path dir_;
};

TEST_F(DropfileTest, NewWritesAZeroFilledRecordWithTheGivenFields) {
  fs::path file = dir_ / "TDLDOOR.DA3";
  RunResult r = run({"new", "door", file.string(), "user_name=Sam Spade", "time_left=-5",
                     "com_port=2", "ansi=true", "baud_rate=115200"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::uint8_t> b = bytes(file);
  // Has to stop the test on a mismatch, because the copy below writes as many bytes as the file
  // holds into a fixed-size record.
  ASSERT_EQ(b.size(), kit::DoorFileRecord::size);
  kit::DoorFileRecord rec;
  std::copy(b.begin(), b.end(), rec.bytes);
  EXPECT_EQ(rec.user_name(), "Sam Spade");
  EXPECT_EQ(rec.time_left(), -5);
  EXPECT_EQ(rec.com_port(), 2);
  EXPECT_TRUE(rec.ansi());
  EXPECT_EQ(rec.baud_rate(), 115200);
  // Nothing else was written.
  kit::DoorFileRecord expected;
  expected.set_user_name("Sam Spade");
  expected.set_time_left(-5);
  expected.set_com_port(2);
  expected.set_ansi(true);
  expected.set_baud_rate(115200);
  EXPECT_TRUE(std::equal(b.begin(), b.end(), expected.bytes));

  RunResult shown = run({"show", file.string()});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_NE(shown.out.find("user_name = Sam Spade\n"), std::string::npos);
  EXPECT_NE(shown.out.find("time_left = -5\n"), std::string::npos);
  EXPECT_NE(shown.out.find("ansi = true\n"), std::string::npos);
  // Fields that were not given are still listed: text as empty after the equals sign, numbers as
  // 0.
  EXPECT_NE(shown.out.find("location = \n"), std::string::npos);
  EXPECT_NE(shown.out.find("language = 0\n"), std::string::npos);
}

TEST_F(DropfileTest, SetEditsInPlaceAndKeepsTheBytesNoFieldInterprets) {
  fs::path file = dir_ / "tidal.cf1";
  // A configuration record full of host data the door does not interpret.
  std::vector<std::uint8_t> original(kit::BbsConfigRecord::size);
  // Neighbouring bytes differ and the values repeat only after 256 bytes: byte 0 is 3, byte 1 is
  // 10, byte 36 is 255 and byte 37 wraps to 6. A zeroed or slightly shifted stretch therefore
  // shows up.
  for (std::size_t i = 0; i < original.size(); ++i)
    original[i] = static_cast<std::uint8_t>(i * 7 + 3);
  {
    // The enclosing block closes the stream, which flushes the bytes to disk before the program
    // opens the file.
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(original.data()), original.size());
  }
  RunResult r = run({"set", file.string(), "uart_base=0x2F8", "uart_irq=3",
                     "display_directory=C:\\BBS\\DISPLAY\\"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::uint8_t> after = bytes(file);
  ASSERT_EQ(after.size(), original.size());
  kit::BbsConfigRecord rec;
  std::copy(after.begin(), after.end(), rec.bytes);
  EXPECT_EQ(rec.uart_base(), 0x2F8);
  EXPECT_EQ(rec.uart_irq(), 3);
  EXPECT_EQ(rec.display_directory(), "C:\\BBS\\DISPLAY\\");
  const std::size_t dir_len = std::string("C:\\BBS\\DISPLAY\\").size();
  for (std::size_t i = 0; i < after.size(); ++i) {
    // The port settings take three bytes, 5053 to 5055. The directory is 15 characters long and
    // may change 16 bytes, 1798 to 1813; whatever follows it must keep its old contents, not be
    // blanked.
    bool touched = (i >= 5053 && i <= 5055) || (i >= 1798 && i <= 1798 + dir_len);
    if (!touched) {
      ASSERT_EQ(after[i], original[i]) << "byte " << i;
    }
  }
}

TEST_F(DropfileTest, BadUsageUnknownFieldsAndBadValuesExitTwoAndLeaveTheFile) {
  fs::path file = dir_ / "TDLDOOR.DA0";
  ASSERT_EQ(run({"new", "door", file.string(), "time_left=30"}).exit_code, 0);
  const std::string before = slurp(file);
  // Each row is a whole command line and a piece of text its error output must contain. In the
  // second row time_left=40 is valid but com_port=9999 is not, so the unchanged file proves that
  // no assignment is written when a later one fails.
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"set", file.string(), "no_such_field=1"}, "unknown field \"no_such_field\""},
      {{"set", file.string(), "time_left=40", "com_port=9999"}, "com_port"},
      {{"set", file.string(), "vip_user=perhaps"}, "vip_user"},
      {{"set", file.string(), "time_left"}, "field=value"},
      {{"new", "drop", (dir_ / "x").string()}, "usage"},
      {{"frobnicate"}, "usage"},
      {{"set", file.string(), "board_name=Mine"}, "unknown field \"board_name\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    RunResult r = run(c.args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(slurp(file), before);
  }
}

TEST_F(DropfileTest, TellsTheRecordByNameWhenTheSizeIsWrong) {
  fs::path short_door = dir_ / "TDLDOOR.DA5";
  {
    std::ofstream out(short_door, std::ios::binary);
    // The explicit count is what gets 100 zero bytes into the file; a plain literal would end at
    // the first of them.
    out << std::string(100, '\0');
  }
  RunResult shown = run({"show", short_door.string()});
  // A short file with a door file's name is still shown, with a warning on the error stream and
  // exit code 0.
  EXPECT_EQ(shown.exit_code, 0);
  EXPECT_NE(shown.err.find("shorter than its record"), std::string::npos);
  EXPECT_NE(shown.out.find("time_left = 0\n"), std::string::npos);

  fs::path other = dir_ / "NOTES.TXT";
  {
    std::ofstream out(other, std::ios::binary);
    out << "hello";
  }
  RunResult unknown = run({"show", other.string()});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_NE(unknown.err.find("neither"), std::string::npos);

  RunResult missing = run({"show", (dir_ / "TDLDOOR.DA9").string()});
  // A file that cannot be read gives 1, even under a recognised name, which keeps it apart from
  // the 2 for a file of unknown kind.
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("cannot read"), std::string::npos);
}

}  // namespace
