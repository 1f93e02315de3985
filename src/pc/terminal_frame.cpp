#include "pc/terminal_frame.h"

#include <utility>

#include "pc/cp437.h"
#include "pc/terminal.h"

namespace pc::terminal {

namespace {

void append_number(std::string& out, int n) {
  char digits[12];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (count > 0) out += digits[--count];
}

bool same(console::Cell a, console::Cell b) {
  return a.ch == b.ch && a.attr == b.attr;
}

// The monochrome adapter shows 00h, 08h, 80h and 88h as blanks.
bool invisible_on_mono(std::uint8_t attr) {
  return (attr & 0x77) == 0x00;
}

}  // namespace

FrameWriter::FrameWriter(FrameStrings strings) : strings_(std::move(strings)) {
  for (int ch = 0; ch < 256; ++ch) {
    std::string utf8;
    append_utf8(utf8, cp437_to_unicode(static_cast<std::uint8_t>(ch)));
    glyph_length_[ch] = static_cast<std::uint8_t>(utf8.size());
    for (std::size_t i = 0; i < utf8.size() && i < 4; ++i) glyph_[ch][i] = utf8[i];
  }
}

void FrameWriter::build(bool mono) {
  Styles& styles = mono ? mono_ : colour_;
  for (int attr = 0; attr < 256; ++attr) {
    std::string& s = styles.whole[attr];
    s = strings_.reset;
    if (attr & 0x80) s += strings_.blink;
    if (mono) {
      if (attr & 0x08) s += strings_.bold;
      if ((attr & 0x77) == 0x70)
        s += strings_.reverse;
      else if ((attr & 0x07) == 0x01 && !invisible_on_mono(static_cast<std::uint8_t>(attr)))
        s += strings_.underline;
      if (strings_.colours) s += strings_.foreground[7] + strings_.background[0];
    } else {
      const int fg = attr & 0x0F, bg = (attr >> 4) & 7;
      if (!strings_.sixteen && (fg & 8)) s += strings_.bold;
      s += strings_.foreground[fg];
      s += strings_.background[bg];
    }
  }
  styles.built = true;
}

// From the attribute the terminal is in (-1: unknown) to another. On a colour screen a change
// of colours alone sends only the colour that changed; anything else starts from a reset.
void FrameWriter::append_style(int from, std::uint8_t to, bool mono, std::string& out) const {
  if (from >= 0 && !mono) {
    const int changed = from ^ to;
    const int resets = strings_.sixteen ? 0x80 : 0x88;  // blink, and bold where it is brightness
    if ((changed & resets) == 0) {
      if (changed & 0x0F) out += strings_.foreground[to & 0x0F];
      if (changed & 0x70) out += strings_.background[(to >> 4) & 7];
      return;
    }
  }
  out += (mono ? mono_ : colour_).whole[to];
}

void FrameWriter::move_cursor(int column, int row, std::string& out) {
  if (strings_.move != nullptr) {
    out += strings_.move(row - 1, column - 1);
    return;
  }
  out += "\x1b[";
  append_number(out, row);
  out += ';';
  append_number(out, column);
  out += 'H';
}

void FrameWriter::draw(bool mono, int term_columns, std::string& out) {
  const int rows = console::rows();
  if (rows != shown_rows_ || mono != shown_mono_) valid_ = false;
  Styles& styles = mono ? mono_ : colour_;
  if (!styles.built) build(mono);
  const bool whole = !valid_;
  // The attribute the terminal draws in, and where its cursor is (-1: not known).
  int attr = -1, at_row = -1, at_column = -1;
  if (whole) {
    out += strings_.reset;
    out += strings_.clear;
    at_row = at_column = 0;
  }
  const console::Cell* vm = console::video_memory();
  const int width = term_columns < console::columns ? term_columns : console::columns;
  for (int r = 0; r < rows; ++r) {
    if (!whole && !console::row_dirty(r + 1)) continue;
    const console::Cell* row = vm + r * console::columns;
    console::Cell* seen = shown_.data() + r * console::columns;
    for (int c = 0; c < width; ++c) {
      const console::Cell cell = row[c];
      if (!whole && same(cell, seen[c])) continue;
      seen[c] = cell;
      if (at_row != r || at_column != c) move_cursor(c + 1, r + 1, out);
      if (cell.attr != attr) {
        append_style(attr, cell.attr, mono, out);
        attr = cell.attr;
      }
      const std::uint8_t ch = mono && invisible_on_mono(cell.attr) ? ' ' : cell.ch;
      out.append(glyph_[ch].data(), glyph_length_[ch]);
      // Past the right edge the terminal waits to wrap; the next cell is on another row, and
      // moves there.
      at_row = r;
      at_column = c + 1;
    }
  }
  // Later writes start from the terminal's default look, as curses leaves it.
  if (attr != -1) out += strings_.reset;
  shown_rows_ = rows;
  shown_mono_ = mono;
  valid_ = true;
}

}  // namespace pc::terminal
