// The caller's line handed over by the BBS stays the door's: programs the door starts (the
// sysop's shell) do not inherit its descriptor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "pc/lines.h"

TEST(InheritedLine, IsClosedForChildPrograms) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_EQ(::fcntl(pair[0], F_GETFD) & FD_CLOEXEC, 0);
  std::string error;
  auto line = pc::open_line("fd:" + std::to_string(pair[0]), error);
  ASSERT_TRUE(line) << error;
  EXPECT_NE(::fcntl(pair[0], F_GETFD) & FD_CLOEXEC, 0);
  line.reset();
  ::close(pair[1]);
}

// The BBS keeps its own copy of the caller's socket. Dropping DTR hangs the caller up all the
// same; closing the port without a hang-up (a normal end, the sysop's throw-out) leaves the
// caller with the BBS.
TEST(InheritedLine, DtrDropEndsTheConnectionTheBbsStillHolds) {
  struct Case {
    const char* what;
    bool hang_up;
    bool caller_sees_end;
  };
  const Case cases[] = {{"DTR dropped", true, true}, {"closed with DTR up", false, false}};
  for (const Case& c : cases) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const int bbs_copy = ::dup(pair[0]);
    std::string error;
    auto line = pc::open_line("fd:" + std::to_string(pair[0]), error);
    ASSERT_TRUE(line) << error;
    line->set_dtr_rts(true, true);
    if (c.hang_up) line->set_dtr_rts(false, true);
    line.reset();
    char byte;
    const ssize_t got = ::recv(pair[1], &byte, 1, MSG_DONTWAIT);
    EXPECT_EQ(got == 0, c.caller_sees_end) << c.what;
    ::close(bbs_copy);
    ::close(pair[1]);
  }
}
