// find_program: the order of extensions, host programs, PATH search, bad names.
#include "exec_fixture.h"

namespace exec {

namespace {

using FindProgramTest = ExecTest;

struct Found {
  std::int16_t kind;
  std::string name;
};
Found find(const std::string& name) {
  PString n(name);
  std::int16_t k = find_program(n);
  return {k, n.str()};
}

TEST_F(FindProgramTest, ComBeforeExeBeforeBatBeforeTheBareName) {
  for (const char* f : {"T/TOOL.COM", "T/TOOL.EXE", "T/TOOL.BAT", "T/TOOL"}) script(f, "exit 0");
  struct Step {
    const char* remove;  // taken away before the look-up
    std::int16_t kind;
    const char* found;
  } steps[] = {
      {nullptr, kind_program, "C:\\T\\TOOL.COM"},
      {"T/TOOL.COM", kind_program, "C:\\T\\TOOL.EXE"},
      {"T/TOOL.EXE", kind_batch, "C:\\T\\TOOL.BAT"},
      {"T/TOOL.BAT", kind_program, "C:\\T\\TOOL"},  // a host executable without extension
      {"T/TOOL", kind_not_found, "C:\\T\\TOOL"},
  };
  for (const auto& s : steps) {
    if (s.remove) std::filesystem::remove(at(s.remove));
    Found f = find("C:\\T\\TOOL");
    EXPECT_EQ(f.kind, s.kind) << "after removing " << (s.remove ? s.remove : "nothing");
    EXPECT_EQ(f.name, s.found);
  }
}

TEST_F(FindProgramTest, ExtensionGivenAndCase) {
  write("T/tool.bat", "echo hi\n");
  write("T/notes", "plain text, not executable\n");
  EXPECT_EQ(find("C:\\T\\TOOL.BAT").kind, kind_batch);
  EXPECT_EQ(find("c:\\t\\Tool.Bat").kind, kind_batch);  // host file in another case
  EXPECT_EQ(find("C:\\T\\TOOL.EXE").kind, kind_not_found);
  EXPECT_EQ(find("C:\\T\\NOTES").kind, kind_not_found);  // not something the host can run
  EXPECT_EQ(find("C:\\T\\*.BAT").kind, split_malformed);
  EXPECT_EQ(find("C:\\T\\").kind, split_malformed);
  EXPECT_EQ(find("C:\\NODIR\\TOOL").kind, split_no_directory);
  EXPECT_EQ(find("").kind, no_command_processor);
  comspec_path = "/bin/sh";
  EXPECT_EQ(find("").kind, kind_command_processor);
}

TEST_F(FindProgramTest, BareNameSearchesTheCurrentFolderThenPath) {
  script("one/TOOL", "exit 1");
  script("two/TOOL.BAT", "exit 2");
  script("two/OTHER", "exit 0");
  mkdir("work");
  ASSERT_EQ(pc::dos::change_dir("C:\\WORK"), pc::dos::ok);
  struct Case {
    std::string path;
    const char* name;
    std::int16_t kind;
    std::string found;
  } cases[] = {
      {at("one") + ":" + at("two"), "TOOL", kind_program, at("one") + "/TOOL"},
      {at("two") + ":" + at("one"), "TOOL", kind_batch, at("two") + "/TOOL.BAT"},
      {"C:\\NOPE;;C:\\TWO", "tool", kind_batch, "C:\\TWO\\tool.BAT"},  // DOS form with ';'
      // Each folder gets the file name as split, without the blanks before it.
      {at("one"), " \tTOOL", kind_program, at("one") + "/TOOL"},
      {":" + at("one") + "/", "other", kind_not_found, "other"},
      // A name with a folder is not searched along PATH.
      {at("two"), "C:\\WORK\\OTHER", kind_not_found, "C:\\WORK\\OTHER"},
  };
  for (const auto& c : cases) {
    ::setenv("PATH", c.path.c_str(), 1);
    Found f = find(c.name);
    EXPECT_EQ(f.kind, c.kind) << c.path << " " << c.name;
    EXPECT_EQ(f.name, c.found) << c.path << " " << c.name;
  }
  // The current folder comes first.
  script("work/OTHER.COM", "exit 0");
  ::setenv("PATH", at("two").c_str(), 1);
  EXPECT_EQ(find("OTHER").name, "C:\\work\\OTHER.COM");
}

}  // namespace

}  // namespace exec
