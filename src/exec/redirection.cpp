// Parsing and opening the redirections of a command tail.
#include "exec/redirection.h"

#include <string>

#include "exec/exec_with_swap.h"
#include "pc/dos.h"

namespace exec {

namespace {

// A name ends at a DOS delimiter. '/' is not one here: it separates host folders.
bool ends_name(char c) {
  // '<' and '>' are in the set, so ">out<in" parses as two redirections without a blank between
  // them.
  return std::string_view(";,=+\"[]|<> \t").find(c) != std::string_view::npos;
}

}  // namespace

// Scans from the first '<' or '>' to the end, where only redirections and blanks may follow. The
// tail "/w >out.txt <in" leaves "/w" in arguments, "out.txt" in output and "in" in input. On a
// syntax error arguments keeps its full text, but r may already hold the redirections parsed so
// far.
std::uint16_t parse_redirections(PString& arguments, Redirections& r) {
  r = Redirections{};
  std::string a = arguments.str();
  std::size_t first = a.find_first_of("<>");
  if (first == std::string::npos) return 0;
  std::size_t i = first;
  bool in_done = false, out_done = false, err_done = false;
  while (i < a.size()) {
    if (a[i] == ' ' || a[i] == '\t') {
      ++i;
      continue;
    }
    PString* target;
    bool* append = nullptr;
    bool* done;
    if (a[i] == '<') {
      ++i;
      target = &r.input;
      done = &in_done;
    } else if (a[i] == '>') {
      ++i;
      if (i < a.size() && a[i] == '&') {
        ++i;
        target = &r.error;
        append = &r.error_append;
        done = &err_done;
      } else {
        target = &r.output;
        append = &r.output_append;
        done = &out_done;
      }
      // Both '>' arms have set append by now, so ">>" and ">&>" share this step.
      if (i < a.size() && a[i] == '>') {
        ++i;
        *append = true;
      }
    } else {
      return exec_redirection_failed;  // text that is no redirection
    }
    // The flags go by handle, not by form: ">a >>b" is refused because both redirect the output.
    if (*done) return exec_redirection_failed;
    *done = true;
    while (i < a.size() && (a[i] == ' ' || a[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < a.size() && !ends_name(a[i])) ++i;
    // Catches a tail that ends in '>' as well as a delimiter where the name should start, as in ">
    // ;x".
    if (i == start) return exec_redirection_failed;
    *target = PString(a.substr(start, i - start));
  }
  // The arguments end before the first redirection character.
  while (first > 0 && (a[first - 1] == ' ' || a[first - 1] == '\t')) --first;
  // A tail that starts with a redirection leaves empty arguments.
  arguments = PString(a.substr(0, first));
  return 0;
}

std::uint16_t open_redirections(const Redirections& r, RedirectedFds& fds) {
  namespace dos = pc::dos;
  // Every handle must be -1 before the first open, since the failure path closes whatever is not
  // negative.
  fds = RedirectedFds{};
  // Opened as DOS opens them, in the compatibility mode, so the sharing of other nodes holds.
  struct Want {
    const PString& name;
    bool writes, append;
    int* handle;
  } wants[] = {
      {r.input, false, false, &fds.input},
      {r.output, true, r.output_append, &fds.output},
      {r.error, true, r.error_append, &fds.error},
  };
  for (const auto& w : wants) {
    if (w.name.empty()) continue;
    int h = -1, e;
    if (!w.writes) {
      e = dos::open_handle(w.name.view(), dos::access_read, h);
    } else if (w.append) {
      e = dos::open_handle(w.name.view(), dos::access_write, h);
      // Only a missing file is created here; another error goes on to the check below and is
      // reported.
      if (e == dos::file_not_found) e = dos::create_handle(w.name.view(), 0, h);
      std::uint32_t end;
      if (e == dos::ok) dos::seek_handle(h, 0, 2, end);
    } else {
      e = dos::create_handle(w.name.view(), 0, h);
    }
    // One failed open undoes the earlier ones, so the caller never gets a partial set. DOS error 3
    // comes back as 0x603.
    if (e != dos::ok) {
      close_redirections(fds);
      return static_cast<std::uint16_t>(exec_redirection_failed + e);
    }
    *w.handle = h;
  }
  return 0;
}

// Closed handles go back to -1, so a second call does nothing.
void close_redirections(RedirectedFds& fds) {
  for (int* h : {&fds.input, &fds.output, &fds.error})
    if (*h >= 0) {
      pc::dos::close_handle(*h);
      *h = -1;
    }
}

}  // namespace exec
