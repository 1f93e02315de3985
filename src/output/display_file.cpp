#include "output/display_file.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "output/ansi_interpreter.h"
#include "output/carrier.h"
#include "output/colour_codes.h"
#include "output/host_values.h"
#include "output/output_path.h"
#include "output/output_settings.h"
#include "pc/io.h"
#include "pc/keyboard.h"
#include "pc/runtime.h"
#include "serial/port_layer.h"

namespace output {

namespace {

constexpr int open_attempts = 101;
constexpr std::size_t read_chunk = 64 * 1024;
constexpr std::uint8_t ctrl_z = 26;

// Reads a display file in large chunks and hands it out a character or a run at a time. Opened
// for reading with deny-none sharing, so other nodes may read and write it meanwhile.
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
    if (pos_ == size_ && !fill()) return false;
    ch = data_[pos_];
    return ch != ctrl_z;
  }
  bool get(std::uint8_t& ch) {
    if (!peek(ch)) return false;
    ++pos_;
    return true;
  }
  // The next character, taken whatever it is, and the characters after it up to the next CR, the
  // Ctrl-Z or the end of what is buffered; false at the end of the data or at Ctrl-Z.
  bool get_run(const std::uint8_t*& run, std::size_t& count) {
    std::uint8_t first = 0;
    if (!peek(first)) return false;
    const std::uint8_t* start = data_.get() + pos_;
    const std::uint8_t* end = data_.get() + size_;
    const std::uint8_t* p = find(start + 1, end, '\r');
    p = find(start + 1, p, ctrl_z);
    run = start;
    count = static_cast<std::size_t>(p - start);
    pos_ += count;
    return true;
  }

 private:
  bool fill() {
    if (at_end_) return false;
    // Not zeroed: only the pages a read fills become resident, not a whole chunk for a small file.
    if (!data_) data_.reset(new std::uint8_t[read_chunk]);
    std::uint32_t done = 0;
    pc::runtime::io_check(pc::dos::read_handle(handle_, data_.get(), read_chunk, done));
    size_ = done;
    pos_ = 0;
    if (done == 0) at_end_ = true;
    return done > 0;
  }

  // The first byte of [from, to) that is ch, or to.
  static const std::uint8_t* find(const std::uint8_t* from, const std::uint8_t* to,
                                  std::uint8_t ch) {
    if (from >= to) return to;
    const void* at = std::memchr(from, ch, static_cast<std::size_t>(to - from));
    return at != nullptr ? static_cast<const std::uint8_t*>(at) : to;
  }

  int handle_ = -1;
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0, pos_ = 0;
  bool at_end_ = false;
};

std::uint8_t read_local_keyboard() {
  return pc::keyboard::read_char();
}

KeyHook more_key_reader = &read_local_keyboard;

void end_line() {
  write_text("\r\n");
}

}  // namespace

void set_more_key_reader(KeyHook read_key) {
  more_key_reader = read_key;
}

void init_display_file() {
  more_key_reader = &read_local_keyboard;
}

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
  const OutputSettings& settings = output_settings();
  while (pc::keyboard::key_pressed()) pc::keyboard::read_char();
  if (settings.local_mode || settings.port == nullptr) return;
  flush_input(settings.port);
  // What the caller typed while nobody serviced the line (a shell ran) still waits behind the
  // UART: take it in and throw it away until a few rounds bring nothing more.
  constexpr int quiet_rounds = 3, max_rounds = 100000;
  for (int quiet = 0, round = 0; quiet < quiet_rounds && round < max_rounds; ++round) {
    pc::look_at_lines();
    if (input_count(settings.port) > 0) {
      flush_input(settings.port);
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
  } else if (output_settings().ansi_enabled && file_exists(cut + ".ANS")) {
    type_file(cut + ".ANS", pause);
  } else if (file_exists(cut + ".ASC")) {
    type_file(cut + ".ASC", pause);
  }
}

void type_file(PString name, bool pause) {
  DisplayReader file;
  if (!file.open(name)) return;
  unsigned lines = 0;
  for (;;) {
    // Checked before each run of characters: a run is queued for the caller in one go, and only a
    // wait for room in the port's ring can let the carrier's going be seen within it.
    if (carrier_lost()) return;  // the next text through the output path ends the door
    const std::uint8_t* run = nullptr;
    std::size_t count = 0;
    if (!file.get_run(run, count)) break;
    if (!output_settings().local_mode) send_bytes(run, count);
    ansi_feed_bytes(run, count);
    std::uint8_t next = 0;
    if (!file.peek(next) || next != '\r') continue;
    // The line has ended: CR and an LF right after it are consumed.
    file.get(next);
    if (file.peek(next) && next == '\n') file.get(next);
    end_line();
    ++lines;
    if (pause && lines + 1 >= host_values().page_length()) {
      save_cursor();
      write_text(more_prompt);
      std::uint8_t key = more_key_reader();
      if (key == 'N' || key == 'n') {
        end_line();
        file.close();
        discard_pending_input();
        return;
      }
      restore_cursor();
      lines = 0;
    }
  }
}

}  // namespace output
