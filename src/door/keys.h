// The one-byte key codes every reader of keys shares: ordinary characters as typed, and the
// local extended keys and the caller's ANSI cursor sequences mapped to the same codes above 127.
#pragma once

#include <cstdint>

namespace kit {

namespace key {
inline constexpr std::uint8_t backspace = 8, enter = 13, escape = 27;
// DEL: what the Backspace key of most of today's terminals sends.
inline constexpr std::uint8_t delete_char = 127;
inline constexpr std::uint8_t f1 = 187, f9 = 195, f10 = 196;
inline constexpr std::uint8_t home = 199, up = 200, page_up = 201, left = 203, right = 205,
                              end = 207, down = 208, page_down = 209, insert = 210, del = 211;
inline constexpr std::uint8_t alt_q = 144, alt_t = 148, alt_s = 159, alt_g = 162, alt_h = 163,
                              alt_j = 164, alt_l = 166, alt_z = 172, alt_c = 174;
}  // namespace key

}  // namespace kit
