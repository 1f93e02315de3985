/*
 * Builds the sysop's bar pages from the door file and draws them straight into rows 1 and 2 of the
 * local screen. show_bar_page leads the way: it builds two lines of text, show_bar draws them and
 * narrows the window if needed, and draw_bar_marks adds the diamonds on top. Drawing is wrapped in
 * a SavedCursor so the door's own output carries on where it was. door.bar_shown tells whether the
 * window currently starts at row 3 and must change together with it.
 */
#include "door/status_bar.h"

#include <algorithm>
#include <string>

#include "door/door_state.h"
#include "door/drop_files.h"
#include "pc/console.h"

namespace kit {

StatusBarState status_bar_state;

void init_status_bar() {
  status_bar_state = StatusBarState();
}

namespace {

namespace con = pc::console;

constexpr char box_horizontal = '\xC4';
constexpr char diamond = '\x04';

// Packs a text-mode attribute: bits 0 to 3 are the text colour, 4 to 6 the background, 7 the
// blink. Text 0x8C on background 1 gives 0x9C; a background of 15 is cut to 7.
std::uint8_t attribute(std::uint8_t fg, std::uint8_t bg) {
  return static_cast<std::uint8_t>((fg & 0x8F) | ((bg & 0x07) << 4));
}

// Cursor (within the window), text attribute and cursor shape, put back when drawing ends.
struct SavedCursor {
  int x = 1, y = 1;
  std::uint8_t attr = 0x07, shape_start = 0, shape_end = 0;

  void save() {
    x = con::where_x();
    y = con::where_y();
    attr = con::text_attr();
    con::get_cursor_shape(shape_start, shape_end);
    // Bit 0x20 in the start line hides the cursor while drawing. The saved shape_start lacks the
    // added bit, so restore brings back the old shape.
    con::set_cursor_shape(static_cast<std::uint8_t>(shape_start | 0x20), shape_end);
  }
  void restore() const {
    con::set_text_attr(attr);
    // The height is that of the window as it is now, which may differ from the one at save, so the
    // position is clamped into it.
    int height = con::window_bottom() - con::window_top() + 1;
    con::goto_xy(std::clamp(x, 1, con::columns), std::clamp(y, 1, height));
    con::set_cursor_shape(shape_start, shape_end);
  }
};

// Writes directly into the bar's row, cut at column 80.
void put_text(int column, int row, std::string_view text, std::uint8_t attr) {
  for (char ch : text) {
    if (column > con::columns) return;
    con::put_cell(column++, row, con::Cell{static_cast<std::uint8_t>(ch), attr});
  }
}

void clear_row_from(int column, int row, std::uint8_t attr) {
  for (; column <= con::columns; ++column) con::put_cell(column, row, con::Cell{' ', attr});
}

// Each '^' flips the highlight, and both the flag and fg carry over to the next line. The flag
// even outlives show_bar, while fg starts there in the text colour, so the two lines together need
// an even number of '^'.
void write_bar_line(int row, const PString& line, std::uint8_t& fg) {
  int column = 1;
  for (char ch : line) {
    if (ch == '^') {
      status_bar_state.highlight_on = !status_bar_state.highlight_on;
      fg = status_bar_state.highlight_on ? door.bar_highlight_colour : door.bar_text_colour;
      continue;
    }
    // Past column 80 the loop goes on without drawing, because a later '^' must still flip the
    // highlight.
    if (column <= con::columns)
      put_text(column, row, std::string_view(&ch, 1), attribute(fg, door.bar_background));
    ++column;
  }
  if (column <= con::columns)
    clear_row_from(column, row, attribute(door.bar_text_colour, door.bar_background));
}

// Right-aligns but does not cut: 42 in width 5 gets three leading blanks, while a longer number
// pushes the rest of the line to the right.
std::string number(std::int64_t value, std::size_t width) {
  std::string text = std::to_string(value);
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

// Cuts or fills to exactly the width, which keeps the brackets after it in fixed columns.
std::string padded(const PString& text, std::size_t width) {
  std::string s = text.str();
  s.resize(width, ' ');
  return s;
}

std::string value(const std::string& text) {
  return "^" + text + "^";
}

}  // namespace

void show_bar(const PString& line1, const PString& line2) {
  SavedCursor saved;
  saved.save();
  std::uint8_t fg = door.bar_text_colour;
  write_bar_line(1, line1, fg);
  write_bar_line(2, line2, fg);
  // Only the first showing moves the window; doing it again would shift the cursor up two more
  // rows. A cursor on row 10 becomes y 8, and one on row 1 or 2 falls below 1 and is clamped to 1
  // by restore.
  if (!door.bar_shown) {
    con::set_window(1, 3, con::columns, con::window_bottom());
    saved.y -= 2;  // the same screen line in the narrowed window
  }
  door.bar_shown = true;
  saved.restore();
}

void remove_bar() {
  if (!door.bar_shown) return;
  SavedCursor saved;
  saved.save();
  con::set_window(1, 1, con::columns, con::window_bottom());
  clear_row_from(1, 1, saved.attr);
  clear_row_from(1, 2, saved.attr);
  // Undoes the shift of show_bar: y 8 in the window from row 3 is y 10 in the full one.
  saved.y += 2;
  door.bar_shown = false;
  saved.restore();
}

void put_at(std::uint8_t fg, std::uint8_t bg, std::uint8_t column, std::uint8_t row,
            const PString& text) {
  if (row < 1 || row > 2 || column < 1 || column > con::columns) return;
  // Colours are mapped to what a monochrome screen can show. On background 7 the text turns black,
  // blinking if it blinked in colour. On other backgrounds, which become black, colours 0 to 6
  // turn to 7 and 8 to 14 to 15, with the blink bit kept: 0x8A becomes 0x8F.
  if (door.monochrome) {
    if (bg == 7) {
      fg = fg > 0x80 ? 0x80 : 0;
    } else {
      bg = 0;
      if (fg <= 6)
        fg = 7;
      else if (fg >= 8 && fg <= 14)
        fg = 15;
      else if (fg >= 0x80 && fg <= 0x86)
        fg = 0x87;
      else if (fg >= 0x88 && fg <= 0x8E)
        fg = 0x8F;
    }
  }
  SavedCursor saved;
  saved.save();
  put_text(column, row, text.view(), attribute(fg, bg));
  saved.restore();
}

// Values are wrapped in '^' pairs so they show in the highlight colour. A page number outside 1 to
// 9 gives two empty lines.
void build_bar_page(std::uint8_t n, PString& line1, PString& line2) {
  const DoorFileRecord& f = door_file;
  std::string a, b;
  switch (n) {
    case 1:
      a = " User [" + value(padded(f.user_name(), 30)) + "][" + value(padded(f.location(), 30)) +
          "]  Vip [ ]";
      b = " Comment [" + value(padded(f.comment(), 45)) + "]  Help F5-F8   Chat [ ]";
      break;
    case 2:
      // Byte totals are shown in whole millions, rounded down: 5,400,000 shows as 5.
      a = " LvL [" + value(number(f.security_level(), 3)) + "] UL(#/Mb) [" +
          value(number(f.uploads(), 5)) + "/" + value(number(f.upload_bytes() / 1000000, 5)) +
          "] Posted  [" + value(number(f.messages_posted(), 5)) + "] Calls [" +
          value(number(f.calls(), 5)) + "]";
      b = " Min [" + value(number(minutes_left(), 3)) + "] DL(#/Mb) [" +
          value(number(f.downloads(), 5)) + "/" + value(number(f.download_bytes() / 1000000, 5)) +
          "] Recived [" + value(number(f.messages_received(), 5)) + "] Kill User [ ]";
      break;
    case 3:
      a = " UL Week [" + value(number(f.upload_bytes_week(), 11)) + "]      UL Month [" +
          value(number(f.upload_bytes_month(), 11)) + "]      Byte Cred [" +
          value(number(f.byte_credit(), 11)) + "]";
      b = " DL Week [" + value(number(f.download_bytes_week(), 11)) + "]      UL Month [" +
          value(number(f.download_bytes_month(), 11)) + "]      File Cred [" +
          value(number(f.file_credit(), 11)) + "]";
      break;
    case 4:
      a = " Baud rate  [" + value(number(f.baud_rate(), 5)) + "] Top UL CPS [" +
          value(number(f.top_upload_cps(), 4)) + "] Lastdate [" + value(f.last_date().str()) +
          "] First date [" + value(f.first_date().str()) + "]";
      b = " Lock rate [" + value(number(f.lock_rate(), 6)) + "] Top DL CPS [" +
          value(number(f.top_download_cps(), 4)) + "] Lasttime [" + value(f.last_time().str()) +
          "] Birthdate  [" + value(f.birth_date().str()) + "]";
      break;
    case 5:
      a = " Alt: [^C^]hat    Send [^G^]arbage    [^H^]ang Up    [^Q^]uit Door    Clean [^S^]creen";
      b = "      [^T^]ype File    [^Z^]end File  [^J^]ump 2 Dos [^L^]ockout";
      break;
    case 6:
      a = " Shift: [^\x18^] Inc Time 1 Min    [^\x1A^] Inc Time 5 Min    To Inc Acx 5 [^Page Up^]";
      b = "        [^\x19^] Dec Time 1 Min    [^\x1B^] Dec Time 5 Min    To Dec Acx 5 [^Page "
          "Down^]";
      break;
    case 7:
      a = " Shift: [^Insert^] Toggle Vip  User    [^Home^] Will Send Bell To Wpke User Up ;)";
      b = "        [^Delete^] Toggle Kill User    [^End^]  Toggle 25/43/50 Screen Lines Mode";
      break;
    case 8:
      a = " [^F1^]..[^F4^] Information  [^F5^] Help: Alt Keys  [^F6^] Help: Arrow/PgUp/PgDn Keys";
      b = " [^F7^] Help: Ins/Home/Del/End Keys  [^F9^] About Door  [^F10^] Removes The Bar";
      break;
    case 9:
      a = status_bar_state.about_text.str();
      b = std::string(2, box_horizontal) + "^[ DROVAN 2.66 door kit ]^" +
          std::string(2, box_horizontal);
      break;
    default:
      break;
  }
  line1 = PString(a);
  line2 = PString(b);
}

namespace {

// A mark that is off leaves its bracket blank in the bar's own colours.
void draw_mark(bool on, std::uint8_t colour, std::uint8_t column, std::uint8_t row) {
  if (on)
    put_at(colour, door.bar_background, column, row, PString::of(diamond));
  else
    put_text(column, row, " ", attribute(door.bar_text_colour, door.bar_background));
}

}  // namespace

// Must run after show_bar, whose lines hold a blank at these places. The columns are those of the
// blanks inside "[ ]" in build_bar_page, so changing a text or width there means changing them
// here. Bit 7 in the colours makes the diamonds blink.
void draw_bar_marks(std::uint8_t n) {
  if (n == 1) {
    draw_mark(door_file.vip_user(), 0x8A, 78, 1);
    draw_mark(door_file.chat_requested(), 0x8C, 78, 2);
  } else if (n == 2) {
    draw_mark(door_file.kill_user(), 0x8C, 62, 2);
  }
}

void show_bar_page(std::uint8_t n) {
  // Removing the bar leaves door.bar_page as it was, so the last page is still known.
  if (n == 10) {
    remove_bar();
    return;
  }
  if (n < 1 || n > 9) return;
  PString line1, line2;
  build_bar_page(n, line1, line2);
  show_bar(line1, line2);
  draw_bar_marks(n);
  door.bar_page = n;
}

void set_bar_window_after_mode_change() {
  if (door.bar_shown) {
    // show_bar leaves the window alone while bar_shown is set, so the new height has to be set
    // here, before the page is redrawn.
    con::set_window(1, 3, con::columns, con::rows());
    show_bar_page(door.bar_page);
  } else {
    con::set_window(1, 1, con::columns, con::rows());
  }
}

}  // namespace kit
