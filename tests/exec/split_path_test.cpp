// split_path: normalised names, what was given and found, and the error codes.
#include "exec_fixture.h"

namespace exec {

namespace {

using SplitPathTest = ExecTest;

// The whole flag word is compared, so a bit too many fails as well as one missing. In the second
// row the leading blanks go, / becomes \, dos/.. cancels out and the single dot is dropped. The
// names that remain keep their case as typed: command.com is found through the host file
// COMMAND.COM but stays lower case in the full name.
TEST_F(SplitPathTest, NamesOnADrive) {
  write("DOS/COMMAND.COM", "");
  write("DOS/README", "");
  mkdir("BBS/DISPLAY");
  // The relative rows depend on this folder: C:..\DOS\README climbs from C:\BBS to the root and
  // ends as C:\DOS\README.
  ASSERT_EQ(pc::dos::change_dir("C:\\BBS"), pc::dos::ok);
  struct Case {
    const char* name;
    std::uint8_t mode;
    // When a file is found, its DOS attributes sit above the low eight bits, hence the shift by 8
    // in the rows.
    std::int16_t flags;
    const char* full;
  } cases[] = {
      {"C:\\DOS\\COMMAND.COM", 1,
       split_drive | split_directory | split_file_name | split_extension | split_found |
           (pc::dos::attr_archive << 8),
       "C:\\DOS\\COMMAND.COM"},
      {"  c:/dos/../DOS/./command.com", 1,
       split_drive | split_directory | split_file_name | split_extension | split_found |
           (pc::dos::attr_archive << 8),
       "C:\\DOS\\command.com"},
      {"C:\\DOS\\NOTHERE.EXE", 1, split_drive | split_directory | split_file_name | split_extension,
       "C:\\DOS\\NOTHERE.EXE"},
      {"C:\\DOS\\*.COM", 1,
       split_drive | split_directory | split_file_name | split_extension | split_wildcard,
       "C:\\DOS\\*.COM"},
      // Relative to the current directory of the drive.
      {"DISPLAY\\X.ANS", 1, split_directory | split_file_name | split_extension,
       "C:\\BBS\\DISPLAY\\X.ANS"},
      {"C:..\\DOS\\README", 1,
       split_drive | split_directory | split_file_name | split_found | (pc::dos::attr_archive << 8),
       "C:\\DOS\\README"},
      // A directory: mode 0 takes it as the directory part, mode 1 does not find a file.
      {"C:\\BBS\\DISPLAY", 0, split_drive | split_directory | split_found | split_attr_directory,
       "C:\\BBS\\DISPLAY\\"},
      {"C:\\BBS\\DISPLAY", 1, split_drive | split_directory | split_file_name, "C:\\BBS\\DISPLAY"},
      // A bare root is a directory; ".." above the root stays there.
      {"C:\\", 0, split_drive | split_directory | split_found | split_attr_directory, "C:\\"},
      {"C:\\..\\..", 0, split_drive | split_directory | split_found | split_attr_directory, "C:\\"},
  };
  for (const auto& c : cases) {
    SplitName out;
    std::int16_t flags = split_path(c.name, c.mode, out);
    EXPECT_EQ(flags, c.flags) << c.name;
    EXPECT_EQ(out.full, c.full) << c.name;
  }
}

TEST_F(SplitPathTest, HostPathsAndErrors) {
  write("bin/tool", "");
  SplitName out;
  std::int16_t flags = split_path(PString(root_ + "/bin/tool"), 1, out);
  // The mask keeps three bits: a file name and a hit are required, a drive must not be reported,
  // and the other bits are left open.
  EXPECT_EQ(flags & (split_file_name | split_found | split_drive), split_file_name | split_found);
  EXPECT_EQ(out.full.str(), root_ + "/bin/tool");
  EXPECT_EQ(out.directory.str(), root_ + "/bin/");

  struct Case {
    const char* name;
    std::int16_t result;
  } errors[] = {
      {"Q:\\DOS\\COMMAND.COM", split_drive_not_usable},
      {"C:\\NODIR\\COMMAND.COM", split_no_directory},
      {"C:\\DOS\\...", split_malformed},
      {"C:\\D*S\\X.COM", split_malformed},
      {"1:\\X", split_invalid_drive},
  };
  // The error codes come back through the same return value as the flags.
  for (const auto& c : errors) EXPECT_EQ(split_path(c.name, 1), c.result) << c.name;
  // The full name would not fit in 255 characters.
  const std::string part(50, 'd');
  mkdir(part + "/" + part + "/" + part + "/" + part);
  ASSERT_EQ(
      pc::dos::change_dir(PString("C:\\" + part + "\\" + part + "\\" + part + "\\" + part).view()),
      pc::dos::ok);
  // The current folder is 3 + 4 * 50 + 3 = 206 characters long, which still fits. One more
  // backslash and the 80 letters make 287.
  EXPECT_EQ(split_path(PString(std::string(80, 'f')), 1), split_directory_too_long);
}

}  // namespace

}  // namespace exec
