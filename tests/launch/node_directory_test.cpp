/*
 * Checks the private directory made for one run of a door: links to the door's files, a door
 * record and a configuration record of its own, and its removal. The fixture lays out a door
 * directory with sample files and an empty tmp beside it, and the tests hand both to
 * NodeDirectory::create with a drop file. remove() or the destructor takes the directory away; a
 * killed run leaves its own for remove_abandoned_node_directories, which has to spare those still
 * in use.
 */
#include "launch/node_directory.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "door/bbs_config_record.h"
#include "door/door_file_record.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so a missing file shows up as a failed
// comparison in the test.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class NodeDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID keeps test programs that run at once apart; remove_all clears what an earlier
    // process with the same ID left.
    root_ = fs::temp_directory_path() / ("drovan_nodedir_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "door" / "desk");
    fs::create_directories(root_ / "tmp");
    std::ofstream(root_ / "door" / "kel_req.cfg") << "cfg";
    std::ofstream(root_ / "door" / "BBS.DAT") << "bbs";
    // A node record of the door's directory is never taken for the caller's; the sysop's
    // own TIDAL.CFn is the base of the node's configuration.
    std::ofstream(root_ / "door" / "tdldoor.da3") << "stale";
    // A full-size record of zeros with one marker byte at offset 15000, by which a test can tell
    // that the sysop's bytes reached the node's copy.
    std::string config(kit::BbsConfigRecord::size, '\0');
    config[15000] = 'S';
    // The 3 in the name matches the digit the first test passes to create; with another digit this
    // file would not be the base.
    std::ofstream(root_ / "door" / "TIDAL.CF3", std::ios::binary) << config;
    drop_.real_name = drop_.alias = "Node Caller";
    // Node 113 has more than one digit, so the record must carry the whole number while the file
    // name uses just the digit given to create.
    drop_.node_number = 113;
    drop_.minutes_left = 20;
    drop_.security_level = 40;
    drop_.has_security_level = true;
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  host::DropFile drop_;
};

TEST_F(NodeDirectoryTest, HoldsTheRecordsAndLinksAndGoesAwayWhole) {
  launch::NodeDirectory node;
  std::string error;
  host::RecordOptions options;
  options.com_port = 1;
  options.local = false;
  ASSERT_TRUE(
      node.create((root_ / "tmp").string(), (root_ / "door").string(), drop_, options, 3, error))
      << error;
  const fs::path dir = node.path();
  EXPECT_EQ(dir.parent_path(), root_ / "tmp");
  EXPECT_LE(node.path().size() + 1 + 10, 79u) << "the kit keeps 79 characters of the path";

  const std::string record = read_file(node.door_file());
  // The size has to be right before the copy below, which writes as many bytes as the file holds
  // into the record's array.
  ASSERT_EQ(record.size(), kit::DoorFileRecord::size);
  kit::DoorFileRecord r;
  std::copy(record.begin(), record.end(), r.bytes);
  EXPECT_EQ(r.time_left(), 20);
  EXPECT_EQ(r.node(), 113);
  const std::string config = read_file(dir / "TIDAL.CF3");
  ASSERT_EQ(config.size(), kit::BbsConfigRecord::size);
  EXPECT_EQ(config[15000], 'S') << "the sysop's settings stay";
  // This one must be a real file: writing through a link would change the sysop's own
  // configuration.
  EXPECT_FALSE(fs::is_symlink(dir / "TIDAL.CF3"));
  EXPECT_TRUE(fs::is_symlink(dir / "kel_req.cfg"));
  EXPECT_TRUE(fs::is_symlink(dir / "desk"));
  EXPECT_EQ(read_file(dir / "BBS.DAT"), "bbs");
  EXPECT_FALSE(fs::exists(dir / "tdldoor.da3"));

  node.remove();
  EXPECT_FALSE(fs::exists(dir));
  // The links went, not what they point to.
  EXPECT_EQ(read_file(root_ / "door" / "kel_req.cfg"), "cfg");
  EXPECT_TRUE(fs::is_directory(root_ / "door" / "desk"));
}

TEST_F(NodeDirectoryTest, TwoRunsOfOneNodeDoNotShareADirectory) {
  // Both objects live until the end of the test, so the same node and digit have to give two
  // directories at the same time.
  launch::NodeDirectory a, b;
  std::string error;
  ASSERT_TRUE(a.create((root_ / "tmp").string(), (root_ / "door").string(), drop_, {}, 3, error));
  ASSERT_TRUE(b.create((root_ / "tmp").string(), (root_ / "door").string(), drop_, {}, 3, error));
  EXPECT_NE(a.path(), b.path());
}

TEST_F(NodeDirectoryTest, ALongTemporaryDirectoryFallsBackToTmp) {
  // Under /tmp this path is already too long for the 79 characters checked above: 5 for "/tmp/",
  // at least 16 for the root's name, a slash and 60 make 82.
  const fs::path deep = root_ / std::string(60, 'd');
  fs::create_directories(deep);
  launch::NodeDirectory node;
  std::string error;
  ASSERT_TRUE(node.create(deep.string(), (root_ / "door").string(), drop_, {}, 1, error)) << error;
  // The directory now lies outside root_, so TearDown does not reach it; the destructor of node
  // removes it.
  EXPECT_EQ(fs::path(node.path()).parent_path(), "/tmp");
}

TEST_F(NodeDirectoryTest, AKilledRunsDirectoryIsClearedByTheNext) {
  // A launcher that made its directory and was killed.
  pid_t dead = ::fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) {
    launch::NodeDirectory node;
    std::string error;
    node.create((root_ / "tmp").string(), (root_ / "door").string(), drop_, {}, 1, error);
    ::_exit(0);  // without the destructor: the directory stays
  }
  // Once it has been waited for, the child no longer exists even as a zombie, so its directory
  // belongs to no process.
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  launch::NodeDirectory running;
  std::string error;
  ASSERT_TRUE(
      running.create((root_ / "tmp").string(), (root_ / "door").string(), drop_, {}, 1, error));
  // One directory from the dead run and one from the running one: create by itself does not clear
  // the old one away.
  ASSERT_EQ(std::distance(fs::directory_iterator(root_ / "tmp"), fs::directory_iterator()), 2);

  launch::remove_abandoned_node_directories((root_ / "tmp").string());
  // Only the running one's stays, and the door's own files.
  ASSERT_EQ(std::distance(fs::directory_iterator(root_ / "tmp"), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::exists(running.path()));
  EXPECT_EQ(read_file(root_ / "door" / "kel_req.cfg"), "cfg");
}

TEST_F(NodeDirectoryTest, AMissingDoorDirectoryIsAnError) {
  launch::NodeDirectory node;
  std::string error;
  EXPECT_FALSE(
      node.create((root_ / "tmp").string(), (root_ / "nowhere").string(), drop_, {}, 1, error));
  EXPECT_NE(error.find("not a directory"), std::string::npos) << error;
  // A create that fails must leave no half-made directory behind.
  EXPECT_TRUE(fs::is_empty(root_ / "tmp"));
}

}  // namespace
