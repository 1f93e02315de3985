// The local text screen: video mode 3 (colour) or 7 (monochrome), 80 columns by 25, 43 or 50
// rows of (CP437 character, attribute) cells. The cell array is the video memory; everything
// that draws on the sysop's screen writes it, through CRT-style output inside a window or
// directly. pc/terminal shows it on the sysop's terminal.
//
// Coordinates are counted from 1 as on the PC's CRT unit: absolute (column, row) on the
// screen, or relative to the current window for the cursor calls that say so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pc::console {

constexpr int columns = 80;
constexpr int max_rows = 50;

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
};

// ---- video memory ----
int rows();                                  // 25, 43 or 50
Cell cell(int column, int row);              // absolute, 1-based
void put_cell(int column, int row, Cell c);  // absolute, 1-based
// Row-major, rows() * columns cells.
const Cell* video_memory();
// Bumped on every change of the cells, cursor or mode, so a drawer knows what is new.
std::uint64_t generation();
// Rows changed since the drawer last cleared the marks (1-based; index 0 unused).
bool row_dirty(int row);
void clear_dirty();

// ---- video BIOS (INT 10h) ----
std::uint8_t video_mode();  // AH=0Fh: 3 or 7
bool font_8x8();            // 43/50-line mode
// AH=00h (and AX=1112h for the 8x8 font): clears the screen, resets the window to the whole
// screen; 3 with font8x8 gives 50 rows (VGA) or 43 (EGA, see set_adapter).
void set_mode(std::uint8_t mode, bool font8x8 = false);
// AH=12h BL=10h: true (and CX changed) when an EGA or better answers.
bool ega_information(std::uint16_t& cx);
enum class Adapter { mda, cga, ega, vga };
void set_adapter(Adapter a);
Adapter adapter();
// AH=02h / AH=03h, page 0: absolute cursor position, 1-based here.
void bios_set_cursor(int column, int row);
void bios_get_cursor(int& column, int& row);
// AH=01h: cursor scan lines; bit 5 of start hides the cursor.
void set_cursor_shape(std::uint8_t start, std::uint8_t end);
void get_cursor_shape(std::uint8_t& start, std::uint8_t& end);
bool cursor_visible();

// ---- CRT-style output ----
// Window, absolute and inclusive; set_window ignores a window that does not fit the screen.
void set_window(int left, int top, int right, int bottom);
int window_left();
int window_top();
int window_right();
int window_bottom();
// Cursor relative to the window; goto_xy ignores a position outside the window.
void goto_xy(int x, int y);
int where_x();
int where_y();
std::uint8_t text_attr();
void set_text_attr(std::uint8_t attr);

// One character: CR to column 1, LF down (scrolling the window at its bottom), BS one left
// (not past column 1), BEL beeps; anything else is a glyph at the cursor, wrapping at the
// window's right edge and scrolling at its bottom. Cells take the text attribute.
void write_char(std::uint8_t ch);
// A run of glyphs (no CR, LF, BS or BEL among them), as write_char of each in turn, but a row's
// part of the run is stored in one go.
void write_glyphs(const std::uint8_t* glyphs, std::size_t count);
// Glyphs each with an attribute of its own, as write_char of each in turn with the text
// attribute set to the cell's just before it (a row a wrap scrolls in is blanked in the
// attribute of the glyph that wrapped); the text attribute is left as it was.
void write_cells(const Cell* cells, std::size_t count);
void write(std::string_view text);
void clear_window();  // ClrScr: window blanked in the text attribute, cursor to 1,1
void clear_to_eol();  // ClrEol: from the cursor to the window's right edge
void insert_line();
void delete_line();

// Plain lines to "the standard output": through the console once it owns the terminal,
// otherwise straight to the process's standard output (CP437 shown as the locale's characters).
void stdout_write(std::string_view text);
// Standard output is the caller's line (a COM port on stdio): the plain lines above go to
// standard error instead, and so do the sysop's notes below. Set by the machine configuration.
void set_stdout_is_caller_line(bool is_line);
// A line the sysop must see although the local screen is not drawn anywhere: on standard
// error while standard output is the caller's line and no console owns a terminal; otherwise
// nothing, as the local screen shows it already.
void sysop_note(std::string_view text);

// Power-on state: mode 3 (or 7 when the machine configuration says mono), 25 rows, grey on
// black, blank, window the whole screen.
void reset();
// The machine configuration: the mode and the adapter reset() powers on with (3 on a VGA by
// default; a mono machine has 7 on an MDA).
void set_power_on(std::uint8_t mode, Adapter a);

}  // namespace pc::console
