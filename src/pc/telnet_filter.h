// Telnet on a socket line (RFC 854/856): data byte 255 goes out doubled, IAC sequences coming
// in are stripped and answered minimally, so binary data (ZMODEM) survives a telnet link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc {

class TelnetFilter {
 public:
  static constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250,
                                SE = 240;
  static constexpr std::uint8_t kBinary = 0, kEcho = 1, kSga = 3;  // options

  // What a new connection is offered: binary both ways, suppress-go-ahead both ways, and
  // the door echoes.
  void offer(std::vector<std::uint8_t>& wire);
  // Data for the wire, 255 doubled.
  void encode(const std::uint8_t* data, std::size_t count, std::vector<std::uint8_t>& wire) const;
  // Wire bytes in, data bytes out (appended); answers to negotiation are appended to replies.
  // A sequence split across calls is carried over.
  void decode(const std::uint8_t* wire, std::size_t count, std::vector<std::uint8_t>& data,
              std::vector<std::uint8_t>& replies);
  void reset() { *this = TelnetFilter{}; }

 private:
  enum class State : std::uint8_t { data, iac, option, sb, sb_iac, after_cr };
  State state_ = State::data;
  std::uint8_t command_ = 0;
  // Option states: what we do (WILL accepted) and what the peer does.
  bool us_[256] = {};
  bool him_[256] = {};
  void negotiate(std::uint8_t command, std::uint8_t option, std::vector<std::uint8_t>& replies);
};

}  // namespace pc
