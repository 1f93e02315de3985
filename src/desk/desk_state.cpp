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
  for (auto& line : request_lines) line.clear();
  request_subject.clear();
}

}  // namespace desk
