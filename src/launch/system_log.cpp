/*
 * Formats a message as a syslog line and hands it to the local log daemon over a Unix socket. It
 * tries a datagram first and connects as a stream only when the socket turns out to be of another
 * type. Socket path and PID come from the caller, so a forked relay can log under the launcher's
 * PID, and no descriptor is kept between messages.
 */
#include "launch/system_log.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace launch {

namespace {

// Longer messages are cut: a log line is for a person to read.
constexpr std::size_t longest_text = 1024;

bool socket_address(const std::string& path, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  // A path as long as sun_path is refused too: the last byte must stay zero to end the name.
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  path.copy(address.sun_path, path.size());
  return true;
}

// A daemon that listens on a stream socket takes each message ended by a NUL, as the C
// library's syslog() sends it there.
bool send_on_stream(const sockaddr_un& address, const std::string& message) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool sent = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  const std::string framed = message + '\0';
  std::size_t done = 0;
  while (sent && done < framed.size()) {
    // A stream may take only part of the message, so the loop goes on from done. MSG_NOSIGNAL
    // turns a vanished daemon into an error instead of a SIGPIPE.
    const ssize_t n = ::send(fd, framed.data() + done, framed.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    sent = n > 0;
    if (sent) done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return sent;
}

}  // namespace

std::string log_socket_path() {
  const char* v = std::getenv("DROVAN_LOG_SOCKET");
  return v != nullptr && *v != '\0' ? std::string(v) : std::string(default_log_socket);
}

std::string system_log_message(int severity, const std::string& text, pid_t pid) {
  char stamp[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
  std::string body = text.substr(0, longest_text);
  for (char& c : body)
    if (c == '\n' || c == '\r') c = ' ';
  // LOG_USER is 8, so LOG_NOTICE (5) gives "<13>" and LOG_INFO (6) gives "<14>".
  return "<" + std::to_string(LOG_USER | (severity & LOG_PRIMASK)) + ">" + stamp + " drovan-door[" +
         std::to_string(pid) + "]: " + body;
}

bool send_to_system_log(const std::string& socket_path, int severity, const std::string& text,
                        pid_t pid) {
  sockaddr_un address;
  if (!socket_address(socket_path, address)) return false;
  const std::string message = system_log_message(severity, text, pid);
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ssize_t n;
  do {
    n = ::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (n < 0 && errno == EINTR);
  // Kept now, because close() may change errno before it is tested.
  const int err = errno;
  ::close(fd);
  if (n >= 0) return true;
  // EPROTOTYPE means the socket exists but is not a datagram one; after other errors a stream is
  // not tried.
  return err == EPROTOTYPE && send_on_stream(address, message);
}

}  // namespace launch
