// The desk screen: title lines on the status bar, the background picture kel_req.ans, the
// Handle, Location and Subject fields, the request box and the one-row menu.
#pragma once

#include <cstdint>

#include "desk/desk_state.h"
#include "pc/pstring.h"

namespace desk {

// The item's text with one blank on each side, as the menu row shows it.
PString padded_item(MenuItem item);
// The column at which an item starts on the menu row (wraps as an 8-bit value).
std::uint8_t menu_item_column(MenuItem item);

void draw_desk_screen();
// Status-bar title, picture, fields and box: the screen without its menu row.
void draw_desk_background();
void draw_menu_row(MenuItem selected);
// After a sub-screen: the menu row cleared, then drawn with Quit highlighted.
void redraw_menu_row_after_subscreen();
// Writes the highlighted form of an item at its column.
void draw_highlighted_item(MenuItem item);
// Each character in one of three foreground colours: blanks and first letters of words in
// word colour 1, second and third letters in colour 2, the rest in colour 3.
void draw_word_coloured(std::uint8_t x, std::uint8_t y, const PString& text);
// The two title lines of the local status bar, in the desk's colours.
void show_desk_title_bar();

// The texts of our own: the credit line, the status bar's second title line.
extern const char* const desk_credit_line;
extern const char* const desk_title_line_2;

}  // namespace desk
