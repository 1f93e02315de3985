// The order form: a subject and up to text_line_count lines typed into the desk screen's
// fields, then the Save/Abort bar on the menu row.
#pragma once

#include <cstdint>

#include "pc/pstring.h"

namespace desk {

// Kept out of the menu's frame, as the other sub-screens are (listing.h).
[[gnu::noinline]] void enter_request();
// The field editor: the cursor stands on the field's first position. Keys 32..174 are typed
// (up to width characters), Backspace removes the last one; Enter or ESC ends the field.
PString read_field(std::uint8_t width);
void draw_request_box();
// Returns 1 (Save) or 2 (Abort).
std::uint8_t choose_save_or_abort();

// count copies of the configured fill character (nothing when it is empty).
PString fill_text(std::uint8_t count);

}  // namespace desk
