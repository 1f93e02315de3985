#include "output/ansi_interpreter.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "pc/clock.h"
#include "pc/console.h"
#include "pc/speaker.h"

namespace output {

namespace con = pc::console;

namespace {

AnsiState state;

// The local beep: two falling tones, then silence.
void beep() {
  pc::speaker::sound(400);
  pc::clock::sleep_ms(150);
  pc::speaker::sound(300);
  pc::clock::sleep_ms(100);
  pc::speaker::no_sound();
}

// A character printed as it is, except that FF clears the window and BEL beeps.
void plain_char(std::uint8_t ch) {
  if (ch == 12)
    con::clear_window();
  else if (ch == 7)
    beep();
  else
    con::write_char(ch);
}

void print_raw_buffer() {
  // Copy first: printing does not touch the buffer, but the reset after it does.
  ShortString<10> raw = state.raw_buffer;
  for (std::size_t i = 0; i < raw.size(); ++i) plain_char(raw.byte(i));
}

void abandon() {
  print_raw_buffer();
  ansi_reset();
}

// Positions count from 1; there is no upper limit (the console leaves the cursor where it is
// when the place is outside the window). A position past what a byte holds is outside too.
void move_to(int x, int y) {
  x = std::max(x, 1);
  y = std::max(y, 1);
  if (x > 255 || y > 255) return;
  con::goto_xy(x, y);
}

// Columns a to b of row y.
void erase_columns(int y, int a, int b) {
  move_to(a, y);
  if (b == erase_width) {
    con::clear_to_eol();
  } else {
    for (int i = a; i <= b; ++i) con::write_char(' ');
  }
}

void erase_region(int x1, int y1, int x2, int y2) {
  int x = con::where_x(), y = con::where_y();
  if (y1 == y2) {
    erase_columns(y1, x1, x2);
  } else {
    erase_columns(y1, x1, erase_width);
    for (int row = y1 + 1; row < y2; ++row) erase_columns(row, 1, erase_width);
    erase_columns(y2, 1, x2);
  }
  con::goto_xy(x, y);
}

constexpr std::uint8_t pc_colour_of_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::uint8_t swap_halves(std::uint8_t a) {
  return static_cast<std::uint8_t>(a << 4 | a >> 4);
}

// The colour command's attribute with its modes, worked on outside the console while a run of
// colours and glyphs is taken in bulk. Bold and blink are kept as the attribute bits they set.
struct Rendition {
  std::uint8_t attr;
  std::uint8_t forced;  // 08h bold, 80h blink
  bool reverse;
};

constexpr std::uint8_t bold_bit = 0x08, blink_bit = 0x80;

// One value of the colour command on the attribute the values before it left.
inline void render_value(Rendition& r, unsigned v) {
  std::uint8_t a = r.attr;
  if (r.reverse) a = swap_halves(a);
  // Colours first: a display file's sequences are mostly these.
  if (v - 30 < 8) {
    a = static_cast<std::uint8_t>((a & 0xF0) | pc_colour_of_ansi[v - 30]);
  } else if (v - 40 < 8) {
    a = static_cast<std::uint8_t>((a & 0x0F) | pc_colour_of_ansi[v - 40] << 4);
  } else {
    switch (v) {
      case 0:
        a = 0x07;
        r.forced = 0;
        r.reverse = false;
        break;
      case 1:
      case 4:
        r.forced |= bold_bit;
        break;
      case 5:
      case 6:
        r.forced |= blink_bit;
        break;
      case 7:
        r.reverse = true;
        break;
      case 8:
        a = 0x00;
        break;
      case 27:
        r.reverse = false;
        break;
      default:
        break;
    }
  }
  if (r.reverse) a = swap_halves(a);
  r.attr = a | r.forced;
}

// The colour command's parameters in order, an empty one as 0.
void render(Rendition& r, const int* values, int count) {
  for (int i = 0; i < count; ++i) render_value(r, static_cast<unsigned>(values[i]));
}

Rendition current_rendition() {
  return Rendition{
      con::text_attr(),
      static_cast<std::uint8_t>((state.bold ? bold_bit : 0) | (state.blink ? blink_bit : 0)),
      state.reverse};
}

void keep_rendition(const Rendition& r) {
  state.bold = (r.forced & bold_bit) != 0;
  state.blink = (r.forced & blink_bit) != 0;
  state.reverse = r.reverse;
  con::set_text_attr(r.attr);
}

void apply_graphic_rendition(const int* values, int count) {
  Rendition r = current_rendition();
  render(r, values, count);
  keep_rendition(r);
}

void select_graphic_rendition() {
  int values[5];
  for (int i = 0; i < state.parameter_index; ++i)
    values[i] = state.missing[i] ? 0 : state.parameters[i];
  apply_graphic_rendition(values, state.parameter_index);
}

// The digits of one parameter as a 16-bit number; false when empty or too large.
bool parameter_value(const ShortString<5>& text, std::int16_t& value) {
  if (text.empty()) return false;
  int v = 0;
  for (char c : text) v = v * 10 + (c - '0');
  if (v > 32767) return false;
  value = static_cast<std::int16_t>(v);
  return true;
}

void carry_out(std::uint8_t command) {
  if (state.missing[0] && (command == 'J' || command == 'K')) state.parameters[0] = 2;
  if (state.parameters[0] == 0 &&
      (command == 'A' || command == 'B' || command == 'C' || command == 'D'))
    state.parameters[0] = 1;

  if (command == 'm') {  // SGR, the commonest by far
    select_graphic_rendition();
    return;
  }
  int p1 = state.parameters[0], p2 = state.parameters[1];
  int x = con::where_x(), y = con::where_y();
  switch (command) {
    case 'A':
      move_to(x, y - p1);
      break;  // CUU
    case 'B':
      move_to(x, y + p1);
      break;  // CUD
    case 'C':
      move_to(x + p1, y);
      break;  // CUF
    case 'D':
      move_to(x - p1, y);
      break;   // CUB
    case 'H':  // CUP
    case 'f':
      move_to(p2, p1);
      break;   // HVP
    case 'J':  // ED
      if (p1 == 0)
        erase_region(x, y, erase_width, erase_height);
      else if (p1 == 1)
        erase_region(1, 1, x, y);
      else if (p1 == 2)
        con::clear_window();
      break;
    case 'K':  // EL
      if (p1 == 0)
        con::clear_to_eol();
      else if (p1 == 1)
        erase_region(1, y, x, y);
      else if (p1 == 2)
        erase_region(1, y, erase_width, y);
      break;
    case 's':  // save cursor
      state.saved_x = static_cast<std::uint8_t>(x);
      state.saved_y = static_cast<std::uint8_t>(y);
      break;
    case 'u':
      move_to(state.saved_x, state.saved_y);
      break;  // restore cursor
    case 'h':
    case 'l':
      break;  // modes are not switched
    default:
      print_raw_buffer();
      break;
  }
}

// The commands carried out without their raw characters; any other final character prints the
// sequence, which the byte-at-a-time path does.
bool plain_command(std::uint8_t c) {
  switch (c) {
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'H':
    case 'f':
    case 'J':
    case 'K':
    case 'm':
    case 's':
    case 'u':
    case 'h':
    case 'l':
      return true;
    default:
      return false;
  }
}

// A sequence ESC "[" ... command taken apart as ansi_feed collects it.
struct Sequence {
  std::uint8_t command;
  int count;  // parameters collected: the index of the last one
  // As numbers, 0 where empty or past what 16 bits hold (the colour command's value of a
  // missing one), and which of them are there.
  int values[5];
  bool present[5];
  std::size_t length;  // from the ESC to the command, inclusive
};

// The sequence that starts with the ESC at bytes[0] and ends within count bytes, parsed in one
// pass with the same rules as ansi_feed (five digits a parameter, "=" and "?" ignored, ";;" or a
// sixth parameter abandons). False when it runs past the bytes or is abandoned: the caller then
// feeds those bytes one at a time.
bool parse_sequence(const std::uint8_t* bytes, std::size_t count, Sequence& seq) {
  if (count < 3 || bytes[1] != '[') return false;
  const std::uint8_t* p = bytes + 2;
  const std::uint8_t* const end = bytes + count;
  int index = 0, value = 0, digits = 0;
  bool after_semicolon = false;  // state 3
  for (;; ++p) {
    if (p == end) return false;
    const unsigned c = *p;
    if (c - '0' <= 9u) {
      if (digits < 5) {
        value = value * 10 + static_cast<int>(c - '0');
        ++digits;
      }
      after_semicolon = false;
    } else if (c == ';') {
      if (after_semicolon || index == 4) return false;
      seq.present[index] = digits != 0 && value <= 32767;
      seq.values[index] = seq.present[index] ? value : 0;
      ++index;
      value = digits = 0;
      after_semicolon = true;
    } else if (c != '=' && c != '?') {  // private-mode markers carry no meaning here
      break;
    }
  }
  seq.present[index] = digits != 0 && value <= 32767;
  seq.values[index] = seq.present[index] ? value : 0;
  for (int i = index + 1; i < 5; ++i) {
    seq.present[i] = false;
    seq.values[i] = 0;
  }
  seq.count = index + 1;
  seq.command = *p;
  seq.length = static_cast<std::size_t>(p - bytes) + 1;
  return true;
}

// The numbers a sequence leaves behind, as ansi_execute sets them (1 where missing): the reset
// after the command clears the missing flags, the numbers stay.
void keep_parameters(const Sequence& seq) {
  for (int i = 0; i < 5; ++i)
    state.parameters[i] = static_cast<std::int16_t>(seq.present[i] ? seq.values[i] : 1);
}

// A sequence that lies whole in the bytes and ends in a command carried out without printing
// it. Returns the bytes it took, or 0 and changes nothing.
std::size_t whole_sequence(const std::uint8_t* bytes, std::size_t count) {
  Sequence seq;
  if (!parse_sequence(bytes, count, seq) || !plain_command(seq.command)) return 0;
  keep_parameters(seq);
  if (seq.command == 'm') {
    apply_graphic_rendition(seq.values, seq.count);
  } else {
    for (int i = 0; i < 5; ++i) state.missing[i] = !seq.present[i];
    state.parameter_index = static_cast<std::uint8_t>(seq.count);
    carry_out(seq.command);
    for (bool& flag : state.missing) flag = false;
    state.parameter_index = 1;
  }
  return seq.length;
}

// Bytes that plain text hands to the console as glyphs: all but ESC, LF, FF, BEL, CR and BS.
constexpr std::uint32_t special_in_text =
    1u << 27 | 1u << 13 | 1u << 12 | 1u << 10 | 1u << 8 | 1u << 7;
bool glyph(std::uint8_t ch) {
  return ch >= 32 || ((special_in_text >> ch) & 1) == 0;
}

// The longest colour command in its common form: ESC "[", then five parameters of five digits,
// each with its ";" or "m".
constexpr std::ptrdiff_t longest_common_colour = 2 + 5 * 6;

// The colour command at p in its common form, digits and semicolons only with at most five
// digits a parameter, carried out on r in the same pass as it is read. Returns the byte after
// it, or null with r unchanged when the sequence has another form or command, or does not end
// before `end`. With `room` the bytes hold the longest such command, and no byte is checked
// against the end.
template <bool room>
const std::uint8_t* colour_command(const std::uint8_t* p, const std::uint8_t* end, Rendition& r) {
  if (p[1] != '[') return nullptr;
  Rendition t = r;
  const std::uint8_t* q = p + 2;
  for (int index = 0;; ++index) {
    const std::uint8_t* const digits = q;
    unsigned value = 0, d = 0;
    if (room && (d = q[0] - unsigned{'0'}) <= 9u && q[1] - unsigned{'0'} > 9u) {
      value = d;  // one digit, as most are
      ++q;
    } else if (room && d <= 9u && q[2] - unsigned{'0'} > 9u) {
      value = d * 10 + (q[1] - unsigned{'0'});  // or two
      q += 2;
    } else {
      while ((room || q != end) && (d = *q - unsigned{'0'}) <= 9u) {
        if (q - digits == 5) return nullptr;
        value = value * 10 + d;
        ++q;
      }
      if (!room && q == end) return nullptr;
    }
    const std::uint8_t c = *q++;
    if (c == ';') {
      // ";;" and a sixth parameter abandon the sequence.
      if (index == 4 || (q - 1 == digits && index > 0)) return nullptr;
    } else if (c != 'm') {
      return nullptr;
    }
    render_value(t, value <= 32767 ? value : 0);  // an empty one is 0
    if (c == 'm') {
      r = t;
      return q;
    }
  }
}

const std::uint8_t* colour_command(const std::uint8_t* p, const std::uint8_t* end, Rendition& r) {
  if (end - p >= longest_common_colour) return colour_command<true>(p, end, r);
  if (end - p < 3) return nullptr;
  return colour_command<false>(p, end, r);
}

// Colour commands met before, by their bytes and the rendition they came on: a drawn screen
// repeats a few of them all along, and one met again is carried out without reading its
// numbers. What a command does depends on nothing else, so a slot is never out of date.
struct KnownColour {
  std::uint64_t bytes;     // from after the ESC "[" to the "m", the rest zero (0: an empty slot)
  std::uint32_t from, to;  // renditions packed
};
// Two slots a place, so that two commands whose place is the same can both stay.
constexpr int known_colour_bits = 8;
KnownColour known_colours[1 << known_colour_bits][2];

std::uint32_t packed(const Rendition& r) {
  return r.attr | std::uint32_t{r.forced} << 8 | std::uint32_t{r.reverse} << 16;
}

Rendition unpacked(std::uint32_t v) {
  return Rendition{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                   (v >> 16 & 1) != 0};
}

// The eight bytes at p, the first in the lowest bits.
std::uint64_t eight_bytes(const std::uint8_t* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

// Bit 7 of each byte of w that is 'm' (exact: no carry crosses a byte).
std::uint64_t m_bytes(std::uint64_t w) {
  constexpr std::uint64_t every_byte = 0x0101010101010101, low_bits = 0x7F7F7F7F7F7F7F7F;
  const std::uint64_t t = w ^ (every_byte * 'm');
  return ~(((t & low_bits) + low_bits) | t) & (every_byte << 7);
}

// The colour command at p (ESC "[" and at least the eight bytes after them there) carried out
// on a packed rendition: from the known ones when met before, otherwise read and then known.
// Returns the byte after it, or null with the rendition unchanged as colour_command.
const std::uint8_t* known_colour_command(const std::uint8_t* p, const std::uint8_t* end,
                                         std::uint32_t& rendition) {
  const std::uint64_t w = eight_bytes(p + 2);
  const std::uint64_t ms = m_bytes(w);
  const std::uint32_t from = rendition;
  Rendition r = unpacked(from);
  if (ms == 0) {  // longer than eight bytes after the "["
    const std::uint8_t* next = colour_command(p, end, r);
    rendition = packed(r);
    return next;
  }
  // The bytes up to the first "m" and the whole of it: the bits below its bit 7, and that bit.
  const std::uint64_t bytes = w & (ms ^ (ms - 1));
  const std::uint64_t hash = (bytes ^ std::uint64_t{from} << 40) * 0x9E3779B97F4A7C15;
  KnownColour* const place = known_colours[hash >> (64 - known_colour_bits)];
  for (int slot = 0; slot < 2; ++slot) {
    if (place[slot].bytes == bytes && place[slot].from == from) {
      rendition = place[slot].to;
      return p + 3 + std::countr_zero(ms) / 8;
    }
  }
  const std::uint8_t* next = colour_command(p, end, r);
  if (next != nullptr) {
    rendition = packed(r);
    // The newer of the two stays first; the older gives way.
    place[1] = place[0];
    place[0] = KnownColour{bytes, from, rendition};
  }
  return next;
}

// Glyphs and colour commands from bytes[0] on, as a drawn screen is made of them: each glyph
// becomes a cell in the attribute in force, and the cells go to the console a row's part at a
// time. Stops at anything else (or a sequence that does not lie whole in the bytes) and
// returns the bytes it took.
std::size_t glyphs_and_colours(const std::uint8_t* bytes, std::size_t count) {
  if (!glyph(bytes[0]) && bytes[0] != 27) return 0;
  // Kept between calls: a cell array made anew each time would cost more than it holds.
  constexpr std::size_t most_cells = 256;
  static con::Cell cells[most_cells];
  std::size_t n = 0;
  std::uint32_t rendition = packed(current_rendition());  // the attribute in its low byte
  const std::uint8_t* last_colour = nullptr;
  const std::uint8_t* p = bytes;
  const std::uint8_t* const end = bytes + count;
  while (p < end) {
    const std::uint8_t ch = *p;
    if (glyph(ch)) {
      cells[n++] = con::Cell{ch, static_cast<std::uint8_t>(rendition)};
      ++p;
      if (n == most_cells) {
        con::write_cells(cells, n);
        n = 0;
      }
      continue;
    }
    if (ch != 27) break;
    if (end - p >= 2 + 8 && p[1] == '[') {
      if (const std::uint8_t* next = known_colour_command(p, end, rendition)) {
        last_colour = p;
        p = next;
        continue;
      }
    } else {
      Rendition r = unpacked(rendition);
      if (const std::uint8_t* next = colour_command(p, end, r)) {
        rendition = packed(r);
        last_colour = p;
        p = next;
        continue;
      }
    }
    Sequence seq;  // the rarer forms: "=" or "?" inside, or long numbers
    if (!parse_sequence(p, static_cast<std::size_t>(end - p), seq) || seq.command != 'm') break;
    Rendition r = unpacked(rendition);
    render(r, seq.values, seq.count);
    rendition = packed(r);
    last_colour = p;
    p += seq.length;
  }
  con::write_cells(cells, n);
  keep_rendition(unpacked(rendition));
  if (last_colour != nullptr) {
    // The numbers the last colour command leaves in the parser.
    Sequence seq;
    parse_sequence(last_colour, static_cast<std::size_t>(end - last_colour), seq);
    keep_parameters(seq);
  }
  return static_cast<std::size_t>(p - bytes);
}

}  // namespace

AnsiState& ansi_state() {
  return state;
}

void init_ansi_interpreter() {
  state = AnsiState{};
  ansi_reset();
}

void local_write(const PString& text) {
  ansi_feed_bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

void ansi_feed_bytes(const std::uint8_t* bytes, std::size_t count) {
  std::size_t i = 0;
  while (i < count) {
    if (state.parser_state == 0) {
      if (std::size_t taken = glyphs_and_colours(bytes + i, count - i); taken != 0) {
        i += taken;
        continue;
      }
      if (bytes[i] == 27) {
        if (std::size_t taken = whole_sequence(bytes + i, count - i); taken != 0) {
          i += taken;
          continue;
        }
      }
    }
    ansi_feed(bytes[i++]);
  }
}

void ansi_reset() {
  state.raw_buffer.clear();
  for (int i = 0; i < 5; ++i) {
    state.parameter_texts[i].clear();
    state.missing[i] = false;
  }
  state.parameter_index = 1;
  state.parser_state = 0;
}

void ansi_feed(std::uint8_t ch) {
  state.raw_buffer.push_back(static_cast<char>(ch));  // drops what does not fit in 10
  switch (state.parser_state) {
    case 0:
      if (ch == 27) {
        state.parser_state = 1;
      } else if (ch == 10) {
        // A line scrolled in at the bottom gets a black background.
        std::uint8_t attr = con::text_attr();
        con::set_text_attr(attr & 0x0F);
        con::write_char(10);
        con::set_text_attr(attr);
      } else if (ch == 12) {
        con::clear_window();
      } else if (ch == 7) {
        beep();
      } else {
        con::write_char(ch);
      }
      state.raw_buffer.clear();
      break;
    case 1:
      if (ch == '[')
        state.parser_state = 2;
      else
        abandon();
      break;
    default:  // 2, 3 and 4: inside ESC "["
      if (ch >= '0' && ch <= '9') {
        state.parameter_texts[state.parameter_index - 1].push_back(static_cast<char>(ch));
        state.parser_state = 4;
      } else if (ch == '=' || ch == '?') {
        // private-mode markers carry no meaning here
      } else if (ch == ';') {
        if (state.parser_state == 3) {
          abandon();
        } else {
          state.parser_state = 3;
          if (++state.parameter_index == 6) abandon();
        }
      } else {
        ansi_execute(ch);
        ansi_reset();
      }
      break;
  }
}

void ansi_execute(std::uint8_t command) {
  for (int i = 0; i < 5; ++i) {
    state.missing[i] = !parameter_value(state.parameter_texts[i], state.parameters[i]);
    if (state.missing[i]) state.parameters[i] = 1;
  }
  carry_out(command);
}

}  // namespace output
