#include "desk/desk_config.h"

#include <array>
#include <memory>

#include "door/door_state.h"
#include "output/display_file.h"
#include "pc/dos.h"
#include "pc/runtime.h"

namespace desk {

DeskConfig desk_config;
DeskTexts desk_texts;
bool animate_box = false;

void init_desk_config() {
  desk_config = DeskConfig();
  desk_texts = DeskTexts();
  animate_box = false;
}

namespace {

constexpr int config_line_count = 43;
constexpr int language_line_count = 11;

// Reads up to count lines of a text file; lines past its end stay empty. Errors end the
// program as unchecked I/O errors do.
template <std::size_t N>
void read_lines(const PString& name, std::array<PString, N>& lines) {
  pc::dos::TextFile file;
  file.assign(name.view());
  pc::runtime::io_check(file.reset());
  for (auto& line : lines) {
    if (file.eof()) break;
    pc::runtime::io_check(file.read_line(line));
  }
  pc::runtime::io_check(file.close());
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A configuration number: leading spaces, an optional sign, then decimal digits or "$" and
// hexadecimal digits; anything else in the line gives 0. The number is kept to its low 16
// bits however many digits it has (the arithmetic wraps), so "40000" is 40000 as a word and
// 64 as a byte.
std::uint16_t number_bits(const PString& line) {
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (i < n && line[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (line[i] == '+' || line[i] == '-')) negative = line[i++] == '-';
  unsigned base = 10;
  if (i < n && line[i] == '$') {
    base = 16;
    ++i;
  }
  if (i == n) return 0;
  std::uint16_t value = 0;
  for (; i < n; ++i) {
    int digit = hex_digit(line[i]);
    if (digit < 0 || static_cast<unsigned>(digit) >= base) return 0;
    value = static_cast<std::uint16_t>(value * base + static_cast<unsigned>(digit));
  }
  return negative ? static_cast<std::uint16_t>(-value) : value;
}

std::uint8_t byte_value(const PString& line) {
  return static_cast<std::uint8_t>(number_bits(line));
}
std::uint16_t word_value(const PString& line) {
  return number_bits(line);
}
PString first_character(const PString& line) {
  return line.copy(1, 1);
}

}  // namespace

DeskTexts built_in_desk_texts() {
  DeskTexts t;
  t.order_label = "Order ascee";
  t.info_label = "View infos";
  t.view_label = "View Requests";
  t.quit_label = "Quit to BBS";
  t.save_label = "Save Request";
  t.abort_label = "Abort Entry";
  t.listing_prompt = "[ENTER] to continue - [ESC] to abort";
  t.handle_label = "Handle";
  t.location_label = "Location";
  t.subject_label = "Subject";
  t.listing_title = "Listing Requests";
  return t;
}

PString language_file_digits(std::uint8_t language) {
  PString digits("00");
  digits.push_back(static_cast<char>('0' + language % 10));
  return digits;
}

namespace {

// The language file's lines in the order of their fields.
constexpr PString DeskTexts::*const language_fields[language_line_count] = {
    &DeskTexts::order_label,    &DeskTexts::info_label,   &DeskTexts::view_label,
    &DeskTexts::quit_label,     &DeskTexts::save_label,   &DeskTexts::abort_label,
    &DeskTexts::listing_prompt, &DeskTexts::handle_label, &DeskTexts::location_label,
    &DeskTexts::subject_label,  &DeskTexts::listing_title};

void take_built_in_texts() {
  desk_texts = built_in_desk_texts();
}

}  // namespace

void load_desk_config() {
  // The files' lines on the heap, and the texts taken field by field: on the stack these 14 KiB
  // would be written at every start and stay resident for the whole run.
  struct Lines {
    std::array<PString, config_line_count> config;
    std::array<PString, language_line_count> language;
  };
  const auto lines = std::make_unique<Lines>();
  std::array<PString, config_line_count>& l = lines->config;
  read_lines(kit::door.bbs_directory + "kel_req.cfg", l);

  DeskConfig& c = desk_config;
  c.menu_row = byte_value(l[0]);
  c.menu_gap = byte_value(l[1]);
  c.text_line_count = byte_value(l[2]);
  c.handle_x = word_value(l[3]);
  c.handle_y = word_value(l[4]);
  c.location_x = word_value(l[5]);
  c.location_y = word_value(l[6]);
  c.text_x = word_value(l[7]);
  c.text_y = word_value(l[8]);
  c.text_width = byte_value(l[9]);
  c.data_directory = l[10];
  c.subject_width = byte_value(l[11]);
  c.subject_x = word_value(l[12]);
  c.subject_y = word_value(l[13]);
  // Compared case-sensitively: "Y..." switches flashing on, "N..." off, anything else leaves
  // the switch as it was (off).
  PString animate = first_character(l[14]);
  if (animate == "Y") animate_box = true;
  if (animate == "N") animate_box = false;
  c.animation_delay = byte_value(l[15]);
  c.flash1_fg = byte_value(l[16]);
  c.flash2_fg = byte_value(l[17]);
  c.flash3_fg = byte_value(l[18]);
  c.bracket_fg = byte_value(l[19]);
  c.field_fg = byte_value(l[20]);
  c.input_fg = byte_value(l[21]);
  c.open_bracket = first_character(l[22]);
  c.close_bracket = first_character(l[23]);
  c.fill_char = first_character(l[24]);
  c.input_bg = byte_value(l[25]);
  c.flash1_bg = byte_value(l[26]);
  c.flash2_bg = byte_value(l[27]);
  c.flash3_bg = byte_value(l[28]);
  c.bracket_bg = byte_value(l[29]);
  c.field_bg = byte_value(l[30]);
  c.highlight_fg = byte_value(l[31]);
  c.highlight_bg = byte_value(l[32]);
  c.word_colour_1 = byte_value(l[33]);
  c.word_colour_2 = byte_value(l[34]);
  c.word_colour_3 = byte_value(l[35]);
  c.handle_label_fg = byte_value(l[36]);
  c.location_label_fg = byte_value(l[37]);
  c.subject_label_fg = byte_value(l[38]);
  c.handle_label_bg = byte_value(l[39]);
  c.location_label_bg = byte_value(l[40]);
  c.subject_label_bg = byte_value(l[41]);
  c.view_requests_level = byte_value(l[42]);

  PString base = c.data_directory + "\\LANGUAGE.";
  PString own = base + language_file_digits(kit::door_file.language());
  PString fallback = base + "001";
  PString chosen;
  if (output::file_exists(own)) {
    chosen = own;
  } else if (output::file_exists(fallback)) {
    chosen = fallback;
  } else {
    take_built_in_texts();
    return;
  }
  std::array<PString, language_line_count>& t = lines->language;
  read_lines(chosen, t);
  for (int i = 0; i < language_line_count; ++i) desk_texts.*language_fields[i] = t[i];
}

}  // namespace desk
