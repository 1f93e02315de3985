// The caller's port as the door opens and releases it.
#pragma once

namespace kit {

// Chooses the driver from the door file, opens the port with 5000-byte rings keeping the line
// settings the host left, raises DTR and RTS, enables hardware flow control and binds the
// modem object. Ends the program with a start-up error when the port cannot be opened or
// has no carrier.
void open_door_port();
// Closes the port through the driver and stops carrier checks for any later output.
void close_door_port();
// The exit procedure's part: lets pending output drain (10 ticks at most, only while the
// carrier is there), flushes the input, closes the port and frees the modem object. The line
// stays up.
void release_door_port();

}  // namespace kit
