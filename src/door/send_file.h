// The sysop's send-file command: one file (or every match of a wildcard name) to the caller by
// ZMODEM, with the transfer window on the local screen.
#pragma once

#include "pc/pstring.h"

namespace kit {

// True when the transfer ended with status 0; false at once in local mode. Afterwards the
// caller's line is let to fall quiet and what waits on it or at the keyboard is dropped.
bool send_file(PString name);
// True when the name (wildcards allowed, cut at 79 characters) matches at least one file.
bool file_to_send_exists(const PString& name);

}  // namespace kit
