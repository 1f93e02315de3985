// tcp-listen:[HOST:]PORT waits for one caller (DCD high while connected, DTR low closes the
// connection; after DTR rises again the next caller is taken). tcp:HOST:PORT connects out.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/line_socket.h"
#include "pc/runtime.h"

namespace pc {
namespace {

// Turns a tcp-listen or tcp setting into a SocketLine: the text is split into host and port,
// resolved to a list of addresses, and each address is tried in order until one works. An outgoing
// connection is made before its line exists, while a listening line starts without a connection
// and picks up its caller inside service(). The waiting opener drives that by alternating
// poll_fds() and service() until DCD rises. Accepting depends on three things: whether a caller is
// connected, whether a hang-up still waits for DTR, and whether the listener was polled since the
// last service().
constexpr std::int64_t accept_retry_us = 5000;

// "[HOST:]PORT" or "[::1]:PORT"; host may be empty (any address).
bool split_host_port(const std::string& where, bool host_required, std::string& host,
                     std::string& port, std::string& error) {
  // The last colon separates the port, so "[::1]:2323" gives "[::1]" and "2323", and the brackets
  // then come off to leave "::1". Text without a colon is all port.
  std::size_t colon = where.rfind(':');
  if (colon == std::string::npos) {
    host.clear();
    port = where;
  } else {
    host = where.substr(0, colon);
    port = where.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    }
  }
  char* end = nullptr;
  long n = std::strtol(port.c_str(), &end, 10);
  // An empty port needs its own test, since strtol leaves end on the terminator and yields 0 for
  // it. Trailing characters as in "23x" fail on *end. Port 0 passes only for listening, where the
  // kernel picks a free port that port() can report.
  if (port.empty() || *end || n < 0 || n > 65535 || (host_required && n == 0)) {
    error = "bad port '" + port + "' in '" + where + "'";
    return false;
  }
  if (host_required && host.empty()) {
    error = "no host in '" + where + "' (HOST:PORT)";
    return false;
  }
  return true;
}

// A socket line that takes its connections from a listening socket, one caller at a time.
class TcpListenLine final : public SocketLine {
 public:
  TcpListenLine(int listen_fd, LineFlags flags) : SocketLine(flags), listen_fd_(listen_fd) {}
  ~TcpListenLine() override {
    if (listen_fd_ >= 0) close(listen_fd_);
  }

  void service() override {
    if (!connected() && listen_fd_ >= 0 && !wait_for_dtr_) {
      std::int64_t now = host_us();
      // After a poll that included the listener the accept is tried at once; otherwise at most one
      // attempt is made per 5000 microseconds, so frequent service calls don't each cost a system
      // call.
      if (polled_ || now - last_accept_us_ >= accept_retry_us) {
        last_accept_us_ = now;
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) attach(fd);
      }
    }
    polled_ = false;
    // Runs after the accept, so a caller just attached is serviced in the same call.
    SocketLine::service();
  }
  void poll_fds(std::vector<struct pollfd>& fds) override {
    // The same condition as in service(): a listener that service() would not accept from must
    // stay out of the poll, or a queued caller would make each poll return at once.
    if (!connected() && listen_fd_ >= 0 && !wait_for_dtr_) {
      fds.push_back(pollfd{listen_fd_, POLLIN, 0});
      polled_ = true;
    }
    SocketLine::poll_fds(fds);
  }
  void set_dtr_rts(bool dtr, bool rts) override {
    // Only a hang-up through DTR sets this flag. When the caller ends the connection, read_ended()
    // closes it without hang_up(), so the next caller is taken with no change of DTR.
    if (dtr) wait_for_dtr_ = false;
    SocketLine::set_dtr_rts(dtr, rts);
  }
  std::uint16_t port() const {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
    if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return 0;
  }

 protected:
  void hang_up() override {
    SocketLine::hang_up();
    wait_for_dtr_ = true;  // the next caller only after the door raises DTR again
  }

 private:
  int listen_fd_;
  bool wait_for_dtr_ = false;
  bool polled_ = false;
  std::int64_t last_accept_us_ = 0;
};

// The caller frees the returned list with freeaddrinfo. An empty host with passive set resolves to
// the wildcard addresses; null means error has been filled in.
addrinfo* resolve(const std::string& host, const std::string& port, bool passive,
                  std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (passive) hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
  if (rc != 0) {
    error = "cannot resolve '" + host + "': " + gai_strerror(rc);
    return nullptr;
  }
  return res;
}

}  // namespace

std::unique_ptr<Line> open_tcp_listen_line_nowait(const std::string& where, LineFlags flags,
                                                  std::string& error) {
  std::string host, port;
  if (!split_host_port(where, false, host, port, error)) return nullptr;
  addrinfo* res = resolve(host, port, true, error);
  if (!res) return nullptr;
  int fd = -1;
  std::string why = "no address";
  for (addrinfo* a = res; a; a = a->ai_next) {
    // Non-blocking, so that accept4 in service() returns at once when nobody is waiting.
    fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int one = 1;
    // Lets the port be bound again while connections of an earlier run linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 1) == 0) break;
    // Saved before close(), which may change errno.
    why = std::strerror(errno);
    close(fd);
    fd = -1;
  }
  freeaddrinfo(res);
  if (fd < 0) {
    error = "cannot listen on " + where + ": " + why;
    return nullptr;
  }
  return std::make_unique<TcpListenLine>(fd, flags);
}

std::unique_ptr<Line> open_tcp_line(const std::string& where, LineFlags flags, std::string& error) {
  std::string host, port;
  if (!split_host_port(where, true, host, port, error)) return nullptr;
  addrinfo* res = resolve(host, port, false, error);
  if (!res) return nullptr;
  int fd = -1;
  std::string why = "no address";
  for (addrinfo* a = res; a; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    // This socket is still blocking, so connect() returns with the final result and a failure
    // moves on to the next address.
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    why = std::strerror(errno);
    close(fd);
    fd = -1;
  }
  freeaddrinfo(res);
  if (fd < 0) {
    error = "cannot connect to " + where + ": " + why;
    return nullptr;
  }
  return std::make_unique<SocketLine>(fd, flags);
}

// The door starts with its caller on the line, as when a BBS hands one over: wait (in poll,
// costing nothing) until someone connects, or until the host asks the program to stop.
std::unique_ptr<Line> open_tcp_listen_line(const std::string& where, LineFlags flags,
                                           std::string& error) {
  auto line = open_tcp_listen_line_nowait(where, flags, error);
  if (!line) return nullptr;
  std::fprintf(stderr, "Waiting for a caller on %s (port %u)\n", where.c_str(),
               unsigned(line_listen_port(*line)));
  while (!line->modem_lines().dcd) {
    std::vector<pollfd> fds;
    line->poll_fds(fds);
    // No timeout: the listener in fds wakes the poll, and poll_fds() has marked it as polled, so
    // the service() below accepts without the retry delay. A signal that is no stop request
    // (EINTR) just goes round the loop again. Returning null destroys the line, which closes the
    // listener.
    if (runtime::poll_unless_break(fds.data(), fds.size(), -1) < 0) {
      if (runtime::break_requested()) {
        error = "stopped while waiting for a caller";
        return nullptr;
      }
      if (errno != EINTR) {
        error = std::string("waiting for a caller: ") + std::strerror(errno);
        return nullptr;
      }
    }
    line->service();
  }
  return line;
}

// Goes through wrapping lines, such as a character set filter, to the backend inside. A line that
// is not listening gives 0.
std::uint16_t line_listen_port(Line& line) {
  Line* inner = &line;
  while (inner->wrapped() != nullptr) inner = inner->wrapped();
  auto* l = dynamic_cast<TcpListenLine*>(inner);
  return l ? l->port() : 0;
}

}  // namespace pc
