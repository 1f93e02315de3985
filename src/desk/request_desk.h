// The request desk's main body: door start-up, the desk screen and its menu loop, the exit
// sequence; or, without a door file, the local banner.
#pragma once

namespace desk {

// Every desk module at its program-start state; run_request_desk starts with it.
void init_desk();
[[noreturn]] void run_request_desk();
[[noreturn]] void show_no_drop_file_banner();
void run_main_menu();
// A caller whose window is known to be smaller than the desk's 80x25 is told so in one line
// and goes on with a key.
void warn_if_caller_window_small();
// Lets the caller walk the menu with Left and Right; returns the item chosen with Enter
// (Quit after ESC).
unsigned char choose_menu_item();

}  // namespace desk
