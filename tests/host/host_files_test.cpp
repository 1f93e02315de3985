// Reading small host files: only regular files, never more than the bound, never a hang.
#include "host/host_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Checks the two file helpers against a real temporary directory: one reads a file whole up to a
// size limit, the other replaces a file's contents. Files, a FIFO and directories are made on disk
// first, then the helpers' results, error texts and resulting permission bits are compared.
class HostFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/drovan-files-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST_F(HostFiles, ReadsARegularFileWholeAndRefusesEverythingElse) {
  // The explicit length 5 keeps the zero byte and what follows it; without it the string would end
  // after `a`.
  std::string bytes(std::string("a\0b\r\n", 5));
  std::ofstream(dir_ + "/ok", std::ios::binary) << bytes;
  // 1001 bytes is one over the limit used below and 1000 is exactly on it, so the pair pins the
  // bound as inclusive.
  std::ofstream(dir_ + "/big", std::ios::binary) << std::string(1001, 'x');
  std::ofstream(dir_ + "/edge", std::ios::binary) << std::string(1000, 'x');
  ASSERT_EQ(::mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
  fs::create_directory(dir_ + "/dir");

  std::string got, error;
  ASSERT_TRUE(host::read_small_file(dir_ + "/ok", 1000, got, error)) << error;
  EXPECT_EQ(got, bytes);
  ASSERT_TRUE(host::read_small_file(dir_ + "/edge", 1000, got, error)) << error;
  EXPECT_EQ(got.size(), 1000u);

  struct Case {
    std::string path;
    const char* reason;
  } cases[] = {
      {dir_ + "/big", "more than 1000"},
      {dir_ + "/fifo", "not a regular file"},  // and no wait for a writer
      {dir_ + "/dir", "not a regular file"},
      {"/dev/null", "not a regular file"},
      {dir_ + "/missing", "cannot open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    got = "unchanged";
    EXPECT_FALSE(host::read_small_file(c.path, 1000, got, error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    // The message must name the path as well as the reason.
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
  }
}

TEST_F(HostFiles, ReplacingMakesANewFileWithTheUmaskAndKeepsAnOldOnesMode) {
  std::string error;
  // A new file asks for 0666, and 0666 without the bits of 027 is 0640. The umask belongs to the
  // whole process, so it is put back straight after the call.
  mode_t old_mask = ::umask(027);
  ASSERT_TRUE(host::replace_file(dir_ + "/new", "abc", error)) << error;
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ + "/new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // 0600 differs from the 0640 the file was created with, so finding it again after the second
  // call shows the mode was carried over.
  ASSERT_EQ(::chmod((dir_ + "/new").c_str(), 0600), 0);
  ASSERT_TRUE(host::replace_file(dir_ + "/new", "defg", error)) << error;
  ASSERT_EQ(::stat((dir_ + "/new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 4);

  EXPECT_FALSE(host::replace_file(dir_ + "/no/such/dir/file", "x", error));
  EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
  fs::create_directory(dir_ + "/dir");
  // An existing directory as the target must give a failure and still be a directory afterwards.
  EXPECT_FALSE(host::replace_file(dir_ + "/dir", "x", error));
  EXPECT_TRUE(fs::is_directory(dir_ + "/dir"));
}

}  // namespace
