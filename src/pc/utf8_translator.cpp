/*
 * Translates between CP437 and UTF-8 through two tables, each built from
 * terminal::cp437_to_unicode on first use. encode copies out each high byte's ready-made sequence
 * and keeps no state. decode is a state machine fed byte by byte: a lead byte sets code_point_,
 * needed_ and length_, continuation bytes add six bits each, and finish checks the result and maps
 * it through to_cp437. Each incoming stream therefore needs its own object.
 */
#include "pc/utf8_translator.h"

#include <array>

#include "pc/terminal.h"

namespace pc {
namespace {

constexpr std::uint8_t replacement = '?';

// The UTF-8 form of each CP437 byte from 0x80, made once.
struct Encoded {
  std::uint8_t length;
  std::uint8_t bytes[3];
};

const std::array<Encoded, 128>& high_half() {
  static const std::array<Encoded, 128> table = [] {
    std::array<Encoded, 128> t{};
    for (int i = 0; i < 128; ++i) {
      char32_t cp = terminal::cp437_to_unicode(static_cast<std::uint8_t>(0x80 + i));
      Encoded& e = t[static_cast<std::size_t>(i)];
      // Two bytes hold 11 bits, three hold 16: U+2588, for example, becomes E2 96 88.
      if (cp < 0x800) {
        e = {2,
             {static_cast<std::uint8_t>(0xC0 | (cp >> 6)),
              static_cast<std::uint8_t>(0x80 | (cp & 0x3F)), 0}};
      } else {
        e = {3,
             {static_cast<std::uint8_t>(0xE0 | (cp >> 12)),
              static_cast<std::uint8_t>(0x80 | ((cp >> 6) & 0x3F)),
              static_cast<std::uint8_t>(0x80 | (cp & 0x3F))}};
      }
    }
    return t;
  }();
  return table;
}

// Code points up to the highest one CP437 uses (U+266B) back to their byte; 0 for none.
constexpr char32_t highest_glyph = 0x266B;
const std::array<std::uint8_t, highest_glyph + 1>& reverse() {
  static const std::array<std::uint8_t, highest_glyph + 1> table = [] {
    std::array<std::uint8_t, highest_glyph + 1> t{};
    // Starting at 0x80 keeps 0 free to mean no byte.
    for (int b = 0x80; b <= 0xFF; ++b) {
      char32_t cp = terminal::cp437_to_unicode(static_cast<std::uint8_t>(b));
      if (cp <= highest_glyph) t[cp] = static_cast<std::uint8_t>(b);
    }
    return t;
  }();
  return table;
}

}  // namespace

void Utf8Translator::encode(const std::uint8_t* data, std::size_t count,
                            std::vector<std::uint8_t>& wire) {
  const auto& table = high_half();
  wire.reserve(wire.size() + count + count / 2);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t b = data[i];
    if (b < 0x80) {
      wire.push_back(b);
      continue;
    }
    const Encoded& e = table[b - 0x80];
    wire.insert(wire.end(), e.bytes, e.bytes + e.length);
  }
}

std::uint8_t Utf8Translator::to_cp437(char32_t code_point) {
  if (code_point < 0x80) return static_cast<std::uint8_t>(code_point);
  // Must come before the lookup, as the table ends at highest_glyph.
  if (code_point > highest_glyph) return replacement;
  std::uint8_t b = reverse()[code_point];
  return b != 0 ? b : replacement;
}

// Runs when the last continuation byte is in, with length_ as the lead byte set it. C0 AF, for
// example, gives 0x2F, below the 0x80 that two bytes must reach, so it becomes one '?' and not a
// slash.
void Utf8Translator::finish(char32_t cp, std::vector<std::uint8_t>& data) {
  // Overlong forms and surrogates are malformed, not characters.
  static constexpr char32_t smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
  bool valid = cp >= smallest[length_] && !(cp >= 0xD800 && cp <= 0xDFFF) && cp <= 0x10FFFF;
  data.push_back(valid ? to_cp437(cp) : replacement);
}

void Utf8Translator::decode(const std::uint8_t* wire, std::size_t count,
                            std::vector<std::uint8_t>& data) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t b = wire[i];
    if (needed_ != 0) {
      if ((b & 0xC0) == 0x80) {
        // For C3 A9 the lead byte leaves 3, and (3 << 6) | 0x29 is 0xE9.
        code_point_ = (code_point_ << 6) | (b & 0x3F);
        if (--needed_ == 0) finish(code_point_, data);
        continue;
      }
      // The character broke off: it counts as one malformed character, and this byte starts
      // afresh.
      needed_ = 0;
      // C3 41 thus gives '?' and then 'A'.
      data.push_back(replacement);
    }
    if (b < 0x80) {
      data.push_back(b);
    } else if ((b & 0xE0) == 0xC0) {
      code_point_ = b & 0x1F;
      needed_ = 1;
      length_ = 2;
    } else if ((b & 0xF0) == 0xE0) {
      code_point_ = b & 0x0F;
      needed_ = 2;
      length_ = 3;
    } else if ((b & 0xF8) == 0xF0) {
      code_point_ = b & 0x07;
      needed_ = 3;
      length_ = 4;
    } else {
      data.push_back(replacement);  // a stray continuation byte or 0xF8..0xFF
    }
  }
}

}  // namespace pc
