// Raw-byte access to the host's fixed-size records: little-endian numbers and length-prefixed
// texts at byte offsets. The records keep every byte as read, so ranges this program does not
// interpret go back to the host unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pc/pstring.h"

namespace kit {

namespace record_bytes {

inline std::uint8_t get_u8(const std::uint8_t* b, std::size_t at) {
  return b[at];
}
inline void put_u8(std::uint8_t* b, std::size_t at, std::uint8_t v) {
  b[at] = v;
}

// The low byte comes first: 0x34 at `at` and 0x12 after it give 0x1234. Joining single bytes keeps
// odd offsets such as 1139 free of alignment trouble and the result independent of the machine's
// byte order.
inline std::uint16_t get_u16(const std::uint8_t* b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline void put_u16(std::uint8_t* b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// The same 16 bits read as two's complement: bytes FF FF are 65535 to get_u16 and -1 here.
inline std::int16_t get_i16(const std::uint8_t* b, std::size_t at) {
  return static_cast<std::int16_t>(get_u16(b, at));
}
inline void put_i16(std::uint8_t* b, std::size_t at, std::int16_t v) {
  put_u16(b, at, static_cast<std::uint16_t>(v));
}
// Each byte is widened to unsigned 32 bits before its shift; as a plain int, a top byte of 0x80 or
// more would be shifted into the sign bit.
inline std::int32_t get_i32(const std::uint8_t* b, std::size_t at) {
  std::uint32_t v =
      static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
      (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
  return static_cast<std::int32_t>(v);
}
// Shifting the unsigned copy stores a negative number's two's complement bytes, low byte first: -2
// becomes FE FF FF FF.
inline void put_i32(std::uint8_t* b, std::size_t at, std::int32_t v) {
  std::uint32_t u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(u >> (8 * i));
}
// Every nonzero byte reads as true, while put_bool writes only 0 or 1, so setting a flag to the
// value just read can still change the raw byte (255 becomes 1).
inline bool get_bool(const std::uint8_t* b, std::size_t at) {
  return b[at] != 0;
}
inline void put_bool(std::uint8_t* b, std::size_t at, bool v) {
  b[at] = v ? 1 : 0;
}

// A text field of `room` bytes, the length byte included; a length byte larger than the room
// is cut at the room.
inline PString get_text(const std::uint8_t* b, std::size_t at, std::size_t room) {
  return PString::from_field(b + at, room);
}
inline void put_text(std::uint8_t* b, std::size_t at, std::size_t room, std::string_view text) {
  PString(text).to_field(b + at, room);
}

}  // namespace record_bytes

// Accessor pairs for a record with a `bytes` array.
#define DROVAN_U8_FIELD(name, at)           \
  std::uint8_t name() const {               \
    return record_bytes::get_u8(bytes, at); \
  }                                         \
  void set_##name(std::uint8_t v) {         \
    record_bytes::put_u8(bytes, at, v);     \
  }
// The offset is not checked against the record, so a field must end inside `bytes`: a 16-bit one
// starts at size - 2 at the latest.
#define DROVAN_U16_FIELD(name, at)           \
  std::uint16_t name() const {               \
    return record_bytes::get_u16(bytes, at); \
  }                                          \
  void set_##name(std::uint16_t v) {         \
    record_bytes::put_u16(bytes, at, v);     \
  }
#define DROVAN_I16_FIELD(name, at)           \
  std::int16_t name() const {                \
    return record_bytes::get_i16(bytes, at); \
  }                                          \
  void set_##name(std::int16_t v) {          \
    record_bytes::put_i16(bytes, at, v);     \
  }
// Takes four bytes from `at`: lock_rate at 1311 ends at 1314, right before conference at 1315.
#define DROVAN_I32_FIELD(name, at)           \
  std::int32_t name() const {                \
    return record_bytes::get_i32(bytes, at); \
  }                                          \
  void set_##name(std::int32_t v) {          \
    record_bytes::put_i32(bytes, at, v);     \
  }
#define DROVAN_BOOL_FIELD(name, at)           \
  bool name() const {                         \
    return record_bytes::get_bool(bytes, at); \
  }                                           \
  void set_##name(bool v) {                   \
    record_bytes::put_bool(bytes, at, v);     \
  }
// The getter returns a text of its own, so changing that leaves the record alone; only the setter
// writes to `bytes`.
#define DROVAN_TEXT_FIELD(name, at, room)           \
  PString name() const {                            \
    return record_bytes::get_text(bytes, at, room); \
  }                                                 \
  void set_##name(std::string_view v) {             \
    record_bytes::put_text(bytes, at, room, v);     \
  }

}  // namespace kit
