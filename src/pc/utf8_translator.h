// Code page 437 and UTF-8 on a caller's line, for callers whose terminal speaks UTF-8: the
// door's CP437 bytes go out as UTF-8 and what the caller types comes back as CP437. Control
// bytes (below 0x20, and 0x7F) keep their meaning both ways, so ANSI sequences, Enter and
// Backspace pass as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pc {

class Utf8Translator {
 public:
  // CP437 bytes to UTF-8, appended to wire.
  static void encode(const std::uint8_t* data, std::size_t count, std::vector<std::uint8_t>& wire);
  // UTF-8 from the wire to CP437, appended to data. A character CP437 has no form for, and a
  // malformed sequence, become '?'. A sequence split across calls is carried over.
  void decode(const std::uint8_t* wire, std::size_t count, std::vector<std::uint8_t>& data);
  // A character has begun and waits for the rest of its bytes.
  bool partial() const { return needed_ != 0; }
  void reset() { *this = Utf8Translator{}; }

  // The CP437 byte for a code point typed by the caller, '?' when there is none. Only the
  // code page's printable characters count: a typed U+263A is no Ctrl-A.
  static std::uint8_t to_cp437(char32_t code_point);

 private:
  void finish(char32_t code_point, std::vector<std::uint8_t>& data);
  char32_t code_point_ = 0;
  std::uint8_t needed_ = 0;  // continuation bytes still to come
  std::uint8_t length_ = 0;  // bytes of the whole sequence (to refuse overlong forms)
};

}  // namespace pc
