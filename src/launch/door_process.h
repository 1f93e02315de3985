// Running the door as a child the way a package would run it itself: in a process group of
// its own, made the foreground group of the launcher's terminal when there is one (so it may
// read the caller's pty and gets the kernel's hang-up signal), with every termination signal
// the package sends the launcher passed on to it once.
#pragma once

#include <string>
#include <vector>

namespace launch {

struct DoorRun {
  std::vector<std::string> argv;  // program (searched on PATH) and its arguments
  std::vector<std::string> env;   // NAME=value entries set for the door only
  int stderr_fd = -1;             // the door's standard error (-1: the launcher's)
  int keep_fd = -1;               // an inherited line that must reach the door open
};

struct DoorResult {
  bool started = false;
  int exec_errno = 0;  // why the program could not be run
  bool signalled = false;
  int code = 0;  // the exit code, or the signal that ended the door
};

// Waits for the door without using the processor meanwhile.
//
// A SIGHUP, SIGTERM, SIGINT or SIGQUIT sent to the launcher with kill() is sent on to the
// door, and so is the kernel's SIGHUP for a hung-up terminal when the launcher leads the
// session (the kernel gives it to the leader alone); one the kernel gave the foreground group
// the door is in is not sent again. A caller hangs up once: after the door has had one
// SIGHUP, further ones are not passed on (a second would end it at once, before its exit
// procedure has written the door file back); other signals always are.
// The launcher keeps those signals blocked after the door has ended, so that it finishes
// its own work (the drop file, the node directory) whatever the package sends meanwhile.
DoorResult run_door(const DoorRun& run);

// Ends the launcher as the door ended: with its exit code, or by the signal that ended it.
[[noreturn]] void end_as(const DoorResult& result);

}  // namespace launch
