/*
 * Draws and refreshes a local status window while the transfer engine runs. The engine calls
 * transfer_window: a starting call saves the screen and paints the fixed labels, later calls fill
 * in the figures, and an ending call puts the screen back. The saved cells, cursor position and
 * last byte count live in transfer_window_state, so the starting call must come before the ending
 * one. The two calculations and the ESC check keep no state of their own here.
 */
#include "door/transfer_window.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "door/door_state.h"
#include "door/keys.h"
#include "output/local_cursor.h"
#include "output/text_format.h"
#include "pc/console.h"
#include "pc/keyboard.h"
#include "serial/com_port.h"
#include "serial/timers.h"
#include "transfer/protocol.h"

namespace kit {

TransferWindowState transfer_window_state;

void init_transfer_window() {
  transfer_window_state = TransferWindowState();
}

namespace {

namespace con = pc::console;
constexpr char line_h = '\xC4';
constexpr int bar_length = 74;

// Packs a text attribute: the mask keeps the foreground's low four bits and the blink bit, and the
// background goes into bits 4 to 6. Foreground 0x0E on background 1 gives 0x1E.
std::uint8_t colour(std::uint8_t fg) {
  return static_cast<std::uint8_t>((fg & 0x8F) | ((door.bar_background & 0x07) << 4));
}

// Rows are counted from the top of the current text window.
void write_at(int column, int row, const PString& text) {
  con::goto_xy(column, row);
  con::write(text.view());
}

void write_row(int row, const PString& text) {
  con::set_text_attr(colour(door.bar_text_colour));
  con::goto_xy(1, row);
  con::write(text.view());
  con::clear_to_eol();
}

// A negative count becomes 0, since a cast to size_t would turn it into a huge length. Callers
// subtract text lengths and depend on this for long titles and names.
PString line_of(char ch, int count) {
  return PString::repeat(ch, static_cast<std::size_t>(std::max(count, 0)));
}

void draw_window(const PString& title) {
  // A 20-character title gets 55 line characters, which makes the row 79 columns wide like the
  // rows below it.
  write_row(1, " " + line_of(line_h, 76 - static_cast<int>(title.size()) - 1) + "[" + title + "]-");
  write_row(2, " FileName-:");
  write_row(3, " " + line_of(line_h, 78));
  write_row(4, PString(" Estimated-Time") + line_h + ":       FileSize" + line_h + line_h +
                   "--:         Bytes   TroughPut" + line_h + line_h + "--:      CPS");
  write_row(5, PString(" Elapsed-Time") + line_h +
                   "--:       Transferred-:         Bytes   Efficiency" + line_h + "--:      %");
  write_row(6, PString(" Remaining-Time-:       Remaining") + line_h +
                   "--:         Bytes   Total-Errors-:      #");
  write_row(7, PString(" \xDA") + line_of(line_h, 76) + "\xBF");
  write_row(8, PString(" \xB3 ") + line_of('\xB1', 74) + " \xB3");
  write_row(9, PString(" \xC0") + line_of(line_h, 76) + "\xD9");
  // The credit line: highlighted parts between the marks, no line end.
  con::set_text_attr(colour(door.bar_text_colour));
  con::goto_xy(1, 10);
  const PString credit = line_of(line_h, 7) +
                         "[ ^DROVAN V2.66^ internal ^ZMODEM^ transfer window ]" +
                         line_of(line_h, 7);
  // Each ^ switches the colour and is not printed, so the marks take up no columns.
  bool highlight = false;
  for (char ch : credit) {
    if (ch == '^') {
      highlight = !highlight;
      con::set_text_attr(colour(highlight ? door.bar_highlight_colour : door.bar_text_colour));
      continue;
    }
    con::write_char(static_cast<std::uint8_t>(ch));
  }
  con::clear_to_eol();
  con::set_text_attr(colour(door.bar_highlight_colour));
}

void update(transfer::TransferProtocol& protocol) {
  TransferWindowState& w = transfer_window_state;
  w.file_size = transfer::get_file_size(protocol);
  const std::int32_t remaining = transfer::get_bytes_remaining(protocol);
  w.bytes_done = transfer::get_bytes_transferred(protocol);
  // The rate below takes 18.2 ticks as a second: 182 ticks and 23040 new bytes give 2304 CPS. With
  // no ticks yet it is 0, which avoids dividing by zero.
  const std::int32_t ticks = transfer::get_elapsed_ticks(protocol);

  con::set_text_attr(colour(door.bar_highlight_colour));
  PString name = transfer::get_file_name(protocol);
  // The padding always ends at column 78, so a shorter name wipes out the rest of a longer one: 12
  // characters get 54 blanks.
  write_at(12, 2, " " + name + line_of(' ', 78 - static_cast<int>(name.size()) - 12));
  const std::int32_t seconds = serial::ticks_to_seconds(ticks);
  write_at(18, 5,
           output::number_to_text(seconds / 60, 3) + ":" +
               output::two_digits(static_cast<std::uint8_t>(seconds % 60)));
  write_at(38, 4, output::number_to_text(w.file_size, 8));
  write_at(38, 5, output::number_to_text(w.bytes_done, 8));
  write_at(38, 6, output::number_to_text(remaining, 8));

  // Bytes the receiver already had (a resumed file) are not counted.
  w.throughput =
      ticks > 0 ? (w.bytes_done - transfer::get_initial_offset(protocol)) / (ticks / 18.2) : 0;
  write_at(69, 4, output::number_to_text(static_cast<std::int32_t>(w.throughput), 5));
  write_at(
      69, 5,
      output::number_to_text(efficiency_percent(w.throughput, door.port ? door.port->baud : 0), 5));
  write_at(69, 6, output::number_to_text(transfer::get_total_errors(protocol), 5));

  // The blocks drawn below only cover cells and never clear them, so the empty bar is repainted
  // when the count is zero or has gone back, as when another file begins.
  if (w.bytes_done == 0 || w.bytes_done < w.last_bytes_done) {
    con::set_text_attr(colour(door.bar_text_colour));
    write_at(4, 8, line_of('\xB1', bar_length));
    con::set_text_attr(colour(door.bar_highlight_colour));
  }
  w.last_bytes_done = w.bytes_done;
  const int blocks = progress_blocks(remaining, w.file_size);
  if (blocks > 0) write_at(4, 8, line_of('\xDB', blocks));
}

}  // namespace

// Scales the fraction done to 74 cells and drops the remainder: 250 of 1000 bytes remaining is
// 0.75, or 55.5, so 55 cells. The clamp covers a remaining count that is negative or larger than
// the file, and an empty file returns before the division.
int progress_blocks(std::int32_t remaining, std::int32_t file_size) {
  if (file_size == 0) return 0;
  const double fraction = 1.0 - static_cast<double>(remaining) / file_size;
  const int n = static_cast<int>(std::trunc((fraction * 100) / (100.0 / bar_length)));
  return std::clamp(n, 0, bar_length);
}

std::int32_t efficiency_percent(double throughput, std::int32_t bits_per_second) {
  if (bits_per_second == 0) return 0;
  // Rounded half away from zero, as lround does, without linking the maths library for it.
  const double percent = 100.0 * throughput / bits_per_second;
  // The cast cuts toward zero, so the half is added away from zero first: 9.58 becomes 10.08 and
  // then 10.
  return static_cast<std::int32_t>(percent < 0 ? percent - 0.5 : percent + 0.5);
}

// Must run before anything is drawn or the cursor is hidden. The 4000 bytes are 80 x 25 cells of
// two bytes, character then attribute.
void save_screen() {
  TransferWindowState& w = transfer_window_state;
  w.saved_x = con::where_x();
  w.saved_y = con::where_y();
  w.saved_attr = con::text_attr();
  // The first 25 rows, also in the 43/50-line modes.
  std::memcpy(w.saved_screen, con::video_memory(), sizeof w.saved_screen);
}

void restore_screen() {
  TransferWindowState& w = transfer_window_state;
  // Cell 165 goes back to column 6 of row 3, and its two bytes are at offsets 330 and 331.
  for (int i = 0; i < 2000; ++i)
    con::put_cell(i % 80 + 1, i / 80 + 1,
                  con::Cell{w.saved_screen[2 * i], w.saved_screen[2 * i + 1]});
  con::set_text_attr(w.saved_attr);
  con::goto_xy(w.saved_x, w.saved_y);
}

void transfer_window(transfer::TransferProtocol& protocol, bool starting, bool ending) {
  if (starting) {
    save_screen();
    output::hide_cursor();
    // Starts the comparison in update afresh, so a count left from an earlier transfer does not
    // matter.
    transfer_window_state.last_bytes_done = 0;
    draw_window(transfer_window_state.window_title);
  } else if (ending) {
    restore_screen();
    output::restore_cursor_shape();
  } else {
    update(protocol);
  }
}

bool escape_pressed() {
  // Checked first so that the read does not wait for a key and hold up the transfer.
  if (!pc::keyboard::key_pressed()) return false;
  const std::uint8_t ch = pc::keyboard::read_char();
  // An extended key comes as 0 and its scan code: both go, so Alt+] (scan code 27) does not
  // read as ESC.
  if (ch == 0) {
    if (pc::keyboard::key_pressed()) pc::keyboard::read_char();
    return false;
  }
  return ch == key::escape;
}

}  // namespace kit
