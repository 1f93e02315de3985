#include "output/display_file.h"

#include <cstdint>
#include <vector>

#include "door/carrier.h"
#include "door/door_state.h"
#include "door/key_reader.h"
#include "door/screen_ops.h"
#include "output/ansi_interpreter.h"
#include "output/colour_codes.h"
#include "output/output_path.h"
#include "pc/io.h"
#include "pc/keyboard.h"
#include "pc/runtime.h"
#include "serial/port_layer.h"

namespace {

constexpr int open_attempts = 101;
constexpr std::size_t read_chunk = 4096;
constexpr std::uint8_t ctrl_z = 26;

// Reads a display file in large chunks, one character at a time for the caller. Opened for
// reading with deny-none sharing, so other nodes may read and write it meanwhile.
class DisplayReader {
 public:
  ~DisplayReader() { close(); }

  bool open(const PString& name) {
    int result = -1;
    for (int attempt = 0; attempt < open_attempts && result != 0; ++attempt)
      result = pc::dos::open_handle(name.view(), pc::dos::access_read | pc::dos::share_deny_none,
                                    handle_);
    if (result != 0) handle_ = -1;
    return result == 0;
  }
  void close() {
    if (handle_ >= 0) pc::runtime::io_check(pc::dos::close_handle(handle_));
    handle_ = -1;
  }
  // The next character without taking it; false at the end of the data or at Ctrl-Z.
  bool peek(std::uint8_t& ch) {
    if (pos_ == buffer_.size() && !fill()) return false;
    ch = buffer_[pos_];
    return ch != ctrl_z;
  }
  bool get(std::uint8_t& ch) {
    if (!peek(ch)) return false;
    ++pos_;
    return true;
  }

 private:
  bool fill() {
    if (at_end_) return false;
    buffer_.resize(read_chunk);
    std::uint32_t done = 0;
    pc::runtime::io_check(pc::dos::read_handle(handle_, buffer_.data(), read_chunk, done));
    buffer_.resize(done);
    pos_ = 0;
    if (done == 0) at_end_ = true;
    return done > 0;
  }

  int handle_ = -1;
  std::vector<std::uint8_t> buffer_;
  std::size_t pos_ = 0;
  bool at_end_ = false;
};

}  // namespace

bool file_exists(PString name) {
  ShortString<79> cut(name);
  if (cut.empty() || !pc::dos::exists(cut.view())) return false;
  std::uint8_t attributes = 0;
  if (pc::dos::get_attributes(cut.view(), attributes) != 0) return false;
  return (attributes & pc::dos::attr_directory) == 0;
}

bool open_text_retrying(pc::dos::TextFile& file) {
  for (int attempt = 0; attempt < open_attempts; ++attempt)
    if (file.reset() == 0) return true;
  return false;
}

void discard_pending_input() {
  while (pc::keyboard::key_pressed()) pc::keyboard::read_char();
  if (door.local_mode || door.port == nullptr) return;
  serial::flush_input(door.port);
  // What the caller typed while nobody serviced the line (a shell ran) still waits behind the
  // UART: take it in and throw it away until a few rounds bring nothing more.
  constexpr int quiet_rounds = 3, max_rounds = 100000;
  for (int quiet = 0, round = 0; quiet < quiet_rounds && round < max_rounds; ++round) {
    pc::look_at_lines();
    if (serial::input_count(door.port) > 0) {
      serial::flush_input(door.port);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
}

void display_file(PString name, bool pause) {
  PString cut = ShortString<79>(name);
  if (file_exists(cut)) {
    type_file(cut, pause);
  } else if (door.ansi_enabled && file_exists(cut + ".ANS")) {
    type_file(cut + ".ANS", pause);
  } else if (file_exists(cut + ".ASC")) {
    type_file(cut + ".ASC", pause);
  }
}

void type_file(PString name, bool pause) {
  DisplayReader file;
  if (!file.open(name)) return;
  unsigned lines = 0;
  std::uint8_t ch = 0;
  for (;;) {
    if (carrier_lost()) return;  // the next text through the output path ends the door
    if (!file.get(ch)) break;
    if (!door.local_mode) send_char(ch);
    ansi_feed(ch);
    std::uint8_t next = 0;
    if (!file.peek(next) || next != '\r') continue;
    // The line has ended: CR and an LF right after it are consumed.
    file.get(next);
    if (file.peek(next) && next == '\n') file.get(next);
    new_line();
    ++lines;
    if (pause && lines + 1 >= door_file.page_length()) {
      save_cursor();
      write_text(more_prompt);
      std::uint8_t key = get_key();
      if (key == 'N' || key == 'n') {
        new_line();
        file.close();
        discard_pending_input();
        return;
      }
      restore_cursor();
      lines = 0;
    }
  }
}
