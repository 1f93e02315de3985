// Telnet on a socket line (RFC 854/856): data byte 255 goes out doubled, IAC sequences coming
// in are stripped and answered minimally, so binary data (ZMODEM) survives a telnet link. A
// client that refuses binary mode gets every CR as CR NUL (a CR LF stays CR LF), as the
// standard asks; the client's window size comes from its NAWS answer (RFC 1073).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pc/lines.h"

namespace pc {

class TelnetFilter {
 public:
  // Commands: IAC and what may follow it.
  static constexpr std::uint8_t iac = 255, command_dont = 254, command_do = 253, command_wont = 252,
                                command_will = 251, command_sb = 250, command_se = 240;
  static constexpr std::uint8_t option_binary = 0, option_echo = 1, option_sga = 3,
                                option_naws = 31;

  // What a new connection is offered: binary both ways, suppress-go-ahead both ways, the
  // door echoes, and the client is asked for its window size.
  void offer(std::vector<std::uint8_t>& wire);
  // Data for the wire, 255 doubled; without binary mode a CR not followed by LF gets a NUL
  // (the byte after a CR decides, so a CR at the end waits for the next call).
  void encode(const std::uint8_t* data, std::size_t count, std::vector<std::uint8_t>& wire);
  // Wire bytes in, data bytes out (appended); answers to negotiation are appended to replies.
  // A sequence split across calls is carried over.
  void decode(const std::uint8_t* wire, std::size_t count, std::vector<std::uint8_t>& data,
              std::vector<std::uint8_t>& replies);
  void reset() { *this = TelnetFilter{}; }

  // The client's window as its NAWS answer gave it: asked until it answers or refuses.
  WindowSizeState window_size(std::uint16_t& columns, std::uint16_t& rows) const;
  // The peer receives our data in binary mode (it has not refused it).
  bool binary_out() const { return us_[option_binary]; }

 private:
  enum class State : std::uint8_t { data, iac, option, sb_option, sb, sb_iac, after_cr };
  State state_ = State::data;
  std::uint8_t command_ = 0;
  bool cr_sent_ = false;  // the last data byte sent was a CR in text mode
  bool window_asked_ = false, window_known_ = false;
  std::uint16_t columns_ = 0, rows_ = 0;
  std::uint8_t sb_option_ = 0;
  std::uint8_t sb_data_[8] = {};
  std::uint8_t sb_length_ = 0;
  void end_subnegotiation();
  // Option states: what we do (WILL accepted) and what the peer does.
  bool us_[256] = {};
  bool him_[256] = {};
  void negotiate(std::uint8_t command, std::uint8_t option, std::vector<std::uint8_t>& replies);
};

}  // namespace pc
