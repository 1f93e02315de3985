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

}  // namespace

const std::array<std::uint16_t, 256> crc16_table = make_crc16();
const std::array<std::uint32_t, 256> crc32_table = make_crc32();
const std::uint32_t* const crc32_table_ref = crc32_table.data();

}  // namespace serial
