#include "desk/request_file.h"

#include <algorithm>
#include <cstdint>

#include "desk/desk_config.h"
#include "desk/desk_state.h"
#include "pc/dos.h"
#include "pc/runtime.h"
#include "serial/timers.h"

namespace desk {

namespace {

constexpr char end_mark = 26;  // Ctrl-Z

// The bytes that give the file its shape: line ends, the end mark, and the NUL that ends a
// text for many of the tools a sysop reads the file with.
bool is_file_structure(char c) {
  return c == '\r' || c == '\n' || c == end_mark || c == '\0';
}

// Another node holds the file only while it appends one request, so a short wait between
// tries is enough; after this many the conflict is reported like any other I/O error.
constexpr int open_attempts = 200;
constexpr std::uint16_t retry_delay_ms = 25;

// Opens the request file deny-all, creating it empty when absent; `created` tells whether this
// call made it (so a save that fails into a new file takes it away again).
int open_for_append(const PString& name, int& handle, bool& created) {
  created = false;
  int error = 0;
  for (int attempt = 0; attempt < open_attempts; ++attempt) {
    error = pc::dos::open_handle(name.view(), pc::dos::access_read_write | pc::dos::share_deny_all,
                                 handle);
    if (error == pc::dos::file_not_found) {
      // Created only when absent, so a request another node has just written is never
      // truncated away.
      int made = -1;
      error = pc::dos::create_new_handle(name.view(), 0, made);
      if (error == 0) {
        pc::dos::close_handle(made);
        created = true;
        continue;
      }
      // The name is taken by something that is no file (a FIFO, a socket): it never will be.
      if (error == pc::dos::file_exists_error && !pc::dos::exists(name.view()))
        return pc::dos::access_denied;
      if (error == pc::dos::file_exists_error) continue;
      return error;
    }
    if (error != pc::dos::access_denied) return error;
    serial::delay_ms(retry_delay_ms);
  }
  return error;
}

// Cuts the file back to `at` and puts back the bytes that stood there before (an end mark and
// what followed it). They fitted before, so they fit again where the new text did not.
void restore_end(int handle, std::uint32_t at, const char* old_bytes, std::uint32_t count) {
  std::uint32_t position = 0, done = 0;
  if (pc::dos::seek_handle(handle, static_cast<std::int32_t>(at), 0, position) != 0) return;
  pc::dos::write_handle(handle, old_bytes, 0, done);  // no bytes: the file ends here
  if (count > 0) pc::dos::write_handle(handle, old_bytes, count, done);
}

}  // namespace

PString request_file_name() {
  return desk_config.data_directory + "\\kel_req.req";
}

PString plain_text(PString text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (is_file_structure(text[i])) text[i] = ' ';
  return text;
}

std::string request_header(const PString& user_name, const PString& subject) {
  // Built as a text: a long handle and subject together stop at 255 characters.
  PString header = "[ " + plain_text(user_name) + " ] \xC4 [ " + plain_text(subject) + " ]";
  // 80 - (length + 1) dashes: the line comes to 79 characters.
  if (header.size() < 79) header += PString::repeat('-', 79 - header.size());
  return header.str();
}

void append_request(const PString& file_name, const PString& user_name, const PString& subject,
                    int count) {
  std::string text = request_header(user_name, subject) + "\r\n";
  for (int q = 1; q <= count; ++q) text += " " + plain_text(request_lines[q]).str() + "\r\n";

  int handle = -1;
  bool created = false;
  pc::runtime::io_check(open_for_append(file_name, handle, created));

  // Writing starts at the first end mark of the last 128 bytes, or at the end. The byte before
  // those 128 is read too, for the line end below.
  std::uint32_t size = 0;
  pc::runtime::io_check(pc::dos::seek_handle(handle, 0, 2, size));
  const std::uint32_t read_from = size > 129 ? size - 129 : 0;
  std::uint32_t position = 0;
  pc::runtime::io_check(
      pc::dos::seek_handle(handle, static_cast<std::int32_t>(read_from), 0, position));
  char bytes[129];
  std::uint32_t got_bytes = 0;
  pc::runtime::io_check(pc::dos::read_handle(handle, bytes, size - read_from, got_bytes));
  const std::uint32_t skipped = size > 128 && got_bytes > 0 ? 1 : 0;
  const std::uint32_t tail_start = read_from + skipped;
  const char* const tail = bytes + skipped;
  const std::uint32_t got = got_bytes - skipped;
  std::uint32_t write_at = size;
  const char* mark = std::find(tail, tail + got, end_mark);
  const bool had_end_mark = mark != tail + got;
  if (had_end_mark) write_at = tail_start + static_cast<std::uint32_t>(mark - tail);
  pc::runtime::io_check(
      pc::dos::seek_handle(handle, static_cast<std::int32_t>(write_at), 0, position));
  // A file whose text does not end with a line end (a save cut short by a node that was
  // killed or lost power, or a sysop's editor) gets one first: the header must start a line
  // of its own, or the new request is glued to the old text.
  if (write_at > read_from && bytes[write_at - read_from - 1] != '\n') text.insert(0, "\r\n");

  std::uint32_t written = 0;
  int error =
      pc::dos::write_handle(handle, text.data(), static_cast<std::uint32_t>(text.size()), written);
  if (error == 0 && written != text.size()) error = pc::dos::disk_write_error;
  if (error != 0) {
    // Half a request would stay without its line end and the next one would be glued to it:
    // the file goes back to what it was, then the error ends the program as before. A file
    // this save made, still empty, goes away: there was none before. It is removed while the
    // deny-all open still holds it, so no other node is writing to it.
    const std::uint32_t old_from = write_at - tail_start;
    restore_end(handle, write_at, tail + old_from, got - old_from);
    if (created && size == 0) pc::dos::delete_file(file_name.view());
    pc::dos::close_handle(handle);
    pc::runtime::io_check(error);
  }
  // What stood behind the end mark was never text; cut it off so it cannot reappear after the
  // new request (a write of 0 bytes sets the file's end, as DOS does).
  if (had_end_mark && write_at + written < size)
    pc::runtime::io_check(pc::dos::write_handle(handle, text.data(), 0, written));
  pc::runtime::io_check(pc::dos::close_handle(handle));

  for (int q = 1; q <= count; ++q) request_lines[q].clear();
}

}  // namespace desk
