// Opening files under the DOS sharing modes of a multi-node system, for tests that play a
// second node.
#pragma once

#include <cstdint>
#include <string_view>

#include "pc/dos.h"

// The open mode for two "others may" flags: read/write access with deny none (both), deny
// write (others may only read), deny read (others may only write) or deny all.
std::uint8_t share_open_mode(bool others_may_read, bool others_may_write);

// Sets the mode later opens of record files use.
void set_share_mode(bool others_may_read, bool others_may_write);

// Prepares a text file whose opens use that sharing mode, with a 128-byte buffer. Reading
// opens the existing file; writing creates it, closes it and opens it again shared;
// appending opens it (creating it the same way when absent) at its end.
void assign_shared_text(pc::dos::TextFile& file, std::string_view name, bool others_may_read,
                        bool others_may_write);
