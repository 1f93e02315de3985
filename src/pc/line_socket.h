// The socket backend: a connected TCP or Unix socket, made by tcp:, handed over by the BBS
// (fd:N) or taken by tcp-listen. DCD, DSR and CTS are high while connected; DTR low ends the
// connection for everyone who holds the socket. Telnet and pacing are the socket's options.
#pragma once

#include <cstdint>
#include <vector>

#include "pc/line_backends.h"
#include "pc/line_fd_channel.h"
#include "pc/lines.h"
#include "pc/telnet_filter.h"

namespace pc {

class SocketLine : public ChannelLine {
 public:
  SocketLine(int fd, LineFlags flags);
  ~SocketLine() override;

  std::size_t send(const std::uint8_t* data, std::size_t count) override;
  void set_dtr_rts(bool dtr, bool rts) override;
  WindowSizeState window_size(std::uint16_t& columns, std::uint16_t& rows) override;

 protected:
  explicit SocketLine(LineFlags flags);  // no connection yet (tcp-listen)
  bool connected() const { return io_.connected(); }
  void attach(int fd);     // a new connection
  virtual void hang_up();  // DTR fell

 private:
  void take_input(const std::uint8_t* raw, std::size_t count) override;
  void read_ended() override;
  void write_failed() override;

  LineFlags flags_;
  TelnetFilter telnet_;
};

}  // namespace pc
