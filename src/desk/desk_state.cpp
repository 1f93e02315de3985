#include "desk/desk_state.h"

namespace desk {

MenuItem menu_selection = order_item;
std::uint8_t last_key = 0;
MenuItem menu_choice = 0;
bool request_saved = false;
std::array<RequestLine, request_line_capacity + 2> request_lines;
PString request_subject;

void init_desk_state() {
  menu_selection = order_item;
  last_key = 0;
  menu_choice = 0;
  request_saved = false;
  // Only the lines that hold text: at program start they are all empty, and their 8 KiB stay
  // untouched zero pages that cost no memory.
  for (auto& line : request_lines)
    if (!line.empty()) line.clear();
  request_subject.clear();
}

}  // namespace desk
