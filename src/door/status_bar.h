// The sysop's two-line status bar on rows 1 and 2 of the local screen. Local only: nothing of
// it reaches the caller. While it is shown the door's local output is confined to a window
// from row 3 down, so the bar is never overwritten.
#pragma once

#include <cstdint>

#include "pc/pstring.h"

namespace kit {

// The bar's own state: the "^" toggle carries from one bar line to the next; the about page's
// first line is the application's.
struct StatusBarState {
  bool highlight_on = false;
  PString about_text;
};
extern StatusBarState status_bar_state;
// Program start: highlight off, no about line.
void init_status_bar();

// Draws two bar lines ("^" switches between the text and the highlight colour and is not
// shown) and narrows the window to rows 3..last the first time.
void show_bar(const PString& line1, const PString& line2);
// 1..9 builds and shows that page (and remembers it in bar_page); 10 removes the bar.
void show_bar_page(std::uint8_t n);
// Clears rows 1 and 2 and gives them back to the window.
void remove_bar();
// Writes a text at an absolute position in rows 1..2 without moving the cursor or the window.
void put_at(std::uint8_t fg, std::uint8_t bg, std::uint8_t column, std::uint8_t row,
            const PString& text);
// After the screen changed between 25 and 43/50 lines: the window again leaves the bar's two
// rows free and the bar is redrawn, or the window is the whole screen when no bar is shown.
void set_bar_window_after_mode_change();

// The two lines of page n (1..9) as built from the door file; exposed for the sysop keys that
// redraw marks and for tests.
void build_bar_page(std::uint8_t n, PString& line1, PString& line2);
// Draws the marks (diamonds) of page n as the door file has them now.
void draw_bar_marks(std::uint8_t n);

}  // namespace kit
