// Record files (whole records) and the handle services under them.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dos_test_dir.h"
#include "support/wait.h"

namespace {

using dos_test::ScratchDir;
namespace dos = pc::dos;

using Record = std::array<char, 8>;

TEST(DosRecordFile, WholeRecordsSeekAndSize) {
  ScratchDir dir;
  dos::File f;
  f.assign("C:\\CONFER.CFG");
  ASSERT_EQ(f.rewrite(8), dos::ok);
  Record recs[3] = {{'a'}, {'b'}, {'c'}};
  ASSERT_EQ(f.write(recs, 3), dos::ok);
  ASSERT_EQ(f.close(), dos::ok);

  dos::set_file_mode(dos::access_read_write | dos::share_deny_write);
  ASSERT_EQ(f.reset(8), dos::ok);
  std::uint32_t n = 0;
  ASSERT_EQ(f.size(n), dos::ok);
  EXPECT_EQ(n, 3u);
  ASSERT_EQ(f.seek(2), dos::ok);
  Record r{};
  ASSERT_EQ(f.read(&r, 1), dos::ok);
  EXPECT_EQ(r[0], 'c');
  ASSERT_EQ(f.position(n), dos::ok);
  EXPECT_EQ(n, 3u);
  // Past the end: an error without a count, a count of 0 with one.
  EXPECT_EQ(f.read(&r, 1), dos::read_past_eof);
  std::uint16_t done = 99;
  EXPECT_EQ(f.read(&r, 1, &done), dos::ok);
  EXPECT_EQ(done, 0u);
  // Rewriting a record in place leaves the others byte for byte.
  ASSERT_EQ(f.seek(1), dos::ok);
  Record z{'z'};
  ASSERT_EQ(f.write(&z, 1), dos::ok);
  ASSERT_EQ(f.close(), dos::ok);
  EXPECT_EQ(dir.read("CONFER.CFG"),
            std::string("a\0\0\0\0\0\0\0z\0\0\0\0\0\0\0c\0\0\0\0\0\0\0", 24));
}

TEST(DosRecordFile, ShortFileGivesOnlyWholeRecords) {
  ScratchDir dir;
  dir.write("TIDAL.CF1", std::string(20, 'q'));  // two whole records of 8 and a piece
  dos::File f;
  f.assign("C:\\TIDAL.CF1");
  ASSERT_EQ(f.reset(8), dos::ok);
  Record recs[3];
  std::uint16_t done = 0;
  ASSERT_EQ(f.read(recs, 3, &done), dos::ok);
  EXPECT_EQ(done, 2u);
  std::uint32_t pos = 0;
  ASSERT_EQ(f.position(pos), dos::ok);
  EXPECT_EQ(pos, 2u);
  ASSERT_EQ(f.seek(0), dos::ok);
  EXPECT_EQ(f.read(recs, 3), dos::read_past_eof);
  f.close();
  EXPECT_EQ(f.read(recs, 1), dos::file_not_open);
}

TEST(DosRecordFile, MissingFileAndFileMode) {
  ScratchDir dir;
  dos::File f;
  f.assign("C:\\TDLDOOR.DA1");
  EXPECT_EQ(f.reset(1704), dos::file_not_found);
  dir.write("TDLDOOR.DA1", std::string(1704, 0));
  dos::set_file_mode(dos::access_read_write | dos::share_deny_all);
  ASSERT_EQ(f.reset(1704), dos::ok);
  dos::File other;
  other.assign("C:\\tdldoor.da1");
  dos::set_file_mode(dos::access_read | dos::share_deny_none);
  EXPECT_EQ(other.reset(1704), dos::access_denied);
}

TEST(DosHandles, ZeroByteWriteSetsTheEndAndFileTime) {
  ScratchDir dir;
  dir.write("X.DAT", "0123456789");
  int h;
  ASSERT_EQ(dos::open_handle("C:\\X.DAT", dos::access_read_write, h), dos::ok);
  std::uint32_t pos, done;
  ASSERT_EQ(dos::seek_handle(h, 4, 0, pos), dos::ok);
  ASSERT_EQ(dos::write_handle(h, "", 0, done), dos::ok);
  std::uint32_t packed = 0;
  ASSERT_EQ(dos::get_file_time(h, packed), dos::ok);
  EXPECT_GE(dos::unpack_time(packed).year, 2020);
  ASSERT_EQ(dos::close_handle(h), dos::ok);
  EXPECT_EQ(dos::close_handle(h), dos::invalid_handle);
  EXPECT_EQ(dir.read("X.DAT"), "0123");

  ASSERT_EQ(dos::open_handle("C:\\X.DAT", dos::access_read, h), dos::ok);
  EXPECT_EQ(dos::write_handle(h, "x", 1, done), dos::access_denied);
  dos::close_handle(h);
}

TEST(DosHandles, CreateNewNeverTruncates) {
  ScratchDir dir;
  dir.write("KEL_REQ.REQ", "a request another node wrote");
  int h;
  EXPECT_EQ(dos::create_new_handle("C:\\kel_req.req", 0, h), dos::file_exists_error);
  EXPECT_EQ(dir.read("KEL_REQ.REQ"), "a request another node wrote");
  ASSERT_EQ(dos::create_new_handle("C:\\NEW.REQ", 0, h), dos::ok);
  std::uint32_t done;
  ASSERT_EQ(dos::write_handle(h, "x", 1, done), dos::ok);
  dos::close_handle(h);
  EXPECT_EQ(dir.read("NEW.REQ"), "x");
  EXPECT_EQ(dos::create_new_handle("C:\\NODIR\\NEW.REQ", 0, h), dos::path_not_found);
}

// Read access to something that is not a file: a FIFO (here with its other end held open, so
// that even a blocking open would return), a device, a socket. It counts as missing; a folder
// stays "access denied" and NUL stays the null device.
TEST(DosHandles, ReadingWhatIsNotAFileFindsNothing) {
  ScratchDir dir;
  dir.write("FILE.TXT", "text\r\n");
  dir.mkdir("FOLDER");
  ASSERT_EQ(::mkfifo(dir.at("PIPE").c_str(), 0600), 0);
  const int other_end = ::open(dir.at("PIPE").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(other_end, 0);
  const int socket_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = dir.at("SOCKET");
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  struct Case {
    std::string name;
    bool exists;
    int open_result;  // for reading, and for reading and writing
  };
  const Case cases[] = {
      {"C:\\FILE.TXT", true, dos::ok},
      {"C:\\pipe", false, dos::file_not_found},
      {"C:\\SOCKET", false, dos::file_not_found},
      {"/dev/zero", false, dos::file_not_found},
      {"C:\\FOLDER", true, dos::access_denied},
      {"C:\\NUL", true, dos::ok},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dos::exists(c.name), c.exists) << c.name;
    for (std::uint8_t access : {dos::access_read, dos::access_read_write}) {
      int h = -1;
      EXPECT_EQ(dos::open_handle(c.name, access | dos::share_deny_none, h), c.open_result)
          << c.name << ", access " << int{access};
      if (h >= 0) dos::close_handle(h);
    }
    dos::TextFile text;
    text.assign(c.name);
    EXPECT_EQ(text.reset(), c.open_result) << c.name;
  }
  ::close(socket_fd);
  ::close(other_end);
}

// Ends this (child) process with SIGALRM once the screen budget is spent: a program held where
// it must not wait shows up as a failure instead of a test that never ends.
void arm_watchdog() {
  ::alarm(static_cast<unsigned>(
      std::chrono::duration_cast<std::chrono::seconds>(timed::screen_budget).count()));
}

// With nobody at the other end a blocking open of a FIFO would never return; the open gives up
// at once (the watchdog ends the child if it does not).
TEST(DosHandlesDeathTest, AFifoWithoutAWriterDoesNotHoldTheOpen) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo(dir.at("LANGUAGE.001").c_str(), 0600), 0);
  EXPECT_EXIT(
      {
        arm_watchdog();
        dos::TextFile text;
        text.assign("C:\\LANGUAGE.001");
        std::_Exit(text.reset() == dos::file_not_found ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Tries every way of opening for writing where a FIFO with nobody reading it, a socket, a
// device and NUL stand; the number of results that were not as expected (each told on stderr).
int open_everything_for_writing(const ScratchDir& dir) {
  struct Case {
    std::string name;
    int result;  // of every way of opening for writing
  };
  const Case cases[] = {
      {"C:\\requests.log", dos::access_denied},
      {"C:\\SOCKET", dos::access_denied},
      {"/dev/zero", dos::access_denied},
      {"C:\\NUL", dos::ok},
  };
  int failures = 0;
  auto check = [&](const std::string& what, const Case& c, int got, int want) {
    if (got == want) return;
    std::fprintf(stderr, "%s of %s: %d, not %d\n", what.c_str(), c.name.c_str(), got, want);
    ++failures;
  };
  for (const Case& c : cases) {
    for (std::uint8_t share : {dos::share_compat, dos::share_deny_all, dos::share_deny_none}) {
      int h = -1;
      check("open for writing, sharing " + std::to_string(share), c,
            dos::open_handle(c.name, dos::access_write | share, h), c.result);
      if (h >= 0) dos::close_handle(h);
    }
    int h = -1;
    check("create", c, dos::create_handle(c.name, 0, h), c.result);
    if (h >= 0) {
      std::uint32_t done = 0;
      check("write after create", c, dos::write_handle(h, "x", 1, done), dos::ok);
      dos::close_handle(h);
    }
    h = -1;
    check("create new", c, dos::create_new_handle(c.name, 0, h), dos::file_exists_error);
    if (h >= 0) dos::close_handle(h);
    dos::TextFile text;
    text.assign(c.name);
    check("text rewrite", c, text.rewrite(), c.result);
    if (text.is_open()) text.close();
    check("text append", c, text.append(), c.result);
    if (text.is_open()) {
      check("text write", c, text.write_line("line"), dos::ok);
      check("text close", c, text.close(), dos::ok);
    }
  }
  struct stat st {};
  if (::stat(dir.at("REQUESTS.LOG").c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
    std::fprintf(stderr, "the FIFO was replaced\n");
    ++failures;
  }
  return failures;
}

// Writing where a FIFO with nobody reading it stands (an output redirection, a log or request
// file named by the sysop): a blocking open for writing alone would never return, and a write
// into a FIFO opened otherwise would stop once its buffer is full. Every way of opening for
// writing is refused at once as denied, and the FIFO stays a FIFO. A socket and a device are
// refused too; NUL still takes what is written.
TEST(DosHandlesDeathTest, WritingWhereAFifoStandsIsDeniedWithoutWaiting) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo(dir.at("REQUESTS.LOG").c_str(), 0600), 0);
  const int socket_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = dir.at("SOCKET");
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EXIT(
      {
        arm_watchdog();
        std::_Exit(open_everything_for_writing(dir) == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  ::close(socket_fd);
}

TEST(DosTime, PackedDateAndTime) {
  const dos::DateTime dt{2026, 12, 23, 21, 7, 3};
  std::uint32_t packed = dos::pack_time(dt);
  EXPECT_EQ(packed, ((46u << 9 | 12u << 5 | 23u) << 16) | (21u << 11 | 7u << 5 | 1u));
  dos::DateTime back = dos::unpack_time(packed);
  EXPECT_EQ(back.year, 2026);
  EXPECT_EQ(back.day, 23);
  EXPECT_EQ(back.sec, 2);  // DOS keeps two-second steps
}

TEST(DosEnvironment, ExactNameAndRemoval) {
  dos::set_program_env("DROVAN_TEST_VAR", "C:\\BBS");
  EXPECT_EQ(dos::get_env("DROVAN_TEST_VAR"), "C:\\BBS");
  EXPECT_EQ(dos::get_env("drovan_test_var"), "");  // DOS names are stored upper-case
  bool listed = false;
  for (const auto& e : dos::environment()) listed |= e == "DROVAN_TEST_VAR=C:\\BBS";
  EXPECT_TRUE(listed);
  dos::set_program_env("DROVAN_TEST_VAR", "");
  EXPECT_EQ(dos::get_env("DROVAN_TEST_VAR"), "");
}

}  // namespace
