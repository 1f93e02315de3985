// Where the sysop's messages go when the caller's pty is standard error: the system log, the
// door's standard error through the relay a line at a time; and a log file that would hold
// the launcher (a FIFO nobody reads) is an error at once.
#include "launch/sysop_messages.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/wait.h"

namespace {

namespace fs = std::filesystem;

class SysopMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("drovan_messages_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    daemon_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (dir_ / "log.sock").string();
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(daemon_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::setenv("DROVAN_LOG_SOCKET", path.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("DROVAN_LOG_SOCKET");
    ::close(daemon_);
    fs::remove_all(dir_);
  }
  // The next message the log daemon gets ("" when none comes within the budget).
  std::string next_message() {
    const auto deadline = timed::Clock::now() + timed::screen_budget;
    struct pollfd p {
      daemon_, POLLIN, 0
    };
    if (::poll(&p, 1, timed::poll_ms(deadline, timed::screen_budget)) != 1) return "";
    char message[4096];
    const ssize_t n = ::recv(daemon_, message, sizeof message, 0);
    return n > 0 ? std::string(message, static_cast<std::size_t>(n)) : "";
  }
  fs::path dir_;
  int daemon_ = -1;
};

// The text after the header "<PRI>Mmm dd hh:mm:ss drovan-door[PID]: ".
std::string text_of(const std::string& message) {
  const std::size_t at = message.find("]: ");
  return at == std::string::npos ? "" : message.substr(at + 3);
}

TEST_F(SysopMessagesTest, TheCallersPtyAsStandardErrorSendsEverythingToTheSystemLog) {
  {
    launch::SysopMessages messages;
    messages.set_stderr_is_caller(true);
    messages.say("cannot open /bbs/node1/door32.sys");
    std::string m = next_message();
    // Facility user (8) with severity notice (5); tagged with the launcher's PID.
    EXPECT_EQ(m.rfind("<13>", 0), 0u) << m;
    EXPECT_NE(m.find(" drovan-door[" + std::to_string(::getpid()) + "]: "), std::string::npos) << m;
    EXPECT_EQ(text_of(m), "cannot open /bbs/node1/door32.sys");
    messages.log("node 1: the door ended with exit code 0");
    m = next_message();
    EXPECT_EQ(m.rfind("<14>", 0), 0u) << m;  // severity info
    EXPECT_EQ(text_of(m), "node 1: the door ended with exit code 0");

    // The door's standard error: line by line, CR LF or LF, after the door's name; a long
    // line in pieces.
    const int door_err = messages.door_stderr("/usr/games/kelreq");
    ASSERT_GE(door_err, 0);
    const std::string long_line(1500, 'x');
    const std::string written = "DROVAN_COM1: cannot open fd:9\r\nsecond\n" + long_line + "\nlast";
    ASSERT_EQ(::write(door_err, written.data(), written.size()), ssize_t(written.size()));
    EXPECT_EQ(text_of(next_message()), "kelreq: DROVAN_COM1: cannot open fd:9");
    EXPECT_EQ(text_of(next_message()), "kelreq: second");
    std::string pieces;
    while (pieces.size() < long_line.size()) {
      const std::string piece = text_of(next_message());
      ASSERT_EQ(piece.rfind("kelreq: ", 0), 0u) << piece;
      pieces += piece.substr(8);
    }
    EXPECT_EQ(pieces, long_line);
  }
  // The relay reads until every writer has gone, the launcher's copy too: what is left
  // without a line end still comes then.
  EXPECT_EQ(text_of(next_message()), "kelreq: last");
}

TEST_F(SysopMessagesTest, AFifoWithNobodyReadingIsNoLog) {
  const fs::path fifo = dir_ / "desk.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  launch::SysopMessages messages;
  std::string error;
  EXPECT_FALSE(messages.open_log(fifo.string(), error));
  EXPECT_NE(error.find("cannot open the log " + fifo.string()), std::string::npos) << error;
  // With a reader it is a log like any other.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(messages.open_log(fifo.string(), error)) << error;
  messages.say("hello");
  char got[64] = {};
  EXPECT_TRUE(timed::wait_until(timed::screen_budget, [&] { return ::read(reader, got, 63) > 0; }));
  EXPECT_STREQ(got, "drovan-door: hello\n");
  ::close(reader);
}

}  // namespace
