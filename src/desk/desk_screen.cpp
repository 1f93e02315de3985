/*
 * Draws the desk's main screen from desk_config and desk_texts: the background picture first, the
 * caller's fields and the request box over it, then the menu row. Menu columns are worked out from
 * the padded labels' lengths, so a language file with longer texts shifts the items by itself. The
 * drawing functions leave their last colour set and draw_word_coloured changes the foreground
 * alone, so a caller picks the background beforehand.
 */
#include "desk/desk_screen.h"

#include "desk/desk_config.h"
#include "desk/order_form.h"
#include "door/door_state.h"
#include "door/status_bar.h"
#include "output/colour_codes.h"
#include "output/display_file.h"
#include "output/output_path.h"

namespace desk {

const char* const desk_credit_line = "KeL_GLYPH oRDeRDeSK - ascee requests, built on DROVAN 2.66";
const char* const desk_title_line_2 =
    "           Requests go to kel_req.req   -   F5..F8 sysop keys   -   F9 about";

namespace {

const PString& item_label(MenuItem item) {
  switch (item) {
    case order_item:
      return desk_texts.order_label;
    case info_item:
      return desk_texts.info_label;
    case view_item:
      return desk_texts.view_label;
    default:
      return desk_texts.quit_label;
  }
}

// Label, blank, opening bracket, contents, closing bracket.
void draw_field(std::uint16_t x, std::uint16_t y, const PString& label, std::uint8_t label_fg,
                std::uint8_t label_bg, const PString& contents) {
  // The contents start at x + label length + 2, past the blank and a one-character bracket;
  // enter_request places its cursor by the same sum. Coordinates are cut to a byte, so 300 lands
  // on 44.
  const DeskConfig& c = desk_config;
  output::goto_xy(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y));
  output::set_colour(label_fg, label_bg);
  output::write_text(label + " ");
  output::set_colour(c.bracket_fg, c.bracket_bg);
  output::write_text(c.open_bracket);
  output::set_colour(c.field_fg, c.field_bg);
  output::write_text(contents);
  output::set_colour(c.bracket_fg, c.bracket_bg);
  output::write_text(c.close_bracket);
}

}  // namespace

PString padded_item(MenuItem item) {
  return " " + item_label(item) + " ";
}

// The row is built outwards from column 40, two items on each side. With the built-in texts and a
// gap of 4 the padded widths are 13, 12, 15 and 13, giving columns 9, 26, 42 and 61 with four
// blanks between neighbours.
std::uint8_t menu_item_column(MenuItem item) {
  const int gap = desk_config.menu_gap;
  const int half = gap / 2;
  const int p1 = static_cast<int>(padded_item(order_item).size());
  const int p2 = static_cast<int>(padded_item(info_item).size());
  const int p3 = static_cast<int>(padded_item(view_item).size());
  int column = 0;
  switch (item) {
    case order_item:
      column = 40 - (p1 + p2 + gap + half);
      break;
    case info_item:
      column = 40 - (p2 + half);
      break;
    case view_item:
      column = 40 + half;
      break;
    default:
      column = 40 + p3 + gap + half;
      break;
  }
  return static_cast<std::uint8_t>(column);
}

void show_desk_title_bar() {
  kit::door.bar_text_colour = 15;
  kit::door.bar_background = 1;
  kit::show_bar(PString::repeat(' ', 26) + "-*- [KeL_GLYPH oRDeRDeSK] -*-", desk_title_line_2);
}

void draw_desk_background() {
  const DeskConfig& c = desk_config;
  show_desk_title_bar();
  output::display_file(c.data_directory + "\\kel_req.ans", false);
  draw_field(c.handle_x, c.handle_y, desk_texts.handle_label, c.handle_label_fg, c.handle_label_bg,
             kit::door_file.user_name());
  draw_field(c.location_x, c.location_y, desk_texts.location_label, c.location_label_fg,
             c.location_label_bg, kit::door_file.location());
  draw_field(c.subject_x, c.subject_y, desk_texts.subject_label, c.subject_label_fg,
             c.subject_label_bg, fill_text(c.subject_width));
  draw_request_box();
}

void draw_desk_screen() {
  menu_selection = order_item;
  draw_desk_background();
  draw_menu_row(order_item);
}

void draw_highlighted_item(MenuItem item) {
  // The colour first, then the position: the same bytes as the Save/Abort bar sends.
  output::set_colour(desk_config.highlight_fg, desk_config.highlight_bg);
  output::goto_xy(menu_item_column(item), desk_config.menu_row);
  output::write_text(padded_item(item));
}

// Leaves menu_selection alone: the caller keeps it equal to the item passed here, or the next
// arrow key would move from the wrong place.
void draw_menu_row(MenuItem selected) {
  draw_highlighted_item(selected);
  output::set_colour(15, 0);
  for (MenuItem item = order_item; item <= quit_item; ++item) {
    if (item != selected)
      draw_word_coloured(menu_item_column(item), desk_config.menu_row, padded_item(item));
  }
}

// The Save/Abort bar uses this same row with other columns, so its remains are cleared before the
// items are drawn.
void redraw_menu_row_after_subscreen() {
  output::goto_xy(1, desk_config.menu_row);
  output::clear_to_eol();
  draw_menu_row(quit_item);
}

void draw_word_coloured(std::uint8_t x, std::uint8_t y, const PString& text) {
  output::goto_xy(x, y);
  // Starting at 1 treats the first character as if a blank came before it. In "View" the counter
  // reads 2, 3, 4, 5: V in colour 1, i and e in colour 2, w in colour 3.
  int letter = 1;
  for (char ch : text) {
    if (ch == ' ') letter = 0;
    ++letter;
    if (letter <= 2) {
      output::set_foreground(desk_config.word_colour_1);
    } else if (letter <= 4) {
      output::set_foreground(desk_config.word_colour_2);
    } else {
      output::set_foreground(desk_config.word_colour_3);
    }
    output::write_text(PString::of(ch));
  }
}

}  // namespace desk
