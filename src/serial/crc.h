// CRC tables for the transfer protocols: CRC-16 with polynomial 0x1021 (entry i is the CRC of
// byte i shifted in from the top) and the reflected CRC-32 with polynomial 0xEDB88320.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace serial {

extern const std::array<std::uint16_t, 256> crc16_table;
extern const std::array<std::uint32_t, 256> crc32_table;
// The CRC-32 table as the transfer protocol reaches it.
extern const std::uint32_t* const crc32_table_ref;

// One step of the CRC-16: the byte enters at the bottom of the register after the table step
// (so a message's CRC is finished by feeding two zero bytes).
inline std::uint16_t crc16_update(std::uint16_t crc, std::uint8_t byte) {
  return static_cast<std::uint16_t>(crc16_table[crc >> 8] ^ (crc << 8) ^ byte);
}

// One step of the reflected CRC-32 (register started at all ones, sent complemented).
inline std::uint32_t crc32_update(std::uint32_t crc, std::uint8_t byte) {
  return crc32_table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

// The same over a block, eight bytes a step (a data subpacket's CRC): the result of
// crc32_update byte by byte.
std::uint32_t crc32_update_block(std::uint32_t crc, const std::uint8_t* data, std::size_t count);

}  // namespace serial
