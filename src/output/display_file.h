// Display files: ANSI or plain-text screens a sysop puts up, sent to the caller and the local
// screen exactly as they stand (no code translation), optionally pausing every screenful with
// the More prompt. And the small file and input operations that go with them.
#pragma once

#include <cstdint>

#include "pc/dos.h"
#include "pc/pstring.h"

namespace output {

inline constexpr char more_prompt[] = "More [Y/n] >";

// Where the More prompt takes its answer: the door installs its key reader (with its
// watchdogs); until then it is a key from the local keyboard.
using KeyHook = std::uint8_t (*)();
void set_more_key_reader(KeyHook read_key);
// Program start: the More prompt reads the local keyboard.
void init_display_file();

// Shows `name`, else name + ".ANS" (only with ANSI), else name + ".ASC"; nothing when none
// exists. With pause, the More prompt comes every page_length - 1 lines.
void display_file(PString name, bool pause);
// Sends an existing file to caller and local screen.
void type_file(PString name, bool pause);
// True when a file (not a directory) of that name exists; the name is cut to 79 characters.
bool file_exists(PString name);
// Opens the text file for reading, up to 101 attempts in a row without delay.
bool open_text_retrying(pc::dos::TextFile& file);
// Throws away every key waiting at the local keyboard and, unless local, the port's input.
void discard_pending_input();

}  // namespace output
