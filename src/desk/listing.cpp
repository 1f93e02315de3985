#include "desk/listing.h"

#include "desk/desk_config.h"
#include "desk/desk_screen.h"
#include "desk/desk_state.h"
#include "desk/request_file.h"
#include "door/door_state.h"
#include "door/key_reader.h"
#include "door/keys.h"
#include "door/screen_ops.h"
#include "output/colour_codes.h"
#include "output/display_file.h"
#include "output/output_path.h"
#include "pc/dos.h"
#include "pc/runtime.h"

namespace desk {

bool listing_more = false;

void init_listing() {
  listing_more = false;
}

namespace {

constexpr int page_lines = 20;
// The listing reads the file in pieces of this size: a very long line is passed over in a few
// reads rather than one per 128 bytes.
constexpr std::size_t read_buffer_bytes = 16 * 1024;

// A full-width bar in the highlight colours with a centred text.
void draw_bar(std::uint8_t row, const PString& text) {
  output::set_colour(desk_config.highlight_fg, desk_config.highlight_bg);
  output::goto_xy(1, row);
  output::write_text(PString::repeat(' ', 79));
  output::goto_xy(static_cast<std::uint8_t>(40 - static_cast<int>(text.size()) / 2), row);
  output::write_text(text);
  output::set_colour(15, 0);
}

void read_request_lines(const PString& name) {
  pc::dos::TextFile file;
  file.assign(name.view());
  file.set_buffer_size(read_buffer_bytes);
  pc::runtime::io_check(file.reset());
  for (int i = 1; i <= request_line_capacity; ++i) {
    PString line;
    if (!file.eof()) pc::runtime::io_check(file.read_line(line));
    request_lines[i] = line;  // cut to 80 characters
  }
  pc::runtime::io_check(file.close());
  request_lines[request_line_capacity + 1].clear();
}

// The keys go into last_key, as everywhere in the desk.
std::uint8_t wait_for_enter_or_escape() {
  do {
    last_key = kit::get_key();
  } while (last_key != kit::key::enter && last_key != kit::key::escape);
  return last_key;
}

}  // namespace

void show_info_screen() {
  show_desk_title_bar();
  output::display_file(desk_config.data_directory + "\\kel_reqi.ans", false);
  do {
    last_key = kit::get_key();
  } while (last_key != kit::key::enter);
}

void list_requests() {
  output::set_colour(7, 0);
  listing_more = true;
  kit::clear_screen();
  const PString name = request_file_name();
  if (!output::file_exists(name)) return;
  read_request_lines(name);

  kit::clear_screen();
  draw_bar(1, desk_texts.listing_title);
  const auto prompt_row = static_cast<std::uint8_t>(kit::door_file.page_length() - 1);
  int first = 1;
  std::uint8_t key;
  do {
    if (listing_more) {
      output::goto_xy(1, 2);
      for (int i = first; i < first + page_lines; ++i) output::write_line(request_lines[i]);
    }
    // Line 101 is always empty, so the listing stops at line 100.
    const int next = first + page_lines;
    if (next > request_line_capacity || request_lines[next].empty()) listing_more = false;
    draw_bar(prompt_row, desk_texts.listing_prompt);
    key = wait_for_enter_or_escape();
    first += page_lines;
    if (key == kit::key::enter && listing_more) {
      for (std::uint8_t row = 2; row <= 21; ++row) {
        output::goto_xy(1, row);
        output::clear_to_eol();
      }
    }
  } while (key != kit::key::escape);
}

}  // namespace desk
