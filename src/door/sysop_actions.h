// What the sysop's hot keys do beyond the status bar: the screen-lines switch, chat, throw-out,
// garbage, lockout, the DOS shell and the file prompt.
#pragma once

#include <cstdint>

#include "pc/pstring.h"

namespace kit {

// Shift+End: 25 lines, or 43/50 lines where the video adapter has them.
void toggle_screen_lines();
// Whether the screen is in its many-lines mode (25-line mode at start).
// Program start: 25 lines, no UART kept, a fresh seed for Alt-G.
void init_sysop_actions();
bool many_lines_mode();
void reset_screen_lines_mode();

// Alt-C: both sides type in their own colours until ESC.
void chat();
// Alt-Q: a countdown, then exit code 1 without hanging up.
[[noreturn]] void throw_out();
// Alt-G: 8..22 random characters from 33..254.
void send_garbage();
// Alt-L: access level 0, the LOCKOUT display file, hang up.
[[noreturn]] void lockout();
// Alt-J: the command processor with the port suspended.
void dos_shell();
// Runs the command processor (interactive when command is empty) with the port suspended
// around it; the executor's result.
std::uint16_t run_command(const PString& command);

// The file prompt on the status bar for Alt-T and Alt-Z; empty after ESC.
PString prompt_file_name(const PString& title);

// The texts the prompts and the shell show.
extern const char* const send_file_title;
extern const char* const type_file_title;
extern const char* const shell_prompt;

}  // namespace kit
