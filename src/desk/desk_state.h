// The desk's program-wide state: the menu highlight, the last key read, and the request text
// shared by the order form and the listing.
#pragma once

#include <array>
#include <cstdint>

#include "pc/pstring.h"

namespace desk {

// Menu items of the main menu (and, on the Save/Abort bar, 1 = Save and 2 = Abort).
using MenuItem = std::uint8_t;
constexpr MenuItem order_item = 1, info_item = 2, view_item = 3, quit_item = 4;

extern MenuItem menu_selection;
extern std::uint8_t last_key;
extern MenuItem menu_choice;
extern bool request_saved;

constexpr int request_line_capacity = 100;
using RequestLine = ShortString<80>;
// Numbered 1 to 100 as the desk counts them; index 0 is unused. One more slot (101) stays
// empty so the form's extra line and the listing's look-ahead never leave the array.
extern std::array<RequestLine, request_line_capacity + 2> request_lines;
extern PString request_subject;

// The menu, the last key and the request text back to program start.
void init_desk_state();

}  // namespace desk
