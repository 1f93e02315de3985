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
