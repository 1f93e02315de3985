/*
 * Runs the desk from program start to exit: state is reset, the door started, the configuration
 * loaded, and the menu loop dispatches to the order form, the information screen and the listing.
 * Control passes between these through menu_selection, menu_choice and last_key, and an ESC left
 * in last_key ends both the menu loop and the loop around it. Without a drop file a banner is
 * shown and the program halts before any configuration is read.
 */
#include "desk/request_desk.h"

#include <string>

#include "desk/desk_config.h"
#include "desk/desk_screen.h"
#include "desk/desk_state.h"
#include "desk/listing.h"
#include "desk/order_form.h"
#include "door/caller_window.h"
#include "door/door_state.h"
#include "door/key_reader.h"
#include "door/keys.h"
#include "door/screen_ops.h"
#include "door/startup.h"
#include "output/colour_codes.h"
#include "output/output_path.h"
#include "pc/console.h"
#include "pc/runtime.h"
#include "serial/timers.h"

namespace desk {

namespace {

constexpr std::uint8_t key_space = 32;
constexpr char horizontal_line = '\xC4';

// The banner's four-line logo, 21 columns wide, standing in the gap of row 3.
const char* const banner_logo[4] = {
    "\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB",
    "\xBA o R D e R D e S K \xBA",
    "\xBA  \xFE KeL_GLYPH \xFE    \xBA",
    "\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC",
};
const char* const banner_subtitle =
    " ascee request desk        "  // columns 1..27, the logo covers 29..49
    "                       "
    " for DROVAN 2.66 doors";

void local_text(int column, int row, std::string_view text) {
  pc::console::goto_xy(column, row);
  pc::console::write(text);
}

// After the information screen or the listing: the desk drawn again over it, Quit
// highlighted, and a blank in last_key so an ESC that left the screen does not end the desk.
void back_from_text_screen() {
  // Both text screens cover the whole desk, so the background is redrawn before the menu row.
  // menu_selection is set by hand because redrawing the row moves just the visible highlight.
  draw_desk_background();
  output::set_colour(15, 0);
  menu_selection = quit_item;
  redraw_menu_row_after_subscreen();
  last_key = key_space;
}

constexpr std::uint16_t desk_columns = 80, desk_rows = 25;

}  // namespace

void warn_if_caller_window_small() {
  std::uint16_t columns = 0, rows = 0;
  // When no size can be had, the check is skipped without a message.
  if (!kit::caller_window_size(columns, rows)) return;
  // Both dimensions must be large enough: 132x25 passes, 80x24 brings up the notice.
  if (columns >= desk_columns && rows >= desk_rows) return;
  output::set_colour(15, 0);
  output::write_text(PString("The desk needs 80x25, your screen is ") +
                     PString(std::to_string(columns)) + "x" + PString(std::to_string(rows)) +
                     ". Press a key.");
  kit::get_key();
  kit::new_line();
}

void show_no_drop_file_banner() {
  pc::console::clear_window();
  kit::new_line();
  pc::console::set_text_attr(8);
  local_text(
      1, 3,
      std::string(27, horizontal_line) + std::string(23, ' ') + std::string(31, horizontal_line));
  local_text(1, 5, std::string(80, horizontal_line));
  pc::console::set_text_attr(15);
  // The subtitle goes before the logo: its 23 blanks in columns 28 to 50 would otherwise wipe out
  // the logo's fourth line, which shares row 4.
  local_text(1, 4, banner_subtitle);
  for (int row = 1; row <= 4; ++row) local_text(29, row, banner_logo[row - 1]);
  kit::new_line();
  output::goto_xy(31, 6);
  output::write_text("KeL_GLYPH oRDeRDeSK");
  output::goto_xy(30, 8);
  output::write_line("---> nO dROPFILE <---");
  output::goto_xy(14, 10);
  output::write_line(desk_credit_line);
  // Where standard output is the caller's line, the sysop sees the banner nowhere else.
  pc::console::sysop_note("KeL_GLYPH oRDeRDeSK");
  pc::console::sysop_note("---> nO dROPFILE <---");
  pc::console::sysop_note(desk_credit_line);
  pc::runtime::halt(0);
}

// The highlight stops at either end instead of wrapping round. The current item is redrawn after
// every key, even one that changes nothing. ESC is turned into quit_item, so the caller sees the
// same choice as for Quit, whichever item was highlighted.
unsigned char choose_menu_item() {
  do {
    last_key = kit::get_key();
    output::set_colour(15, 0);
    if (last_key == kit::key::left && menu_selection > order_item) {
      draw_word_coloured(menu_item_column(menu_selection), desk_config.menu_row,
                         padded_item(menu_selection));
      --menu_selection;
    } else if (last_key == kit::key::right && menu_selection < quit_item) {
      draw_word_coloured(menu_item_column(menu_selection), desk_config.menu_row,
                         padded_item(menu_selection));
      ++menu_selection;
    }
    draw_highlighted_item(menu_selection);
  } while (last_key != kit::key::escape && last_key != kit::key::enter);
  if (last_key == kit::key::escape) menu_selection = quit_item;
  return menu_selection;
}

void run_main_menu() {
  draw_desk_screen();
  do {
    menu_choice = choose_menu_item();
    switch (menu_choice) {
      case order_item:
        enter_request();
        output::set_colour(15, 0);
        // The form has used menu_selection for Save and Abort, so it is set again to match the
        // Quit highlight drawn next.
        menu_selection = quit_item;
        redraw_menu_row_after_subscreen();
        break;
      case info_item:
        show_info_screen();
        back_from_text_screen();
        break;
      case view_item:
        // A level equal to the configured one is enough. Below it the choice is ignored: nothing
        // is redrawn and the highlight stays on the view item.
        if (kit::door_file.security_level() >= desk_config.view_requests_level) {
          list_requests();
          back_from_text_screen();
        }
        break;
      default:
        break;
    }
  } while (menu_choice != quit_item && last_key != kit::key::escape);
}

// Must run before load_desk_config, which changes animate_box only on a "Y" or "N" and otherwise
// relies on the false set here.
void init_desk() {
  init_desk_state();
  init_desk_config();
  init_listing();
}

void run_request_desk() {
  init_desk();
  // Has to come before load_desk_config, which takes the BBS directory and the caller's language
  // number from the door's state.
  kit::door_startup();
  if (!kit::door.door_file_loaded) show_no_drop_file_banner();
  load_desk_config();
  warn_if_caller_window_small();
  do {
    kit::clear_screen();
    run_main_menu();
  } while (menu_choice != quit_item && last_key != kit::key::escape);

  output::set_colour(desk_config.field_fg, desk_config.field_bg);
  output::write_line("");
  output::goto_xy(14, static_cast<std::uint8_t>(kit::door_file.page_length()));
  output::write_text(desk_credit_line);
  serial::delay_ms(200);
  output::set_colour(15, 0);
  pc::runtime::halt(0);
}

}  // namespace desk
