// Where the launcher's messages for the sysop go: the log file when one is given, else
// standard error, and nowhere at all when standard error is the caller's screen (a package
// that runs the door on a pty gives it the same terminal for all three descriptors).
#pragma once

#include <string>

namespace launch {

class SysopMessages {
 public:
  ~SysopMessages();
  // False with a reason when the log cannot be opened for appending.
  bool open_log(const std::string& path, std::string& error);
  // From now on standard error is the caller's screen: without a log nothing is written.
  void stderr_is_caller() { stderr_is_caller_ = true; }

  // One line, "drovan-door: " in front.
  void say(const std::string& text);
  // A line for the log alone (how a run ended): nothing without a log.
  void log(const std::string& text);
  // The descriptor the door's own standard error goes to; -1 keeps the launcher's.
  int door_stderr();

 private:
  int log_fd_ = -1;
  int null_fd_ = -1;
  bool stderr_is_caller_ = false;
};

// Whether two descriptors are the same open file (the same terminal, pipe or socket).
bool same_file(int a, int b);

}  // namespace launch
