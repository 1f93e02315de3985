// Where the launcher's messages for the sysop go: the log file when one is given, else
// standard error. When standard error is the caller's screen (a package that runs the door on
// a pty gives it the same terminal for all three descriptors) and no log file is given, they
// go to the system log instead, and so do the door's own messages on its standard error.
#pragma once

#include <sys/types.h>

#include <string>

namespace launch {

class SysopMessages {
 public:
  SysopMessages();
  ~SysopMessages();
  SysopMessages(const SysopMessages&) = delete;
  SysopMessages& operator=(const SysopMessages&) = delete;

  // False with a reason when the log cannot be opened for appending.
  bool open_log(const std::string& path, std::string& error);
  // Whether standard error is (or, before the line is known, may be) the caller's screen:
  // then, without a log file, messages go to the system log.
  void set_stderr_is_caller(bool is_caller) { stderr_is_caller_ = is_caller; }

  // One line, "drovan-door: " in front (the system log tags it so).
  void say(const std::string& text);
  // A line for the log alone (how a run ended): nothing when the messages go to standard error.
  void log(const std::string& text);
  // The descriptor the door's own standard error goes to; -1 keeps the launcher's. Into the
  // system log, its lines go through a relay process that reads them until the door and
  // everything it started have closed it, each line after "NAME: " (the door's name).
  int door_stderr(const std::string& door_name);

 private:
  bool to_system_log() const { return log_fd_ < 0 && stderr_is_caller_; }
  int log_fd_ = -1;
  int relay_fd_ = -1;
  bool stderr_is_caller_ = false;
  pid_t launcher_pid_;
  std::string log_socket_;
};

// Whether two descriptors are the same open file (the same terminal, pipe or socket).
bool same_file(int a, int b);

}  // namespace launch
