// find_swap_directory: TMP, TEMP, the current folder, the root.
#include "exec_fixture.h"

namespace exec {

namespace {

using SwapDirectoryTest = ExecTest;

TEST_F(SwapDirectoryTest, SkipsMissingAndReadOnlyCandidates) {
  mkdir("ro");
  mkdir("temp");
  mkdir("cwd");
  write("afile", "");
  ::chmod(at("ro").c_str(), 0555);
  ASSERT_EQ(pc::dos::change_dir("C:\\CWD"), pc::dos::ok);
  struct Case {
    const char* tmp;
    const char* temp;
    std::string chosen;
  } cases[] = {
      {"C:\\TEMP", nullptr, "C:\\TEMP\\"},
      {"C:\\MISSING", "C:\\TEMP", "C:\\TEMP\\"},
      {"C:\\RO", "C:\\temp\\", "C:\\temp\\"},
      {"C:\\AFILE", nullptr, "C:\\cwd\\"},     // a file is no directory
      {"C:\\RO", "C:\\MISSING", "C:\\cwd\\"},  // none usable: the current folder
  };
  for (const auto& c : cases) {
    ::setenv("TMP", c.tmp, 1);
    if (c.temp)
      ::setenv("TEMP", c.temp, 1);
    else
      ::unsetenv("TEMP");
    PString dir;
    EXPECT_TRUE(find_swap_directory(dir)) << c.tmp;
    EXPECT_EQ(dir.str(), c.chosen) << c.tmp;
  }
  // TMP from the environment table, when it has been built.
  set_env("TMP=C:\\TEMP");
  PString dir;
  ASSERT_TRUE(find_swap_directory(dir));
  EXPECT_EQ(dir, "C:\\TEMP\\");
}

}  // namespace

}  // namespace exec
