/*
 * Builds the lookup tables that the one-byte update steps read, and folds whole blocks into a
 * CRC-32 register eight bytes at a time. The block routine works from its own compile-time slice
 * tables and hands the last zero to seven bytes to crc32_update. Both routes leave the register in
 * the same form, so a message may be split between them at any point.
 */
#include "serial/crc.h"

namespace serial {

namespace {

constexpr std::array<std::uint16_t, 256> make_crc16() {
  std::array<std::uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t crc = static_cast<std::uint16_t>(i << 8);
    for (int b = 0; b < 8; ++b)
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    t[i] = crc;
  }
  return t;
}

constexpr std::array<std::uint32_t, 256> make_crc32() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t crc = i;
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    t[i] = crc;
  }
  return t;
}

// Tables for eight bytes a step: entry i of table k is the CRC of byte i followed by k zero
// bytes, so the eight bytes' contributions to the register are looked up side by side.
using Crc32Slices = std::array<std::array<std::uint32_t, 256>, 8>;
constexpr Crc32Slices make_crc32_slices() {
  Crc32Slices t{};
  t[0] = make_crc32();
  // Appending one zero byte is an ordinary table step on the previous entry, so table k needs
  // table k - 1 complete and k has to rise.
  for (std::size_t k = 1; k < 8; ++k)
    for (std::size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}
constexpr Crc32Slices crc32_slices = make_crc32_slices();

std::uint32_t load_le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

}  // namespace

std::uint32_t crc32_update_block(std::uint32_t crc, const std::uint8_t* data, std::size_t count) {
  const Crc32Slices& t = crc32_slices;
  for (; count >= 8; data += 8, count -= 8) {
    // The old register overlaps only the first four bytes. Byte 0 has seven bytes after it and so
    // uses table 7; byte 7 has none and uses table 0.
    const std::uint32_t low = crc ^ load_le32(data);
    const std::uint32_t high = load_le32(data + 4);
    crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
          t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^ t[1][(high >> 16) & 0xFF] ^
          t[0][high >> 24];
  }
  for (; count > 0; ++data, --count) crc = crc32_update(crc, *data);
  return crc;
}

const std::array<std::uint16_t, 256> crc16_table = make_crc16();
const std::array<std::uint32_t, 256> crc32_table = make_crc32();
const std::uint32_t* const crc32_table_ref = crc32_table.data();

}  // namespace serial
