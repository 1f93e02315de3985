// The small screen and call operations that go with input: clearing both screens, ending a
// line, and hanging up to end the door.
#pragma once

namespace kit {

// Clears the caller's screen (the door state's clear_screen_sequence) and the local window.
void clear_screen();
// CR LF through the output path.
void new_line();
// Hangs up by dropping DTR (when not local) and ends the program with exit code 0; the exit
// procedure writes the drop files back and closes the port.
[[noreturn]] void disconnect_and_exit();

}  // namespace kit
