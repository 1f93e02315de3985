/*
 * Puts a libvterm screen behind a CP437 interface. feed() holds back the two cursor sequences it
 * carries out itself and sends the rest through write_to_vterm(), which turns CP437 into UTF-8
 * unless the caller is a UTF-8 one. Reading goes the other way: char_at() and attr_at() turn a
 * libvterm cell into a PC character and attribute, and row_text(), text() and contains() are built
 * on char_at(). Bells and answers to queries come back through callbacks while input is being
 * written, and answers wait in answers_ until take_answers() collects them.
 */
#include "caller_terminal.h"

#include <vterm.h>

#include <array>
#include <string>
#include <unordered_map>

#include "pc/terminal.h"

namespace session {

namespace {

// The size of the code point decides the number of bytes. U+2592 takes the three-byte branch:
// E0|2, 80|16 and 80|12 in hex, which is E2 96 92.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

const std::unordered_map<std::uint32_t, std::uint8_t>& reverse_table() {
  static const auto table = [] {
    std::unordered_map<std::uint32_t, std::uint8_t> t;
    // Counting down lets the lowest byte win when two bytes show the same character, because later
    // assignments overwrite earlier ones.
    for (int b = 0xFF; b >= 0x20; --b)
      t[pc::terminal::cp437_to_unicode(static_cast<std::uint8_t>(b))] =
          static_cast<std::uint8_t>(b);
    // Printable ASCII is set last, so these characters come back as their own byte whatever the
    // glyph table says.
    for (int b = 0x20; b < 0x7F; ++b)
      t[static_cast<std::uint32_t>(b)] = static_cast<std::uint8_t>(b);
    return t;
  }();
  return table;
}

// ANSI colour index 0..7 to the PC's colour number.
constexpr std::array<std::uint8_t, 8> ansi_to_pc = {0, 4, 2, 6, 1, 5, 3, 7};

int colour_of(const VTermColor& c, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c))
    return foreground ? 7 : 0;
  if (VTERM_COLOR_IS_INDEXED(&c)) {
    int idx = c.indexed.idx;
    // The low three bits choose the hue and indexes from 8 up add the bright bit: index 12 gives
    // ansi_to_pc[4] = 1, then 1 | 8 = 9, light blue. Indexes from 16 up fall through to the
    // default.
    if (idx < 16) return ansi_to_pc[idx & 7] | (idx >= 8 ? 8 : 0);
  }
  return foreground ? 7 : 0;  // no RGB colours on this line
}

}  // namespace

std::string cp437_to_utf8_for_terminal(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    if (b < 0x80)
      out += static_cast<char>(b);
    else
      append_utf8(out, pc::terminal::cp437_to_unicode(b));
  }
  return out;
}

std::uint8_t unicode_to_cp437(std::uint32_t code_point) {
  // libvterm marks an empty cell with character 0, which has to compare equal to a blank.
  if (code_point == 0) return ' ';
  auto& t = reverse_table();
  auto it = t.find(code_point);
  return it == t.end() ? '?' : it->second;
}

int CallerTerminal::on_bell(void* user) {
  ++static_cast<CallerTerminal*>(user)->bells_;
  return 1;
}

void CallerTerminal::on_output(const char* bytes, std::size_t count, void* user) {
  static_cast<CallerTerminal*>(user)->answers_.append(bytes, count);
}

std::string CallerTerminal::take_answers() {
  std::string out;
  // The swap leaves answers_ empty, so an answer is handed out once and cannot be sent up the line
  // twice.
  out.swap(answers_);
  return out;
}

CallerTerminal::CallerTerminal(int rows, int columns, Charset charset)
    : rows_(rows), columns_(columns), charset_(charset) {
  vt_ = vterm_new(rows, columns);
  // UTF-8 mode fits both charsets, since CP437 input has been converted by the time libvterm gets
  // it.
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, &CallerTerminal::on_output, this);
  screen_ = vterm_obtain_screen(vt_);
  // libvterm keeps the pointer to this table rather than a copy, so the table must outlive the
  // terminal; being static, it also serves several terminals.
  static const VTermScreenCallbacks callbacks = [] {
    VTermScreenCallbacks cb{};
    cb.bell = &CallerTerminal::on_bell;
    return cb;
  }();
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  vterm_screen_reset(screen_, 1);
}

CallerTerminal::~CallerTerminal() {
  // This frees the screen and state layers too, so screen_ needs no release of its own.
  vterm_free(vt_);
}

void CallerTerminal::write_to_vterm(const std::string& cp437) {
  if (cp437.empty()) return;
  if (charset_ == Charset::utf8) {
    vterm_input_write(vt_, cp437.data(), cp437.size());
    return;
  }
  std::string utf8 = cp437_to_utf8_for_terminal(cp437);
  vterm_input_write(vt_, utf8.data(), utf8.size());
}

// pending_ is the state: empty for plain text, ESC after one byte, ESC [ after two. It outlives
// the call, so a sequence cut between two feeds is still recognised. Just the forms without
// parameters are caught: in ESC [ 5 s the 5 ends the match and the bytes go on to libvterm.
void CallerTerminal::feed(std::string_view bytes) {
  received_.append(bytes);
  std::string out;
  for (char b : bytes) {
    if (pending_.empty()) {
      if (b == '\x1b')
        pending_ = b;
      else
        out += b;
    } else if (pending_.size() == 1) {
      if (b == '[') {
        pending_ += b;
      } else {
        out += pending_;
        out += b;
        pending_.clear();
      }
    } else {
      if (b == 's' || b == 'u') {
        // The text before the sequence must reach libvterm first: a save reads the cursor where
        // that text leaves it, and a restore overwrites out just below.
        write_to_vterm(out);
        out.clear();
        if (b == 's') {
          saved_column_ = cursor_column();
          saved_row_ = cursor_row();
        } else {
          // The position sequence takes the row before the column: row 5, column 10 becomes ESC
          // [5;10H. It stays in out and is written ahead of the text that follows.
          out = "\x1b[" + std::to_string(saved_row_) + ";" + std::to_string(saved_column_) + "H";
        }
      } else {
        out += pending_;
        out += b;
      }
      pending_.clear();
    }
  }
  write_to_vterm(out);
}

void CallerTerminal::feed(const std::uint8_t* data, std::size_t count) {
  feed(std::string_view(reinterpret_cast<const char*>(data), count));
}

std::uint8_t CallerTerminal::char_at(int column, int row) const {
  VTermScreenCell cell{};
  VTermPos pos{row - 1, column - 1};
  if (!vterm_screen_get_cell(screen_, pos, &cell)) return ' ';
  return unicode_to_cp437(cell.chars[0]);
}

std::uint8_t CallerTerminal::attr_at(int column, int row) const {
  VTermScreenCell cell{};
  VTermPos pos{row - 1, column - 1};
  if (!vterm_screen_get_cell(screen_, pos, &cell)) return 0x07;
  int fg = colour_of(cell.fg, true);
  // The background has three bits in the attribute byte, as bit 7 is used for blink.
  int bg = colour_of(cell.bg, false) & 7;
  if (cell.attrs.bold) fg |= 8;
  if (cell.attrs.reverse) std::swap(fg, bg);
  // Bold ANSI yellow on blue: foreground index 3 maps to 6 and bold makes it 14, background index
  // 4 maps to 1, so the byte is 1E.
  std::uint8_t attr = static_cast<std::uint8_t>((fg & 0x0F) | (bg << 4));
  if (cell.attrs.blink) attr |= 0x80;
  return attr;
}

std::string CallerTerminal::row_text(int row) const {
  std::string s;
  for (int c = 1; c <= columns_; ++c) s += static_cast<char>(char_at(c, row));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string CallerTerminal::text() const {
  std::string all;
  for (int r = 1; r <= rows_; ++r) {
    all += row_text(r);
    all += '\n';
  }
  while (!all.empty() && (all.back() == '\n')) all.pop_back();
  return all;
}

// Rows are searched one at a time with their trailing blanks cut off, so text that wraps onto the
// next row is not found.
bool CallerTerminal::contains(std::string_view cp437_text) const {
  for (int r = 1; r <= rows_; ++r)
    if (row_text(r).find(cp437_text) != std::string::npos) return true;
  return false;
}

int CallerTerminal::cursor_column() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col + 1;
}

int CallerTerminal::cursor_row() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row + 1;
}

}  // namespace session
