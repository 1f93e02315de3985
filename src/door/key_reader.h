// Caller input: one reader for the caller's keys (over the port) and the sysop's (at the local
// keyboard). While it waits it watches the carrier, the caller's time limit and inactivity,
// and it offers every local key to the sysop hot keys first. Local extended keys and the
// caller's ANSI cursor sequences come out as the same one-byte codes above 127.
#pragma once

#include <cstdint>

#include "door/keys.h"

namespace kit {

// How long get_key waits for the rest of an ANSI sequence after an ESC, on the PC clock.
inline constexpr int escape_sequence_wait_ms = 250;

// State of the reader (besides the door state).
struct KeyReaderState {
  bool inactivity_warned = false;
  bool two_minute_warned = false;  // false at program start, never reset by a wait
};
extern KeyReaderState key_reader;
// Program start: no warning shown yet.
void init_key_reader();

// The application's key reader: wait_key plus the caller's ANSI cursor sequences.
std::uint8_t get_key();
// Waits for one key with all watchdogs; never returns 0.
std::uint8_t wait_key();
// One key from the local keyboard (a key must be waiting), extended keys mapped.
std::uint8_t read_local_key();
// Maps a keyboard scan code of an extended key to its one-byte code.
std::uint8_t map_scan_code(std::uint8_t scan);
// One received byte from the port; a port error flushes the input (a 0 then counts as none).
void read_remote_key(std::uint8_t& key);
// A key is waiting at the local keyboard or, when not local, at the port.
bool key_waiting();

// The warning texts and the inactivity line.
inline constexpr char two_minute_warning[] =
    "Warning: Less then 2 minutes remaining for this call.";
inline constexpr char time_expired_text[] =
    "Your time limit has expired, please call back tomorrow.";

}  // namespace kit
