// The desk's layout, colours and texts: kel_req.cfg in the BBS directory (43 lines, one value
// each, in a fixed order) and LANGUAGE.nnn in the desk's data directory (11 texts).
#pragma once

#include <cstdint>

#include "pc/pstring.h"

namespace desk {

struct DeskConfig {
  std::uint8_t menu_row = 0;
  std::uint8_t menu_gap = 0;
  std::uint8_t text_line_count = 0;
  std::uint16_t handle_x = 0, handle_y = 0;
  std::uint16_t location_x = 0, location_y = 0;
  std::uint16_t text_x = 0, text_y = 0;
  std::uint8_t text_width = 0;
  PString data_directory;
  std::uint8_t subject_width = 0;
  std::uint16_t subject_x = 0, subject_y = 0;
  std::uint8_t animation_delay = 0;
  std::uint8_t flash1_fg = 0, flash2_fg = 0, flash3_fg = 0;
  std::uint8_t bracket_fg = 0, field_fg = 0, input_fg = 0;
  PString open_bracket, close_bracket, fill_char;  // one character each (or empty)
  std::uint8_t input_bg = 0;
  std::uint8_t flash1_bg = 0, flash2_bg = 0, flash3_bg = 0;
  std::uint8_t bracket_bg = 0, field_bg = 0;
  std::uint8_t highlight_fg = 0, highlight_bg = 0;
  std::uint8_t word_colour_1 = 0, word_colour_2 = 0, word_colour_3 = 0;
  std::uint8_t handle_label_fg = 0, location_label_fg = 0, subject_label_fg = 0;
  std::uint8_t handle_label_bg = 0, location_label_bg = 0, subject_label_bg = 0;
  std::uint8_t view_requests_level = 0;
};

struct DeskTexts {
  PString order_label, info_label, view_label, quit_label, save_label, abort_label, listing_prompt,
      handle_label, location_label, subject_label, listing_title;
};

extern DeskConfig desk_config;
extern DeskTexts desk_texts;
// Line 15 of kel_req.cfg: the request box flashes in three colours when drawn.
extern bool animate_box;
// Program start: nothing read, the built-in texts not yet taken, no animation.
void init_desk_config();

// Reads kel_req.cfg and the caller's language file. A missing or unreadable kel_req.cfg (or
// language file that exists but cannot be read) is an I/O error that ends the program through
// the run-time error path.
void load_desk_config();

// The built-in English texts.
DeskTexts built_in_desk_texts();
// The language file's three digits for a language number: its last decimal digit after two
// zeros ("001" for 1, "002" for 12).
PString language_file_digits(std::uint8_t language);

}  // namespace desk
