// The request desk's main body: door start-up, the desk screen and its menu loop, the exit
// sequence; or, without a door file, the local banner.
#pragma once

[[noreturn]] void run_request_desk();
[[noreturn]] void show_no_drop_file_banner();
void run_main_menu();
// Lets the caller walk the menu with Left and Right; returns the item chosen with Enter
// (Quit after ESC).
unsigned char choose_menu_item();
