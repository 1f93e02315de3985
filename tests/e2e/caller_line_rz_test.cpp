// ZMODEM on the lines of today's callers, received by rz: a UTF-8 line lets the transfer's
// bytes through untranslated, and a telnet client that refuses binary mode still gets a file
// full of CR NUL byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.h"

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Runs argv in dir with `fd` as standard input and output (and as descriptor 3), the line
// setting in DROVAN_COM1 (none: unset), standard error into err_file.
pid_t spawn(const std::vector<std::string>& args, int fd, const fs::path& dir,
            const fs::path& err_file, const std::string& line = "") {
  // The child ends only through execvp or _exit, so it doesn't run the test program's own exit
  // handlers. Code 126 stands for a failed chdir and 127 for a failed exec, as in a shell.
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    // rz talks over 0 and 1 and zsend is told fd:3, so one function can start either of them.
    dup2(fd, 0);
    dup2(fd, 1);
    dup2(fd, 3);
    int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err >= 0) dup2(err, 2);
    // The child has inherited both ends of the test's socket pairs. A copy left open here would
    // keep the other side from seeing end of file when this process's peer ends.
    for (int i = 4; i < 1024; ++i) close(i);
    if (line.empty()) {
      unsetenv("DROVAN_COM1");
    } else {
      setenv("DROVAN_COM1", line.c_str(), 1);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// A -1 from the first wait is answered with SIGKILL and a second wait, so a stuck process doesn't
// outlive the test. The -1 is still returned and fails the caller's comparison with 0.
int finish(pid_t pid) {
  int code = timed::wait_exit(pid, timed::process_end_budget);
  if (code == -1) {
    kill(pid, SIGKILL);
    timed::wait_exit(pid, timed::process_end_budget);
  }
  return code;
}

// A telnet client that refuses binary mode (and every other option), between the door's
// socket and rz: IAC doubled, and in text mode a CR travels as CR NUL (CR LF as it is).
class TextModeTelnetClient {
 public:
  // The thread starts in the body because stop_, state_ and the CR flags are declared after
  // thread_ and would not be initialised yet if it started in the initialiser list.
  TextModeTelnetClient(int door, int rz) : door_(door), rz_(rz) {
    thread_ = std::thread([this] { run(); });
  }
  // The 50 ms poll timeout lets an idle run() notice stop_ soon. The two descriptors stay open
  // here; the test closes them after the join.
  ~TextModeTelnetClient() {
    stop_ = true;
    thread_.join();
  }
  bool refused_binary() const { return refused_binary_; }

 private:
  void run() {
    const auto deadline = timed::Clock::now() + timed::process_end_budget;
    bool door_open = true, rz_open = true;
    while (!stop_ && (door_open || rz_open) && timed::Clock::now() < deadline) {
      // poll skips an entry with descriptor -1, so a side that has ended no longer wakes the loop
      // while the other one still drains.
      struct pollfd p[2] = {{door_open ? door_ : -1, POLLIN, 0}, {rz_open ? rz_ : -1, POLLIN, 0}};
      if (poll(p, 2, 50) <= 0) continue;
      std::uint8_t buf[4096];
      if (p[0].revents) {
        ssize_t n = read(door_, buf, sizeof buf);
        if (n <= 0) {
          door_open = false;
          // Only the writing half is shut: rz sees end of file, yet what it still has to say can
          // travel to the door.
          shutdown(rz_, SHUT_WR);
        } else {
          from_door(buf, std::size_t(n));
        }
      }
      if (p[1].revents) {
        ssize_t n = read(rz_, buf, sizeof buf);
        if (n <= 0) {
          rz_open = false;
          shutdown(door_, SHUT_WR);
        } else {
          std::string wire;
          for (ssize_t i = 0; i < n; ++i) {
            // The byte after a CR decides: CR A goes out as CR NUL A, while CR LF stays as it is.
            // cr_sent_ outlives the read, so a CR at the end of a buffer is handled the same way.
            if (cr_sent_ && buf[i] != '\n') wire += '\0';
            cr_sent_ = buf[i] == '\r';
            wire += char(buf[i]);
            if (buf[i] == 255) wire += char(255);
          }
          write_all(door_, wire);
        }
      }
    }
  }
  // Telnet parser whose state_ carries over between reads: 0 is data, 1 follows an IAC, 2 awaits
  // the option byte, 3 is inside a subnegotiation and 4 follows an IAC in there.
  void from_door(const std::uint8_t* b, std::size_t n) {
    std::string data, answer;
    for (std::size_t i = 0; i < n; ++i) {
      std::uint8_t c = b[i];
      switch (state_) {
        case 0:
          if (c == 255) {
            state_ = 1;
          } else if (after_cr_ && c == 0) {
            // The CR went into data when it arrived, so only its NUL is dropped. CR NUL NUL on the
            // wire becomes CR NUL, because the flag is cleared after the first NUL.
            after_cr_ = false;  // CR NUL is a CR
          } else {
            data += char(c);
            after_cr_ = c == '\r';
          }
          break;
        case 1:
          if (c == 255) {
            data += char(255);
            after_cr_ = false;
            state_ = 0;
          } else if (c >= 251 && c <= 254) {
            command_ = c;
            state_ = 2;
          } else if (c == 250) {
            state_ = 3;
          } else {
            state_ = 0;
          }
          break;
        case 2:
          // WILL -> DONT, DO -> WONT; DONT and WONT need no answer.
          if (command_ == 251) answer += std::string("\xff\xfe") + char(c);
          if (command_ == 253) answer += std::string("\xff\xfc") + char(c);
          // Option 0 is binary transmission: 255 253 0 from the door is answered with 255 252 0
          // and recorded as a refusal.
          if (c == 0 && (command_ == 251 || command_ == 253)) refused_binary_ = true;
          state_ = 0;
          break;
        case 3:
          if (c == 255) state_ = 4;
          break;
        default:
          // Only IAC SE (255 240) closes a subnegotiation; a doubled 255 inside it goes back to
          // state 3.
          state_ = c == 240 ? 0 : 3;
          break;
      }
    }
    if (!answer.empty()) write_all(door_, answer);
    if (!data.empty()) write_all(rz_, data);
  }
  static void write_all(int fd, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
      ssize_t w = write(fd, s.data() + done, s.size() - done);
      if (w <= 0) {
        if (w < 0 && errno == EINTR) continue;
        return;
      }
      done += std::size_t(w);
    }
  }

  int door_, rz_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  // Set by the client's thread and read by the test's, hence atomic.
  std::atomic<bool> refused_binary_{false};
  int state_ = 0;
  std::uint8_t command_ = 0;
  bool after_cr_ = false, cr_sent_ = false;
};

class CallerLineRz : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v rz >/dev/null 2>&1") != 0) GTEST_SKIP() << "rz is not installed";
    root_ = fs::temp_directory_path() / ("caller_line_rz_" + std::to_string(getpid()));
    fs::create_directories(root_ / "out");
    fs::create_directories(root_ / "in");
  }
  void TearDown() override {
    // The error_code form doesn't throw. TearDown also runs after a skip in SetUp, when root_ is
    // still empty.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path root_;
  const std::string zsend_ = std::string(DROVAN_BIN_DIR) + "/zsend";
};

TEST_F(CallerLineRz, AUtf8LineCarriesTheTransferUntranslated) {
  std::mt19937 gen(11);
  std::string file(200000, '\0');
  for (char& c : file) c = static_cast<char>(gen());
  std::ofstream(root_ / "out" / "random.bin", std::ios::binary) << file;
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  pid_t rz = spawn({"rz"}, sv[1], root_ / "in", root_ / "rz.err");
  pid_t zs = spawn({zsend_, (root_ / "out" / "random.bin").string()}, sv[0], root_ / "in",
                   root_ / "zsend.err", "fd:3,utf8");
  // The parent must drop its copies, or neither program would see end of file when the other one
  // ends.
  close(sv[0]);
  close(sv[1]);
  EXPECT_EQ(finish(zs), 0) << read_text(root_ / "zsend.err");
  EXPECT_EQ(finish(rz), 0) << read_text(root_ / "rz.err");
  EXPECT_TRUE(read_text(root_ / "in" / "random.bin") == file) << "arrived byte for byte";
}

TEST_F(CallerLineRz, ATelnetClientWithoutBinaryModeGetsCrNulByteForByte) {
  std::string file;
  std::mt19937 gen(5);
  // The explicit length keeps the NUL, which would otherwise end the literal after the CR.
  for (int i = 0; i < 40000; ++i) file += std::string("\r\0", 2);
  const std::string pieces[] = {"\r\n", "\r", std::string(1, '\0'), "\xff", "text"};
  for (int i = 0; i < 20000; ++i) file += pieces[gen() % 5];
  std::ofstream(root_ / "out" / "crnul.bin", std::ios::binary) << file;
  int door[2], rz_side[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, door), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, rz_side), 0);
  pid_t rz = spawn({"rz"}, rz_side[1], root_ / "in", root_ / "rz.err");
  pid_t zs = spawn({zsend_, (root_ / "out" / "crnul.bin").string()}, door[0], root_ / "in",
                   root_ / "zsend.err", "fd:3,telnet");
  close(door[0]);
  close(rz_side[1]);
  {
    // The inner block makes the destructor join the thread before the descriptors it reads are
    // closed below.
    TextModeTelnetClient client(door[1], rz_side[0]);
    EXPECT_EQ(finish(zs), 0) << read_text(root_ / "zsend.err");
    EXPECT_EQ(finish(rz), 0) << read_text(root_ / "rz.err");
    EXPECT_TRUE(client.refused_binary());
  }
  close(door[1]);
  close(rz_side[0]);
  EXPECT_TRUE(read_text(root_ / "in" / "crnul.bin") == file) << "arrived byte for byte";
}

}  // namespace
