// kel_req.req: requests appended as plain CP437 text with CR LF line ends. Each request is a
// header line with the caller's handle and the subject, brought to 79 characters with dashes,
// then one line per text line, each after one blank.
#pragma once

#include <string>

#include "pc/pstring.h"

namespace desk {

// The text with every byte that would give the request file a shape of its own (CR, LF, the
// Ctrl-Z end mark, NUL) turned into a space; all other bytes stay as they are.
PString plain_text(PString text);

// "[ name ] " 196 " [ subject ]" and dashes up to 79 characters (none when the header alone
// is 79 or longer). Name and subject go in as plain_text.
std::string request_header(const PString& user_name, const PString& subject);

// Appends the header and text lines 1..count of request_lines to the request file. The file is
// created when absent; an end mark (Ctrl-Z) within its last 128 bytes is overwritten. The
// append holds the file open deny-all, so two nodes saving at once take turns instead of
// mixing their lines. A request that cannot be written whole (a full disk) leaves the file as
// it was. I/O errors end the program through the run-time error path.
void append_request(const PString& file_name, const PString& user_name, const PString& subject,
                    int count);

// The request file's name in the desk's data directory.
PString request_file_name();

}  // namespace desk
