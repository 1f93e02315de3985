// Sharing modes between opens of one file, decided as DOS SHARE decides them.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dos_test_dir.h"
#include "support/wait.h"

namespace {

using dos_test::ScratchDir;
namespace dos = pc::dos;

// Each is combined with one sharing mode to make the mode byte of an open. They must be constants:
// the combined value is an int, and braces accept it for a one-byte field only when its value is
// known while compiling.
constexpr std::uint8_t rd = dos::access_read, wr = dos::access_write,
                       rd_wr = dos::access_read_write;

// One pair of opens, in order; swapping first and second is a different case. The text in what
// also becomes the test's name.
struct ShareCase {
  const char* what;
  std::uint8_t first, second;
  int expected;  // result of the second open while the first is held
};

class DosShare : public ::testing::TestWithParam<ShareCase> {
 protected:
  void SetUp() override { dir.write("TDLDOOR.DA1", std::string(1704, 'a')); }
  ScratchDir dir;
};

// Opens the file twice with the first handle still held, then closes the first and tries the
// second mode again alone. That last open must succeed in every case, which shows that a refusal
// came from the holder and not from the mode itself.
TEST_P(DosShare, SecondOpenWhileFirstIsHeld) {
  const ShareCase& c = GetParam();
  int first, second;
  ASSERT_EQ(dos::open_handle("C:\\TDLDOOR.DA1", c.first, first), dos::ok);
  EXPECT_EQ(dos::open_handle("C:\\TDLDOOR.DA1", c.second, second), c.expected);
  if (c.expected == dos::ok) dos::close_handle(second);
  dos::close_handle(first);
  // Closing the first open frees its locks: the second always gets in afterwards.
  ASSERT_EQ(dos::open_handle("C:\\TDLDOOR.DA1", c.second, second), dos::ok);
  dos::close_handle(second);
}

// The check runs both ways: the second open is refused if the holder's sharing mode denies its
// access, or if its own sharing mode denies the access the holder already has. A holder with write
// and deny-none forbids nothing, yet a reader asking for deny-write is refused because the holder
// can write.
INSTANTIATE_TEST_SUITE_P(
    Modes, DosShare,
    ::testing::Values(ShareCase{"deny-write holder refuses a writer", rd_wr | dos::share_deny_write,
                                rd_wr | dos::share_deny_none, dos::access_denied},
                      ShareCase{"deny-write holder admits a reader", rd_wr | dos::share_deny_write,
                                rd | dos::share_deny_none, dos::ok},
                      ShareCase{"two deny-write readers", rd | dos::share_deny_write,
                                rd | dos::share_deny_write, dos::ok},
                      ShareCase{"a writer refuses a later deny-write", wr | dos::share_deny_none,
                                rd | dos::share_deny_write, dos::access_denied},
                      ShareCase{"deny-none with deny-none", rd_wr | dos::share_deny_none,
                                rd_wr | dos::share_deny_none, dos::ok},
                      ShareCase{"deny-all refuses a reader", rd_wr | dos::share_deny_all,
                                rd | dos::share_deny_none, dos::access_denied},
                      ShareCase{"deny-all refuses even a deny-none writer",
                                rd | dos::share_deny_all, wr | dos::share_deny_none,
                                dos::access_denied},
                      ShareCase{"deny-all after a reader is refused", rd | dos::share_deny_none,
                                rd_wr | dos::share_deny_all, dos::access_denied},
                      ShareCase{"deny-read refuses a reader", wr | dos::share_deny_read,
                                rd | dos::share_deny_none, dos::access_denied},
                      ShareCase{"deny-read admits a writer", wr | dos::share_deny_read,
                                wr | dos::share_deny_none, dos::ok},
                      ShareCase{"compatibility mode is deny-none", rd_wr | dos::share_compat,
                                rd_wr | dos::share_compat, dos::ok},
                      ShareCase{"compatibility writer refuses deny-write",
                                rd_wr | dos::share_compat, rd | dos::share_deny_write,
                                dos::access_denied}),
    [](const auto& info) {
      // A test name may hold only letters, digits and underscores, so "two deny-write readers"
      // becomes two_deny_write_readers. Names must stay unique after this, so two descriptions may
      // not differ in punctuation alone.
      std::string n = info.param.what;
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// Creating a file normally empties it, so the sharing check has to come before the truncation;
// done the other way round, the call would be refused with the data already gone.
TEST(DosShareCreate, CreateOverADeniedFileKeepsItsData) {
  ScratchDir dir;
  dir.write("BBS.DAT", "precious");
  int holder, h;
  ASSERT_EQ(dos::open_handle("C:\\BBS.DAT", rd | dos::share_deny_write, holder), dos::ok);
  EXPECT_EQ(dos::create_handle("C:\\BBS.DAT", 0, h), dos::access_denied);
  EXPECT_EQ(dir.read("BBS.DAT"), "precious");
  dos::close_handle(holder);
}

// Two nodes are two processes: a child holds the file deny-all, the parent is refused until
// the child has gone, and a child that dies without closing frees the file as well.
TEST(DosShareProcesses, AnotherNodeHoldsTheFile) {
  ScratchDir dir;
  dir.write("TDLDOOR.DA1", std::string(1704, 'a'));
  // Two one-way pipes set the order: over ready the child tells the parent how its open went, and
  // over release the parent tells the child to end. They must exist before the fork so that both
  // processes share them.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit alone, so its copy of ScratchDir is not destroyed and the
  // folder stays for the parent.
  if (child == 0) {
    int h;
    char c =
        dos::open_handle("C:\\TDLDOOR.DA1", rd_wr | dos::share_deny_all, h) == dos::ok ? 'y' : 'n';
    if (::write(ready[1], &c, 1) != 1) ::_exit(2);
    if (::read(release[0], &c, 1) < 0) ::_exit(2);
    ::_exit(0);  // ends without closing the handle
  }
  char c = 0;
  // Waiting for the child's byte makes sure the file is already held before the parent tries it.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  int h;
  EXPECT_EQ(dos::open_handle("C:\\TDLDOOR.DA1", rd | dos::share_deny_none, h), dos::access_denied);
  EXPECT_EQ(dos::open_handle("C:\\TDLDOOR.DA1", rd_wr | dos::share_compat, h), dos::access_denied);
  ASSERT_EQ(::write(release[1], "x", 1), 1);
  // The child must be gone before the next open, since its end is what frees the file. Exit code 0
  // also shows that neither of its pipe calls failed, as those give 2.
  EXPECT_EQ(timed::wait_exit(child, timed::process_end_budget), 0);
  // Deny-all with read and write access would be refused by any other open still in force, so this
  // is the strictest test that nothing is left.
  EXPECT_EQ(dos::open_handle("C:\\TDLDOOR.DA1", rd_wr | dos::share_deny_all, h), dos::ok);
  dos::close_handle(h);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

}  // namespace
