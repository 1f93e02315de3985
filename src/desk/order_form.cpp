/*
 * Takes one request from the caller: a subject, then text lines typed into the request box, then a
 * choice on the Save/Abort bar that may append the request to the request file. Typing goes
 * through read_field, which returns the text and leaves the key that ended it in last_key; the
 * form steers by that key. The lines go to request_lines, which the listing also fills, so they
 * are emptied before use. The bar borrows menu_selection from the main menu, with 1 for Save and 2
 * for Abort.
 */
#include "desk/order_form.h"

#include <algorithm>

#include "desk/desk_config.h"
#include "desk/desk_screen.h"
#include "desk/desk_state.h"
#include "desk/request_file.h"
#include "door/door_state.h"
#include "door/key_reader.h"
#include "door/keys.h"
#include "output/colour_codes.h"
#include "output/output_path.h"
#include "serial/timers.h"

namespace desk {

namespace {

// The Save and Abort items of the bar, as they are written.
PString save_item() {
  return " " + desk_texts.save_label + " ";
}
PString abort_item() {
  return " " + desk_texts.abort_label + " ";
}

// Save ends at column 40 - half and Abort starts at 40 + half. With "Save Request" and a gap of 4,
// Save covers columns 25 to 38 and Abort starts at 42.
std::uint8_t save_column() {
  const int half = desk_config.menu_gap / 2;
  return static_cast<std::uint8_t>(40 - half -
                                   (static_cast<int>(desk_texts.save_label.size()) + 1));
}
std::uint8_t abort_column() {
  return static_cast<std::uint8_t>(40 + desk_config.menu_gap / 2);
}

void draw_box_line(std::uint8_t column, std::uint8_t row, const PString& frame) {
  output::goto_xy(column, row);
  output::write_text(frame);
}

// Save is drawn highlighted, so menu_selection has to be 1 when choose_save_or_abort starts;
// enter_request sets it right after this call.
void draw_save_abort_bar() {
  const DeskConfig& c = desk_config;
  output::goto_xy(1, c.menu_row);
  output::write_text(PString::repeat(' ', 79));
  draw_word_coloured(abort_column(), c.menu_row, abort_item());
  output::set_colour(c.highlight_fg, c.highlight_bg);
  output::goto_xy(save_column(), c.menu_row);
  output::write_text(save_item());
  output::set_colour(15, 0);
}

}  // namespace

PString fill_text(std::uint8_t count) {
  if (desk_config.fill_char.empty()) return PString();
  return PString::repeat(desk_config.fill_char[0], count);
}

// ESC returns the text typed so far just as Enter does; a caller that needs to tell them apart
// looks at last_key.
PString read_field(std::uint8_t width) {
  const DeskConfig& c = desk_config;
  output::set_colour(c.input_fg, c.input_bg);
  // A width of 0 accepts nothing; 255 wraps the limit to 0 and accepts nothing either.
  const std::uint8_t limit = width > 0 ? static_cast<std::uint8_t>(width + 1) : 0;
  PString text;
  // count is the position of the next character, starting at 1. For a width of 3 the limit is 4,
  // so typing stops after three characters, and Backspace needs count above 1, which means there
  // is a character to remove.
  std::uint8_t count = 1;
  do {
    last_key = kit::get_key();
    if (last_key >= 32 && last_key <= 174 && count < limit) {
      text.push_back(static_cast<char>(last_key));
      ++count;
      output::write_text(PString::of(static_cast<char>(last_key)));
    } else if (last_key == kit::key::backspace && count > 1) {
      text.pop_back();
      output::set_colour(c.field_fg, c.field_bg);
      // Steps back, covers the character with the fill character in the field's colours, and steps
      // back again so the next key lands there.
      output::write_text("\b" + fill_text(1) + "\b");
      output::set_colour(c.input_fg, c.input_bg);
      --count;
    }
  } while (last_key != kit::key::enter && last_key != kit::key::escape);
  return text;
}

void draw_request_box() {
  const DeskConfig& c = desk_config;
  const PString frame = "[" + fill_text(c.text_width) + "]";
  for (int k = 1; k <= c.text_line_count; ++k) {
    // The opening bracket stands one column left of text_x, which leaves text_x as the first
    // typing position that enter_request moves to.
    const auto column = static_cast<std::uint8_t>(c.text_x - 1);
    const auto row = static_cast<std::uint8_t>(c.text_y + k - 1);
    // Each row flashes by itself before the next is begun, and every colour stays up for one
    // delay. Five rows with a delay of 20 therefore hold the screen for 5 * 3 * 20 = 300 ms.
    if (animate_box) {
      output::set_colour(c.flash1_fg, c.flash1_bg);
      draw_box_line(column, row, frame);
      output::set_colour(c.flash2_fg, c.flash2_bg);
      serial::delay_ms(c.animation_delay);
      draw_box_line(column, row, frame);
      output::set_colour(c.flash3_fg, c.flash3_bg);
      serial::delay_ms(c.animation_delay);
      draw_box_line(column, row, frame);
      serial::delay_ms(c.animation_delay);
    }
    output::set_colour(c.bracket_fg, c.bracket_bg);
    output::goto_xy(column, row);
    output::write_text(c.open_bracket);
    output::set_colour(c.field_fg, c.field_bg);
    output::write_text(fill_text(c.text_width));
    output::set_colour(c.bracket_fg, c.bracket_bg);
    output::write_text(c.close_bracket);
  }
}

std::uint8_t choose_save_or_abort() {
  const DeskConfig& c = desk_config;
  do {
    last_key = kit::get_key();
    // Drops the highlight background left by the previous pass, so the item losing the highlight
    // is redrawn on background 0.
    output::set_colour(15, 0);
    if (last_key == kit::key::left && menu_selection == 2) {
      menu_selection = 1;
      draw_word_coloured(abort_column(), c.menu_row, abort_item());
    } else if (last_key == kit::key::right && menu_selection == 1) {
      menu_selection = 2;
      draw_word_coloured(save_column(), c.menu_row, save_item());
    }
    output::set_colour(c.highlight_fg, c.highlight_bg);
    if (menu_selection == 1) {
      output::goto_xy(save_column(), c.menu_row);
      output::write_text(save_item());
    } else {
      output::goto_xy(abort_column(), c.menu_row);
      output::write_text(abort_item());
    }
  } while (last_key != kit::key::escape && last_key != kit::key::enter);
  return menu_selection;
}

void enter_request() {
  const DeskConfig& c = desk_config;
  // The subject field, empty.
  output::goto_xy(static_cast<std::uint8_t>(c.subject_x), static_cast<std::uint8_t>(c.subject_y));
  output::set_colour(c.subject_label_fg, c.subject_label_bg);
  output::write_text(desk_texts.subject_label + " ");
  output::set_colour(c.bracket_fg, c.bracket_bg);
  output::write_text(c.open_bracket);
  output::set_colour(c.field_fg, c.field_bg);
  output::write_text(fill_text(c.subject_width));
  output::set_colour(c.bracket_fg, c.bracket_bg);
  output::write_text(c.close_bracket);

  // Past the label, its blank and the bracket: with subject_x 5 and "Subject", the label fills 5
  // to 11, the bracket is at 13 and typing starts at 14.
  output::goto_xy(static_cast<std::uint8_t>(c.subject_x + desk_texts.subject_label.size() + 2),
                  static_cast<std::uint8_t>(c.subject_y));
  request_subject = read_field(c.subject_width);

  // The menu loop redraws just the menu row after an order, so a saved request's text can still
  // stand in the box.
  if (request_saved) draw_request_box();

  // The text lines. The form may use one line past the box (text_line_count + 1); counts
  // that would pass the 100 request lines stop at the last one.
  const int line_count = std::min<int>(c.text_line_count, request_line_capacity - 1);
  // Every line the form may use starts empty, whatever a listing left in them.
  for (int k = 1; k <= line_count + 1; ++k) request_lines[k].clear();
  int i = 1;
  auto row = static_cast<std::uint8_t>(c.text_y);
  int lines = 0;
  for (;;) {
    output::goto_xy(static_cast<std::uint8_t>(c.text_x), row);
    request_lines[i] = read_field(c.text_width);
    lines = i;
    const bool empty = request_lines[i].empty();
    if (last_key == kit::key::escape) break;
    // Enter.
    ++i;
    ++row;
    if (empty) break;
    if (i > line_count) {
      lines = i;  // the extra last line, empty
      break;
    }
  }

  // An empty line ends the typing, so an empty first line means there is no text at all, and the
  // form closes without showing the bar.
  if (request_lines[1].empty()) return;

  draw_save_abort_bar();
  menu_selection = 1;
  do {
    if (choose_save_or_abort() == 1) {
      append_request(request_file_name(), kit::door_file.user_name(), request_subject, lines);
      request_saved = true;
    }
  } while (last_key != kit::key::enter && last_key != kit::key::escape);
}

}  // namespace desk
