// bin/kelreq for a telnet caller, as a new user meets it: the line is `telnet,charset=auto`
// on an inherited socket, and the caller is a telnet client in front of either a plain UTF-8
// terminal or a CP437 BBS terminal (libvterm, answering the door's cursor question). Both see
// the same desk; a client whose window is smaller than 80x25 is told so first.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sample_desk.h"
#include "support/caller_terminal.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
using Terminal = session::CallerTerminal::Charset;

// A file that can't be opened reads as an empty string, so a missing stdout.txt only leaves the
// failure message blank.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The client side of telnet: agrees to binary, SGA and the door's echo, answers DO NAWS
// with its window size, and carries the terminal's bytes with IAC doubled.
class TelnetClient {
 public:
  TelnetClient(int fd, session::CallerTerminal& terminal, int columns, int rows)
      : fd_(fd), terminal_(terminal), columns_(columns), rows_(rows) {}

  // The parser's state lives in the object, so a telnet command split between two reads is picked
  // up where it stopped. States: 0 plain data, 1 after IAC (255), 2 waiting for the option byte, 3
  // inside a subnegotiation, 4 after an IAC within one.
  void from_door(std::string_view wire) {
    std::string data, answer;
    for (unsigned char c : wire) {
      switch (state_) {
        case 0:
          if (c == 255) {
            state_ = 1;
          } else {
            data += char(c);
          }
          break;
        case 1:
          // IAC IAC stands for one data byte 255, the reverse of what escaped() does on the way
          // out.
          if (c == 255) {
            data += char(255);
            state_ = 0;
          } else if (c >= 251 && c <= 254) {
            command_ = c;
            state_ = 2;
          } else {
            // SB (250) opens a subnegotiation, whose content is skipped; other two-byte commands
            // are dropped without an answer.
            state_ = c == 250 ? 3 : 0;
          }
          break;
        case 2:
          // The reply is WILL NAWS, then the size as two 16-bit numbers, high byte first: 70x20
          // goes out as 0, 70, 0, 20 between IAC SB NAWS and IAC SE. A size byte of 255 must be
          // doubled, or it would read as the start of a command.
          if (command_ == 253 && c == 31) {  // DO NAWS
            answer += "\xff\xfb\x1f\xff\xfa\x1f";
            for (int v : {columns_ >> 8, columns_ & 255, rows_ >> 8, rows_ & 255}) {
              answer += char(v);
              if (v == 255) answer += char(255);
            }
            answer += "\xff\xf0";
          } else if (command_ == 253) {
            // WILL or DO answers whatever option is named; WONT (252) and DONT (254) get no reply.
            answer += std::string("\xff\xfb") + char(c);  // WILL
          } else if (command_ == 251) {
            answer += std::string("\xff\xfd") + char(c);  // DO
          }
          state_ = 0;
          break;
        case 3:
          if (c == 255) state_ = 4;
          break;
        default:
          // Only SE (240) after an IAC ends the subnegotiation; a doubled 255 inside it goes back
          // to skipping.
          state_ = c == 240 ? 0 : 3;
          break;
      }
    }
    // The terminal is fed before its answers are taken, so a cursor question in this chunk is
    // answered at once. Those answers are data and get escaped; the negotiation replies already in
    // the string are commands and must not be.
    terminal_.feed(data);
    answer += escaped(terminal_.take_answers());
    send(answer);
  }
  void type(const std::string& keys) { send(escaped(keys)); }

 private:
  static std::string escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
      out += c;
      if (c == '\xff') out += c;
    }
    return out;
  }
  void send(const std::string& s) {
    if (s.empty()) return;
    ASSERT_EQ(::write(fd_, s.data(), s.size()), ssize_t(s.size()));
  }
  int fd_;
  // Held by reference: the terminal has to outlive the client.
  session::CallerTerminal& terminal_;
  int columns_, rows_;
  int state_ = 0;
  unsigned char command_ = 0;
};

class KelreqTelnetCaller : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = DROVAN_BIN_DIR;
    if (!fs::exists(bin_ + "/kelreq") || !fs::exists(bin_ + "/dropfile"))
      GTEST_SKIP() << "kelreq or dropfile not built";
    dir_ = fs::temp_directory_path() / ("drovan_telnet_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "desk");
    e2e::lay_out_sample_desk(dir_, dir_ / "desk");
    run_ok(bin_ + "/dropfile new door " + (dir_ / "TDLDOOR.DA1").string() +
           " 'user_name=Net Caller' security_level=50 page_length=25 time_left=45 ansi=1"
           " local=0 com_port=1 node=1 language=1");
    run_ok(bin_ + "/dropfile new config " + (dir_ / "TIDAL.CF1").string() +
           " 'board_name=E2E Board'");
  }
  void TearDown() override {
    // Must stay above zero: kill() with -1 would signal every process the user may signal.
    if (child_ > 0) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
    if (socket_ >= 0) ::close(socket_);
    // Empty when SetUp skipped before choosing a directory, as TearDown runs even then.
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  static void run_ok(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  void start_door() {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    socket_ = sv[1];
    child_ = ::fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      ::dup2(sv[0], 3);
      int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(devnull, 0);
      // Drops the inherited copies of both socket ends; a copy of the test's end left in the door
      // would keep the door from seeing the line close.
      for (int fd = 4; fd < 256; ++fd) ::close(fd);
      ::setenv("DROVAN_COM1", "fd:3,telnet,charset=auto", 1);
      ::setenv("DROVAN_CONSOLE", "none", 1);
      ::setenv("TIDALBBS", (dir_.string() + "/").c_str(), 1);
      std::string out = (dir_ / "stdout.txt").string();
      int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      const std::string path = bin_ + "/kelreq";
      char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("-N1"), nullptr};
      ::execv(path.c_str(), argv);
      ::_exit(127);
    }
    ::close(sv[0]);
  }

  // What the caller sees once the door has drawn the desk.
  std::string desk_seen_by(Terminal charset, int columns, int rows) {
    start_door();
    session::CallerTerminal terminal(25, 80, charset);
    TelnetClient client(socket_, terminal, columns, rows);
    // Negotiation is answered only while a wait pumps the socket through this sink.
    timed::Sink feed = [&](std::string_view b) { client.from_door(b); };
    // Only the announced window shrinks; the emulated screen stays 80x25, so the full desk can
    // still be found on it afterwards.
    if (columns < 80 || rows < 25) {
      const std::string notice = "The desk needs 80x25, your screen is " + std::to_string(columns) +
                                 "x" + std::to_string(rows) + ". Press a key.";
      EXPECT_TRUE(timed::read_until(socket_, timed::screen_budget, feed, [&] {
        return terminal.contains(notice);
      })) << terminal.text();
      client.type(" ");
    }
    EXPECT_TRUE(timed::read_until(socket_, timed::screen_budget, feed, [&] {
      return terminal.contains("Quit to BBS") && terminal.contains("Net Caller");
    })) << terminal.text();
    // Both texts can be there before drawing is over, and the screens are compared whole, so the
    // output has to settle first.
    timed::read_until_quiet(socket_, std::chrono::milliseconds(500), timed::screen_budget, feed);
    // Copied before the ESC, which makes the door change the screen.
    std::string seen = terminal.text();
    client.type("\x1b");
    int code = timed::wait_exit(child_, timed::process_end_budget, socket_, feed);
    // An ended child is forgotten, so that TearDown doesn't signal its old process number.
    if (code >= 0) child_ = -1;
    EXPECT_EQ(code, 0) << read_file(dir_ / "stdout.txt");
    ::close(socket_);
    // Lets one test call this twice, and keeps TearDown from closing the number again.
    socket_ = -1;
    return seen;
  }

  std::string bin_;
  fs::path dir_;
  int socket_ = -1;
  pid_t child_ = -1;
};

TEST_F(KelreqTelnetCaller, AUtf8TerminalSeesTheDeskAsABbsTerminalDoes) {
  const std::string cp437 = desk_seen_by(Terminal::cp437, 80, 25);
  const std::string utf8 = desk_seen_by(Terminal::utf8, 80, 25);
  // Without this check, two screens both lacking line characters would pass as equal. C4 is
  // CP437's horizontal line, and the UTF-8 terminal's text must hold the same byte.
  EXPECT_NE(cp437.find("\xC4"), std::string::npos) << "the desk has box lines";
  EXPECT_EQ(utf8, cp437);
}

TEST_F(KelreqTelnetCaller, ANarrowWindowIsToldWhatTheDeskNeedsAndTheDeskGoesOn) {
  const std::string seen = desk_seen_by(Terminal::utf8, 70, 20);
  EXPECT_NE(seen.find("Quit to BBS"), std::string::npos);
}

}  // namespace
