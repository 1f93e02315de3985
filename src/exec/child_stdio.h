// The standard handles a child gets where its command tail does not redirect them: the
// sysop's terminal, never the caller's line.
#pragma once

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
