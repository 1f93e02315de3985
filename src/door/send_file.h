// The sysop's send-file command: one file (or every match of a wildcard name) to the caller by
// ZMODEM, with the transfer window on the local screen.
#pragma once

#include "pc/pstring.h"

// True when the transfer ended with status 0; false at once in local mode.
bool send_file(PString name);
