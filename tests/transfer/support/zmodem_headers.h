// A receiver's ZMODEM hex headers for tests that play the far end of a session.
#pragma once

#include <cstdint>
#include <string>

namespace zmtest {

// CRC-16/XMODEM, bit by bit: the far end's own, not the sender's table.
inline std::uint16_t crc16(const std::string& bytes) {
  std::uint16_t crc = 0;
  for (unsigned char b : bytes) {
    crc ^= static_cast<std::uint16_t>(b << 8);
    for (int i = 0; i < 8; ++i)
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

inline std::string hex_header(std::uint8_t type, std::uint8_t p0 = 0, std::uint8_t p1 = 0,
                              std::uint8_t p2 = 0, std::uint8_t p3 = 0) {
  std::string body{static_cast<char>(type), static_cast<char>(p0), static_cast<char>(p1),
                   static_cast<char>(p2), static_cast<char>(p3)};
  std::uint16_t crc = crc16(body);
  body += static_cast<char>(crc >> 8);
  body += static_cast<char>(crc & 0xFF);
  static const char digits[] = "0123456789abcdef";
  std::string out =
      "**\x18"
      "B";
  for (unsigned char b : body) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out + "\r\x8a\x11";
}

// A header carrying a 32-bit position, least significant byte in ZP0.
inline std::string hex_header_at(std::uint8_t type, std::uint32_t at) {
  return hex_header(type, at & 0xFF, (at >> 8) & 0xFF, (at >> 16) & 0xFF, (at >> 24) & 0xFF);
}

}  // namespace zmtest
