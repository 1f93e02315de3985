#include "pc/line_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace pc {

SocketLine::SocketLine(LineFlags flags)
    : ChannelLine({.socket = true, .pace = flags.pace}), flags_(flags) {}

SocketLine::SocketLine(int fd, LineFlags flags)
    : ChannelLine({.socket = true, .pace = flags.pace}, fd, fd, true), flags_(flags) {
  attach(fd);
}

SocketLine::~SocketLine() {
  io_.flush();
  io_.close();
}

void SocketLine::attach(int fd) {
  io_.attach(fd);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // fails quietly on AF_UNIX
  telnet_.reset();
  if (flags_.telnet) telnet_.offer(io_.wire_queue());
}

void SocketLine::hang_up() {
  // What the caller was sent before DTR fell still goes out, as far as the kernel takes it.
  io_.flush();
  // The BBS that handed the socket over still holds a copy of it: closing only ours would
  // leave the caller connected. Shutting it down ends the connection for every holder.
  if (io_.read_fd() >= 0) ::shutdown(io_.read_fd(), SHUT_RDWR);
  io_.close();
}

std::size_t SocketLine::send(const std::uint8_t* data, std::size_t count) {
  if (!flags_.telnet) return io_.send(data, count);
  // Each data byte becomes at most two on the wire (255 doubled, CR NUL).
  return io_.send_encoded(data, count, 2,
                          [this](const std::uint8_t* d, std::size_t n,
                                 std::vector<std::uint8_t>& wire) { telnet_.encode(d, n, wire); });
}

void SocketLine::take_input(const std::uint8_t* raw, std::size_t count) {
  if (!flags_.telnet) {
    io_.add_input(raw, count);
    return;
  }
  std::vector<std::uint8_t> data, replies;
  telnet_.decode(raw, count, data, replies);
  io_.add_input(data.data(), data.size());
  std::vector<std::uint8_t>& wire = io_.wire_queue();
  wire.insert(wire.end(), replies.begin(), replies.end());
  if (!replies.empty()) io_.flush();
}

void SocketLine::read_ended() {
  io_.drop();
  io_.close();
}

void SocketLine::write_failed() {
  io_.drop();
  io_.close();
}

void SocketLine::set_dtr_rts(bool dtr, bool rts) {
  const bool fell = dtr_falls(dtr);
  io_.follow_rts(rts);
  if (fell && io_.connected()) hang_up();
}

WindowSizeState SocketLine::window_size(std::uint16_t& columns, std::uint16_t& rows) {
  if (!flags_.telnet || !io_.connected()) return WindowSizeState::unknown;
  return telnet_.window_size(columns, rows);
}

}  // namespace pc
