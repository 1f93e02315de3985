// DOS names on the host: drive map, separators, case-insensitive components, current folder.
#include <gtest/gtest.h>

#include "dos_test_dir.h"

namespace {

using dos_test::ScratchDir;
namespace dos = pc::dos;

class DosNames : public ::testing::Test {
 protected:
  // The mixed case of these host names lets the tests tell the spelling found on disk from the
  // spelling asked for.
  void SetUp() override {
    dir.write("bbs/TDLDOOR.DA1", "x");
    dir.write("bbs/display/Lockout.ANS", "y");
    dir.mkdir("Data");
  }
  ScratchDir dir;
};

// Components that exist come back in the host's spelling; from the first missing one on, the given
// spelling stays. So C:\data\NEW\deeper.txt becomes Data/NEW/deeper.txt. A trailing separator is
// kept.
TEST_F(DosNames, ResolvesDriveSeparatorsAndCase) {
  struct Case {
    const char* dos;
    std::string host;  // relative to the scratch folder
  } cases[] = {
      {"C:\\BBS\\TDLDOOR.DA1", "bbs/TDLDOOR.DA1"},
      {"C:/bbs/tdldoor.da1", "bbs/TDLDOOR.DA1"},
      {"c:\\Bbs/DISPLAY\\lockout.ans", "bbs/display/Lockout.ANS"},
      // A new file keeps the spelling the program gives it, in the folder that exists.
      {"C:\\BBS\\KEL_REQ.REQ", "bbs/KEL_REQ.REQ"},
      {"C:\\data\\NEW\\deeper.txt", "Data/NEW/deeper.txt"},
      {"C:\\BBS\\", "bbs/"},
  };
  for (const auto& c : cases) EXPECT_EQ(dos::host_path(c.dos), dir.at(c.host)) << c.dos;
}

TEST_F(DosNames, DriveRootsAndCurrentDirectory) {
  EXPECT_EQ(dos::host_path("C:\\"), dir.path() + "/");
  ASSERT_EQ(dos::change_dir("C:\\BBS"), dos::ok);
  std::string cwd;
  ASSERT_EQ(dos::get_current_dir(cwd), dos::ok);
  // The folder is reported as the host spells it, not as change_dir was given it.
  EXPECT_EQ(cwd, "C:\\bbs");
  // "C:" alone and a name without a folder are relative to the current directory on C:.
  EXPECT_EQ(dos::host_path("C:"), dir.at("bbs"));
  EXPECT_EQ(dos::host_path("C:display\\LOCKOUT.ANS"), dir.at("bbs/display/Lockout.ANS"));
  // A bare name stays relative to the process's own current folder, which change_dir has moved to
  // bbs; its case is still corrected from what lies there.
  EXPECT_EQ(dos::host_path("tdldoor.da1"), "TDLDOOR.DA1");
  EXPECT_TRUE(dos::exists("DISPLAY\\LOCKOUT.ANS"));
  EXPECT_EQ(dos::change_dir("C:\\NOWHERE"), dos::path_not_found);
}

// The drive is mapped to a relative host path, and change_dir then moves the process's current
// folder. D: must go on meaning the bbs folder it was mapped to; looked up anew from the new
// folder it would point at bbs/display/bbs.
TEST_F(DosNames, RelativeDriveFolderStaysPut) {
  ASSERT_EQ(::chdir(dir.path().c_str()), 0);
  dos::map_drive('D', "bbs");
  ASSERT_EQ(dos::change_dir("D:\\DISPLAY"), dos::ok);
  EXPECT_TRUE(dos::exists("D:\\TDLDOOR.DA1"));
  std::string cwd;
  dos::get_current_dir(cwd);
  EXPECT_EQ(cwd, "D:\\display");
}

TEST_F(DosNames, NulIsTheNullDeviceEverywhere) {
  // Neither a folder in front nor an extension behind keeps NUL from being the device.
  for (const char* name : {"NUL", "C:\\BBS\\nul", "C:\\BBS\\NUL.TXT"})
    EXPECT_EQ(dos::host_path(name), "/dev/null") << name;
  int h, other;
  ASSERT_EQ(dos::create_handle("NUL", 0, h), dos::ok);
  // A device is not shared out: every open gets it.
  EXPECT_EQ(dos::open_handle("NUL", dos::access_write | dos::share_deny_all, other), dos::ok);
  std::uint32_t done;
  EXPECT_EQ(dos::write_handle(h, "gone", 4, done), dos::ok);
  EXPECT_EQ(done, 4u);
  dos::close_handle(h);
  dos::close_handle(other);
}

// An unmapped drive has an empty host path, and opening a file on it reports a missing path rather
// than a missing file.
TEST_F(DosNames, UnmappedDriveIsNotThere) {
  EXPECT_EQ(dos::host_path("Q:\\BBS\\X"), "");
  EXPECT_FALSE(dos::exists("Q:\\BBS"));
  int h;
  EXPECT_EQ(dos::open_handle("Q:\\X", dos::access_read, h), dos::path_not_found);
}

TEST_F(DosNames, FileOperationsReportDosErrors) {
  int h;
  EXPECT_EQ(dos::open_handle("C:\\BBS\\MISSING.DAT", dos::access_read, h), dos::file_not_found);
  EXPECT_EQ(dos::open_handle("C:\\NODIR\\MISSING.DAT", dos::access_read, h), dos::path_not_found);
  EXPECT_EQ(dos::open_handle("C:\\BBS", dos::access_read, h), dos::access_denied);
  // The low bits of the mode hold the access: 0, 1 and 2 are read, write and both, so 3 is refused
  // even though the file exists.
  EXPECT_EQ(dos::open_handle("C:\\BBS\\TDLDOOR.DA1", 0x03, h), dos::invalid_access_code);

  dir.write("bbs/OLD.TXT", "old");
  // A rename onto an existing name is refused, whereas the host's own rename would replace the
  // target; the read below checks that the target kept its contents.
  EXPECT_EQ(dos::rename_file("C:\\BBS\\OLD.TXT", "C:\\BBS\\TDLDOOR.DA1"), dos::access_denied);
  EXPECT_EQ(dir.read("bbs/TDLDOOR.DA1"), "x");
  EXPECT_EQ(dos::rename_file("c:\\bbs\\old.txt", "C:\\BBS\\New.TXT"), dos::ok);
  EXPECT_EQ(dir.read("bbs/New.TXT"), "old");
  // The file was created as New.TXT, so deleting also has to find it whatever the case.
  EXPECT_EQ(dos::delete_file("C:\\BBS\\NEW.TXT"), dos::ok);
  EXPECT_EQ(dos::delete_file("C:\\BBS\\NEW.TXT"), dos::file_not_found);
  EXPECT_EQ(dos::delete_file("C:\\BBS"), dos::access_denied);
  EXPECT_EQ(dos::make_dir("C:\\BBS\\WORK"), dos::ok);
  EXPECT_EQ(dos::make_dir("C:\\BBS\\WORK"), dos::access_denied);

  std::uint8_t a = 0;
  ASSERT_EQ(dos::get_attributes("C:\\BBS\\WORK", a), dos::ok);
  EXPECT_TRUE(a & dos::attr_directory);
  ::chmod(dir.at("bbs/TDLDOOR.DA1").c_str(), 0444);
  ASSERT_EQ(dos::get_attributes("C:\\BBS\\TDLDOOR.DA1", a), dos::ok);
  // Masking with both bits checks in one comparison that read-only is set and directory is not.
  EXPECT_EQ(a & (dos::attr_read_only | dos::attr_directory), dos::attr_read_only);
}

}  // namespace
