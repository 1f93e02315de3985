// Until the ZMODEM send command is wired in, Alt-Z ends after its prompt.
#include "door/send_file.h"

bool send_file(PString) { return false; }
