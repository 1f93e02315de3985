// The door's exit procedure: however the program ends, it writes the drop files back,
// explains a run-time error on both screens, releases the port without dropping the line and
// gives the local screen back its mode and colour.
#pragma once

#include <cstdint>
#include <string_view>

namespace kit {

// Installed by door_startup in front of the exit procedure already installed.
void door_exit_procedure();
void install_door_exit_procedure();
// Program start: nothing installed yet, no procedure to chain to.
void init_exit_procedure();

// "DOS ERROR", "I/O ERROR", ... and "File not found", ... for a run-time error code.
std::string_view error_class_text(int code);
std::string_view error_text(int code);
// Writes "  " class ": " text as one line through the output path.
void describe_error(std::uint8_t code);
// The run-time error screen, to the caller and the local screen.
void show_error_screen(int code);

}  // namespace kit
