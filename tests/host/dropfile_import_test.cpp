// dropfile as a sysop scripts it: `import` makes a package's drop file into the node's host
// files, `show` reads the three drop-file formats.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "door/door_file_record.h"
#include "package_files.h"

using namespace package_files;

namespace {

namespace fs = std::filesystem;

// Runs the dropfile program as a child process and checks its exit code, its output and the files
// it leaves. Each test gets its own temporary directory. `put` writes a drop file there, `run`
// starts the program through the shell and collects both output streams, and `door_file` loads the
// resulting record so the checks can use its accessors. A file that cannot be opened reads as an
// empty string, so a missing record shows up as a wrong size.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct RunResult {
  int exit_code = -1;
  std::string out, err;
};

class DropfileImport : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X's in place, so this has to be a writable array
    // and not a pointer to a literal.
    char templ[] = "/tmp/drovan-import-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Arguments are wrapped in single quotes for the shell, so blanks and most special characters
  // pass through unchanged, but an argument must not itself hold a single quote.
  RunResult run(const std::vector<std::string>& args) {
    std::string command = std::string(DROVAN_BIN_DIR) + "/dropfile";
    for (const std::string& a : args) command += " '" + a + "'";
    // Both streams go to files in the test's directory, which must therefore exist before the
    // first run. They are read and removed again before returning, so a later run starts without
    // them.
    command += " >" + dir_ + "/.out 2>" + dir_ + "/.err";
    RunResult r;
    int status = std::system(command.c_str());
    // std::system returns a wait status, not the exit code. A child that did not exit normally
    // gives -1, which matches none of the expected codes.
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(dir_ + "/.out");
    r.err = slurp(dir_ + "/.err");
    fs::remove(dir_ + "/.out");
    fs::remove(dir_ + "/.err");
    return r;
  }
  std::string put(const std::string& name, const std::string& bytes) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed to a command.
    std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
    return dir_ + "/" + name;
  }
  kit::DoorFileRecord door_file(int digit) {
    kit::DoorFileRecord r;
    std::string bytes = slurp(dir_ + "/TDLDOOR.DA" + std::to_string(digit));
    EXPECT_EQ(bytes.size(), kit::DoorFileRecord::size);
    // The size check above does not stop the test, so the copy is limited to the smaller size: a
    // short file cannot be read past its end, nor a long one overrun the record.
    std::memcpy(r.bytes, bytes.data(), std::min(bytes.size(), kit::DoorFileRecord::size));
    return r;
  }
  std::string dir_;
};

TEST_F(DropfileImport, ImportsUnderTheGivenDigitOrTheDropFilesNode) {
  std::string drop =
      put("door32.sys", join(door32("2", "7", "38400", "Mystic", "50", "58", "1", "3"), "\n"));
  // No digit is given, so the drop file's node, 3, picks the names TDLDOOR.DA3 and TIDAL.CF3.
  RunResult r = run({"import", drop, dir_});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(door_file(3).user_name(), "Sammy");
  EXPECT_TRUE(fs::exists(dir_ + "/TIDAL.CF3"));

  r = run({"import", drop, dir_, "0"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The digit on the command line chooses only the file name here: TDLDOOR.DA0 still records node
  // 3 from the drop file.
  EXPECT_EQ(door_file(0).node(), 3);
}

// A sysop whose package writes a local comm type for a remote stdio door, or who wants another
// port or driver, says so on the command line.
TEST_F(DropfileImport, OptionsOverrideTheDropFile) {
  // Comm type 0 means local, so without options the record comes out local with port 0. `--remote`
  // turns that round and the port becomes 1 unless `--com` names another.
  std::string drop = put(
      "door32.sys", join(door32("0", "-1", "115200", "Synchronet", "50", "58", "1", "1"), "\n"));
  struct Case {
    std::vector<std::string> options;
    bool local;
    int com_port, port_driver, page_length;
    const char* name;
  } cases[] = {
      {{}, true, 0, 0, 24, "Sammy"},
      {{"--remote"}, false, 1, 0, 24, "Sammy"},
      {{"--remote", "--com", "3", "--fossil", "--lines", "43", "--real-name"},
       false,
       3,
       3,
       43,
       "Sam Doe"},
      {{"--remote", "--uart", "--"}, false, 1, 0, 24, "Sammy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.options));
    std::vector<std::string> args = {"import"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // The drop file, directory and digit follow the options. In the last case a bare `--` sits
    // between them and must be taken as the end of the options, not as a file name.
    args.insert(args.end(), {drop, dir_, "1"});
    RunResult r = run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    kit::DoorFileRecord rec = door_file(1);
    EXPECT_EQ(rec.local(), c.local);
    EXPECT_EQ(rec.com_port(), c.com_port);
    EXPECT_EQ(rec.port_driver(), c.port_driver);
    EXPECT_EQ(rec.page_length(), c.page_length);
    EXPECT_EQ(rec.user_name(), c.name);
  }
}

// Three kinds of failure have their own codes: 1 for a file or directory that cannot be used, 2
// for a command line that cannot be carried out, 3 for a drop file whose contents do not parse.
TEST_F(DropfileImport, ErrorsSayWhatIsWrongWithTheirOwnExitCodes) {
  // The file itself is valid, but node 12 has no single digit, so importing it works only when the
  // command names one.
  std::string big_node =
      put("DOOR32.SYS", join(door32("2", "7", "38400", "X", "50", "58", "1", "12"), "\r\n"));
  std::string bad = put("DOOR.SYS", join(with(door_sys_52(), {{19, "lots"}}), "\r\n"));
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* reason;
  } cases[] = {
      {{"import", big_node, dir_}, 2, "node 12 is not a digit 0..9; give the door's node digit"},
      {{"import", big_node, dir_, "12"}, 2, "NODE \"12\" is not a digit"},
      {{"import", bad, dir_, "1"}, 3, "DOOR.SYS: line 19 (minutes left): \"lots\" is not a number"},
      {{"import", dir_ + "/none.sys", dir_, "1"}, 1, "cannot open"},
      {{"import", big_node, dir_ + "/nowhere", "1"}, 1, "is not a directory"},
      {{"import", big_node}, 2, "usage"},
      {{"import", "--com", "9", big_node, dir_, "1"}, 2, "--com \"9\" is not a COM port 1..8"},
      {{"import", "--lines", "0", big_node, dir_, "1"}, 2, "--lines \"0\" is not a page length"},
      {{"import", "--colour", big_node, dir_, "1"}, 2, "unknown import option --colour"},
      {{"show", bad}, 3, "line 19"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    RunResult r = run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  }
  // Several of the failing commands name digit 1 and this directory, so a record found here would
  // mean something was written before the arguments or the drop file had been checked.
  EXPECT_FALSE(fs::exists(dir_ + "/TDLDOOR.DA1"));
}

// The first two files are known by name, in either letter case; the third has a name that says
// nothing and must be recognised from its lines. 3630 seconds show as 60 whole minutes, 31 lines
// plus 21 empty ones count as the 52-line form, and the byte 8E is printed as an escape.
TEST_F(DropfileImport, ShowReadsEachFormatByNameOrByContent) {
  struct Case {
    std::string name;
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"DOOR32.SYS",
       join(door32("2", "7", "38400", "WWIV 5", "50", "3630", "1", "3"), "\r\n"),
       {"format = DOOR32.SYS", "alias = Sammy", "minutes_left = 60", "seconds_left = 3630",
        "time_unit = seconds", "comm_type = telnet", "comm_handle = 7", "line_end = CR LF"}},
      {"door.sys",
       join(door_sys_31(21), "\n"),
       {"format = DOOR.SYS", "form = 52 lines", "lines = 52", "line_end = LF",
        "location = Springfield, IL", "com_port = 1"}},
      {"from-the-bbs.txt",
       join(dorinfo("B", "K", "G", "COM0", "0 BAUD,N,8,1", "S\x8Eren", "Doe", "1", "5", "9"),
            "\r\n"),
       {"format = DORINFO.DEF", "real_name = S\\x8Eren Doe", "local = true", "sysop_name = K G"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = run({"show", put(c.name, c.bytes)});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The added newline ties the match to the end of an output line, so `com_port = 1` is not
    // satisfied by `com_port = 12`.
    for (const std::string& line : c.lines)
      EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line << "\n" << r.out;
  }
}

}  // namespace
