// The system log, as a Linux tool with no terminal of its own for the sysop writes to it: one
// message per datagram to the log daemon's socket (/dev/log, or DROVAN_LOG_SOCKET), facility
// user, tagged "drovan-door[PID]".
#pragma once

#include <sys/types.h>

#include <string>

namespace launch {

inline constexpr char default_log_socket[] = "/dev/log";

// The socket the messages go to: DROVAN_LOG_SOCKET when set, else /dev/log.
std::string log_socket_path();

// Sends one message with a syslog severity (LOG_NOTICE, LOG_INFO...) for the launcher of that
// PID; false when no log daemon took it. Line ends in the text become blanks: one message stays one
// entry.
bool send_to_system_log(const std::string& socket_path, int severity, const std::string& text,
                        pid_t pid);

// The message as the log daemon receives it: "<PRI>Mmm dd hh:mm:ss drovan-door[PID]: text".
std::string system_log_message(int severity, const std::string& text, pid_t pid);

}  // namespace launch
