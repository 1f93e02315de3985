// Redirection of a child's standard handles given in its command tail: "<in", ">out",
// ">>out" (append), ">&err", ">&>err" (append).
#pragma once

#include <cstdint>

#include "pc/pstring.h"

namespace exec {

struct Redirections {
  PString input, output, error;  // DOS names; empty: not redirected
  bool output_append = false, error_append = false;
};

// Parses the redirections from the first '<' or '>' of the arguments to their end and cuts
// the arguments before it. 0 on success, 0x600 for a syntax error (a missing name, text that
// is not a redirection, the same handle redirected twice).
std::uint16_t parse_redirections(PString& arguments, Redirections& r);

// The DOS handles opened for the redirections (-1 where none; pc::dos::host_fd gives the
// descriptor); 0 or 0x600 + the DOS error. close_redirections closes what was opened.
struct RedirectedFds {
  int input = -1, output = -1, error = -1;
};
std::uint16_t open_redirections(const Redirections& r, RedirectedFds& fds);
void close_redirections(RedirectedFds& fds);

}  // namespace exec
