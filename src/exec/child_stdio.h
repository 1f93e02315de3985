// The standard handles a child gets where its command tail does not redirect them: the
// sysop's terminal, never the caller's line.
#pragma once

namespace exec {

struct ChildStdio {
  int fd[3] = {-1, -1, -1};  // -1: the door's own handle is the right one
  ChildStdio() = default;
  ChildStdio(const ChildStdio&) = delete;
  ChildStdio& operator=(const ChildStdio&) = delete;
  ~ChildStdio();
};

// When DROVAN_CONSOLE names a tty device, the sysop's terminal is that device: all three
// handles go there. When a port's line is the door's own standard input and output (a
// "stdio" line), those carry the caller, so the child's standard input and output are the
// null device instead: a shell there must not answer the caller.
void open_child_stdio(ChildStdio& stdio);

// The terminal the child shares with the door while the door's process group is in its
// foreground (-1: none). A job-control shell makes a process group of its own the foreground
// and gives the terminal back when it leaves; one ended by a signal cannot, and the door,
// left in the background, would be stopped at its next terminal call.
int foreground_terminal(const ChildStdio& stdio);
void take_back_foreground(int terminal_fd);

}  // namespace exec
