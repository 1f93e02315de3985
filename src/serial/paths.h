// Path and string routines on DOS paths. Delimiters are NUL, ':' and '\'.
#pragma once

#include "pc/pstring.h"

namespace serial {

PString upper_string(const PString& s);
// Appends '\' unless the last character is a delimiter; an empty text stays empty.
PString add_backslash(const PString& s);
// The directory of a path: C:\DOOR\X.TXT -> C:\DOOR, C:\X.TXT -> C:\, C:X.TXT -> C:.
PString directory_part(const PString& path);
// The text after the last delimiter, at most 64 characters.
PString name_part(const PString& path);

}  // namespace serial
