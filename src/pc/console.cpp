// The local text screen: video memory, the video BIOS calls and CRT-style output. The cursor is
// kept in absolute screen coordinates, as the BIOS keeps it; the window only limits where
// output wraps and scrolls, so text can still be written above the window (the status bar's
// rows) after an absolute cursor move, as on the PC.
#include "pc/console.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "pc/clock.h"
#include "pc/io.h"
#include "pc/speaker.h"
#include "pc/terminal.h"

namespace pc::console {
namespace {

// The beep of a BEL written through the console: a short tone, then silence.
constexpr std::uint32_t bell_hz = 800;
constexpr std::uint32_t bell_ms = 100;

struct Screen {
  std::array<Cell, columns * max_rows> cells;
  std::array<bool, max_rows + 1> dirty{};
  std::uint64_t generation = 0;
  int rows = 25;
  std::uint8_t mode = 3;
  bool font8x8 = false;
  Adapter adapter = Adapter::vga;
  std::uint8_t power_on_mode = 3;
  Adapter power_on_adapter = Adapter::vga;
  int left = 1, top = 1, right = columns, bottom = 25;  // window, absolute, inclusive
  int x = 1, y = 1;                                     // cursor, absolute
  std::uint8_t attr = 0x07;
  std::uint8_t shape_start = 6, shape_end = 7;
};
Screen sc;
// Standard output carries the caller's line (set_stdout_is_caller_line).
bool stdout_is_line = false;

void changed_row(int row) {
  sc.dirty[row] = true;
  ++sc.generation;
  pc::note_activity();  // drawing is work: a loop that draws is not idle
}

void moved() {
  ++sc.generation;
}

Cell& at(int column, int row) {
  return sc.cells[(row - 1) * columns + (column - 1)];
}

void blank(int row, int from, int to) {
  for (int c = from; c <= to; ++c) at(c, row) = Cell{' ', sc.attr};
  changed_row(row);
}

// Moves rows first..last of the window up (up = true) or down by one, blanking the row freed.
void scroll_region(int first, int last, bool up) {
  if (first > last) return;
  const int width = sc.right - sc.left + 1;
  if (up) {
    if (width == columns) {
      // Whole rows lie one after the other in video memory: one move.
      std::copy_n(&at(1, first + 1), (last - first) * columns, &at(1, first));
      std::fill(&sc.dirty[first], &sc.dirty[last], true);
    } else {
      for (int r = first; r < last; ++r) {
        std::copy_n(&at(sc.left, r + 1), width, &at(sc.left, r));
        sc.dirty[r] = true;
      }
    }
    blank(last, sc.left, sc.right);
  } else {
    for (int r = last; r > first; --r) {
      std::copy_n(&at(sc.left, r - 1), width, &at(sc.left, r));
      sc.dirty[r] = true;
    }
    blank(first, sc.left, sc.right);
  }
}

void line_feed() {
  if (++sc.y > sc.bottom) {
    sc.y = sc.bottom;
    scroll_region(sc.top, sc.bottom, true);
  }
}

void beep() {
  speaker::sound(bell_hz);
  clock::sleep_ms(bell_ms);
  speaker::no_sound();
}

bool valid_position(int column, int row) {
  return column >= 1 && column <= columns && row >= 1 && row <= sc.rows;
}

void default_cursor_shape() {
  if (sc.mode == 7) {
    sc.shape_start = 11;
    sc.shape_end = 12;
  } else {
    sc.shape_start = 6;
    sc.shape_end = 7;
  }
}

}  // namespace

// ---- video memory ----
int rows() {
  return sc.rows;
}

Cell cell(int column, int row) {
  if (!valid_position(column, row)) return Cell{};
  return at(column, row);
}

void put_cell(int column, int row, Cell c) {
  if (!valid_position(column, row)) return;
  at(column, row) = c;
  changed_row(row);
}

const Cell* video_memory() {
  return sc.cells.data();
}
std::uint64_t generation() {
  return sc.generation;
}
bool row_dirty(int row) {
  return row >= 1 && row <= max_rows && sc.dirty[row];
}
void clear_dirty() {
  sc.dirty.fill(false);
}

// ---- video BIOS ----
std::uint8_t video_mode() {
  return sc.mode;
}
bool font_8x8() {
  return sc.font8x8;
}

void set_mode(std::uint8_t mode, bool font8x8) {
  sc.mode = mode == 7 ? 7 : 3;
  // The 8x8 font needs an EGA (43 rows) or VGA (50 rows); mode 7 has none.
  sc.font8x8 =
      font8x8 && sc.mode == 3 && (sc.adapter == Adapter::ega || sc.adapter == Adapter::vga);
  sc.rows = !sc.font8x8 ? 25 : (sc.adapter == Adapter::vga ? 50 : 43);
  // A mode set clears the whole buffer to grey on black; the program's text attribute stays.
  sc.cells.fill(Cell{});
  for (int r = 1; r <= max_rows; ++r) sc.dirty[r] = true;
  sc.left = 1;
  sc.top = 1;
  sc.right = columns;
  sc.bottom = sc.rows;
  sc.x = sc.y = 1;
  default_cursor_shape();
  ++sc.generation;
}

bool ega_information(std::uint16_t& cx) {
  if (sc.adapter != Adapter::ega && sc.adapter != Adapter::vga) return false;
  // CH: feature bits, CL: switch settings (an EGA/VGA on a colour monitor).
  cx = 0x0009;
  return true;
}

void set_adapter(Adapter a) {
  sc.adapter = a;
}
Adapter adapter() {
  return sc.adapter;
}

void bios_set_cursor(int column, int row) {
  if (!valid_position(column, row)) return;
  sc.x = column;
  sc.y = row;
  moved();
}

void bios_get_cursor(int& column, int& row) {
  column = sc.x;
  row = sc.y;
}

void set_cursor_shape(std::uint8_t start, std::uint8_t end) {
  sc.shape_start = start;
  sc.shape_end = end;
  moved();
}

void get_cursor_shape(std::uint8_t& start, std::uint8_t& end) {
  start = sc.shape_start;
  end = sc.shape_end;
}

bool cursor_visible() {
  return (sc.shape_start & 0x20) == 0;
}

// ---- CRT-style output ----
void set_window(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > columns || bottom > sc.rows || left > right || top > bottom)
    return;
  sc.left = left;
  sc.top = top;
  sc.right = right;
  sc.bottom = bottom;
  sc.x = left;
  sc.y = top;
  moved();
}

int window_left() {
  return sc.left;
}
int window_top() {
  return sc.top;
}
int window_right() {
  return sc.right;
}
int window_bottom() {
  return sc.bottom;
}

void goto_xy(int x, int y) {
  const int column = sc.left + x - 1, row = sc.top + y - 1;
  if (x < 1 || y < 1 || column > sc.right || row > sc.bottom) return;
  sc.x = column;
  sc.y = row;
  moved();
}

int where_x() {
  return sc.x - sc.left + 1;
}
int where_y() {
  return sc.y - sc.top + 1;
}
std::uint8_t text_attr() {
  return sc.attr;
}
void set_text_attr(std::uint8_t attr) {
  sc.attr = attr;
}

void write_char(std::uint8_t ch) {
  switch (ch) {
    case 13:
      sc.x = sc.left;
      break;
    case 10:
      line_feed();
      break;
    case 8:
      if (sc.x > sc.left) --sc.x;
      break;
    case 7:
      beep();
      return;
    default:
      at(sc.x, sc.y) = Cell{ch, sc.attr};
      changed_row(sc.y);
      if (++sc.x > sc.right) {
        sc.x = sc.left;
        line_feed();
      }
      break;
  }
  moved();
}

void write_glyphs(const std::uint8_t* glyphs, std::size_t count) {
  if (count == 0) return;
  if (count == 1 && sc.x < sc.right) {
    // One glyph short of the edge, as between a display file's colour changes.
    at(sc.x, sc.y) = Cell{glyphs[0], sc.attr};
    ++sc.x;
    changed_row(sc.y);
    moved();
    return;
  }
  while (count > 0) {
    // A cursor already past the window's right edge still takes one glyph before it wraps.
    const std::size_t room = static_cast<std::size_t>(std::max(sc.right - sc.x + 1, 1));
    const std::size_t n = std::min(count, room);
    Cell* cell = &at(sc.x, sc.y);
    for (std::size_t i = 0; i < n; ++i) cell[i] = Cell{glyphs[i], sc.attr};
    changed_row(sc.y);
    sc.x += static_cast<int>(n);
    glyphs += n;
    count -= n;
    if (sc.x > sc.right) {
      sc.x = sc.left;
      line_feed();
    }
  }
  moved();
}

void write_cells(const Cell* cells, std::size_t count) {
  if (count == 0) return;
  while (count > 0) {
    // As write_glyphs: a cursor already past the window's right edge takes one cell, then wraps.
    const std::size_t room = static_cast<std::size_t>(std::max(sc.right - sc.x + 1, 1));
    const std::size_t n = std::min(count, room);
    std::copy_n(cells, n, &at(sc.x, sc.y));
    changed_row(sc.y);
    sc.x += static_cast<int>(n);
    cells += n;
    count -= n;
    if (sc.x > sc.right) {
      sc.x = sc.left;
      const std::uint8_t attr = sc.attr;
      sc.attr = cells[-1].attr;
      line_feed();
      sc.attr = attr;
    }
  }
  moved();
}

void write(std::string_view text) {
  for (char c : text) write_char(static_cast<std::uint8_t>(c));
}

void clear_window() {
  for (int r = sc.top; r <= sc.bottom; ++r) blank(r, sc.left, sc.right);
  sc.x = sc.left;
  sc.y = sc.top;
  moved();
}

void clear_to_eol() {
  if (sc.x <= sc.right) blank(sc.y, sc.x, sc.right);
}

void insert_line() {
  if (sc.y < sc.top || sc.y > sc.bottom) return;
  scroll_region(sc.y, sc.bottom, false);
}

void delete_line() {
  if (sc.y < sc.top || sc.y > sc.bottom) return;
  scroll_region(sc.y, sc.bottom, true);
}

void stdout_write(std::string_view text) {
  if (terminal::active()) {
    write(text);
    return;
  }
  const std::string shown = terminal::cp437_text_to_utf8(std::string(text));
  std::FILE* out = stdout_is_line ? stderr : stdout;
  std::fwrite(shown.data(), 1, shown.size(), out);
  std::fflush(out);
}

void set_stdout_is_caller_line(bool is_line) {
  stdout_is_line = is_line;
}

void sysop_note(std::string_view text) {
  if (!stdout_is_line || terminal::mode() == terminal::Mode::tty) return;
  const std::string shown = terminal::cp437_text_to_utf8(std::string(text)) + "\n";
  std::fwrite(shown.data(), 1, shown.size(), stderr);
  std::fflush(stderr);
}

void reset() {
  sc.adapter = sc.power_on_adapter;
  sc.attr = 0x07;
  set_mode(sc.power_on_mode, false);
}

void set_power_on(std::uint8_t mode, Adapter a) {
  sc.power_on_mode = mode == 7 ? 7 : 3;
  sc.power_on_adapter = a;
}

}  // namespace pc::console
