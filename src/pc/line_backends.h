// The host backends of pc/lines.h, one class each: socket (line_socket, with tcp and
// tcp-listen in line_tcp), tty (line_serial), stream (line_stdio) and pty (line_pty). Each
// holds an FdChannel (line_fd_channel) for the descriptor I/O and pacing they share; the
// socket adds the telnet filter. fd:N (line_fd) picks the backend by what the descriptor is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "pc/lines.h"

namespace pc {

struct LineFlags {
  bool telnet = false;
  bool pace = false;
};

std::unique_ptr<Line> open_tcp_listen_line(const std::string& where, LineFlags flags,
                                           std::string& error);
std::unique_ptr<Line> open_tcp_line(const std::string& where, LineFlags flags, std::string& error);
std::unique_ptr<Line> open_fd_line(const std::string& number, LineFlags flags, std::string& error);
std::unique_ptr<Line> open_stdio_line(std::string& error);
std::unique_ptr<Line> open_pty_line(std::string& error);
// The pty backend without the message: the slave's name comes back in slave_name.
std::unique_ptr<Line> open_pty_master(std::string& slave_name, std::string& error);
std::unique_ptr<Line> open_serial_line(const std::string& device, std::string& error);

// A tty in raw mode (its settings and the descriptors' flags given back when the line closes)
// and a pipe or file pair; read_fd and write_fd may be the same descriptor.
std::unique_ptr<Line> make_tty_line(int read_fd, int write_fd, LineFlags flags, bool owns_fds);
std::unique_ptr<Line> make_stream_line(int read_fd, int write_fd, LineFlags flags, bool owns_fds);

// A tcp-listen line as open_line gives it waits for its caller first; this one returns at
// once, with DCD low until a caller connects at a later service point.
std::unique_ptr<Line> open_tcp_listen_line_nowait(const std::string& where, LineFlags flags,
                                                  std::string& error);

// The port a tcp-listen line listens on (0 for any other line): for PORT 0, the one the
// kernel chose.
std::uint16_t line_listen_port(Line& line);

}  // namespace pc
