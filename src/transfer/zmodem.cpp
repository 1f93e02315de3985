// The ZMODEM sender's session: creation, the step loop and one function for each state.
#include "transfer/zmodem.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "pc/clock.h"
#include "pc/io.h"
#include "serial/memory.h"
#include "serial/paths.h"
#include "serial/port_status.h"
#include "serial/timers.h"

namespace transfer {

namespace status = serial::status;

namespace {

using State = SenderState;

constexpr std::uint16_t eof_retry_limit = 20;
// Times ZEOF goes again after a short silence, before the answer's own time-out.
constexpr std::uint8_t zeof_nudge_limit = 4;
// Consecutive bad answers or time-outs tolerated while a ZCRCW waits for its ZACK.
constexpr std::uint16_t ack_retry_limit = 20;
// The status update period while the output drains after ZEOF.
constexpr std::uint16_t drain_status_ticks = 18;

// What the listening part of a step found: a complete header (its type in `type`), nothing
// complete yet, or neither (a bad header or a time-out, left in port_status).
struct Answer {
  bool header = false;
  bool nothing = false;
  std::uint8_t type = 0;
};

void put_position(std::uint8_t header[4], std::int32_t position) {
  std::uint32_t v = static_cast<std::uint32_t>(position);
  for (int i = 0; i < 4; ++i) header[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::int32_t received_position(const ZmodemSender& z) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | z.received_header[i];
  return static_cast<std::int32_t>(v);
}

// The header after this one carries the next data position.
void send_position_header(ZmodemSender& z, std::uint8_t type, bool hex) {
  put_position(z.send_header, z.protocol->send_position);
  if (hex)
    send_hex_header(z, type);
  else
    send_binary_header(z, type);
}

void set_zfile_flags(ZmodemSender& z) {
  z.send_header[0] = 0;                                // ZF3
  z.send_header[1] = 0;                                // ZF2
  z.send_header[2] = z.management_option;              // ZF1
  z.send_header[3] = z.resume_transfer ? zcresum : 0;  // ZF0
}

void send_file_information(ZmodemSender& z) {
  TransferProtocol& p = *z.protocol;
  set_zfile_flags(z);
  send_binary_header(z, zfile);
  z.frame_end = zcrcw;
  encode_subpacket(z);
  send_subpacket(z);
  p.bytes_transferred = 0;
  p.bytes_remaining = 0;
}

// How long the receiver may stay silent while a probe waits for its ZACK: a few times the
// longest a probe took to be answered lately, so a slow line gets the time it needs, and never
// more than the fixed limit.
std::int32_t silence_limit(const ZmodemSender& z) {
  return std::clamp<std::int32_t>(min_silence_ms + 4 * z.probe_answer_ms, min_silence_ms,
                                  max_silence_ms);
}

// Whether the line has been quiet as long as the receiver may be silent; if not, the next idle
// ends when it will have been, so the wait is not stretched to the next clock tick.
bool silence_passed(ZmodemSender& z) {
  const std::int64_t due = z.quiet_since_ms + z.silence_ms;
  if (pc::clock::monotonic_ms() >= due) return true;
  pc::wake_by_ms(due);
  return false;
}

// Each time the receiver stays silent, it is given twice as long before the next try.
void back_off(ZmodemSender& z) {
  z.silence_ms = std::min<std::int32_t>(2 * z.silence_ms, max_silence_ms);
}

// The data goes back to the restart position, to be sent again from there.
void rewind_data(ZmodemSender& z, std::int32_t position) {
  TransferProtocol& p = *z.protocol;
  p.send_position = position;
  p.bytes_transferred = position;
  p.bytes_remaining = p.file_size - position;
  p.port->flush_output();
}

// The data restarts at position: what is queued is dropped and the block size halves. The first
// stretch after the new ZDATA header ends in ZCRCW (a probe): the receiver answers it only once
// it has read everything sent before it, so its ZACK for the end of that stretch says it is back
// in step, however much old data the line still held when it asked, and every ZRPOS after that
// ZACK is a new request. The probe carries data, so a header damaged on the way never runs into
// a subpacket end, which receivers take as a fatal error inside a header.
void reposition(ZmodemSender& z, std::int32_t position, bool count_error) {
  TransferProtocol& p = *z.protocol;
  if (count_error) ++p.total_errors;
  if (p.block_size > zmodem_min_block) p.block_size = static_cast<std::uint16_t>(p.block_size / 2);
  z.size_reduced = true;
  z.good_blocks = 0;
  rewind_data(z, position);
  z.data_start = position;
  z.awaiting_sync = true;
  z.line_noisy = true;
  // The stretch follows the distance between damaged bytes: halved at each restart.
  z.stretch_limit = z.stretch_limit == 0
                        ? first_stretch
                        : std::max<std::uint32_t>(z.stretch_limit / 2, min_stretch);
}

// A ZRPOS during the data phase; true when the data restarts. While the probe of a restart is
// unanswered, a ZRPOS for the restart position is one the receiver sent while it still read
// the old data on the line (several may come, one per stretch of it), or its answer to a
// damaged probe: not a new restart. Which of them it is cannot be told; while the probe waits
// for its ZACK another one goes out, and a spare one only earns a second ZACK, which the data
// phase ignores.
bool take_reposition(ZmodemSender& z, bool count_error) {
  std::int32_t position = received_position(z);
  if (z.awaiting_sync && position == z.data_start) return false;
  reposition(z, position, count_error);
  return true;
}

bool is_cancel(std::uint8_t type) {
  return type == zcan || type == zabort;
}

void take_capabilities(ZmodemSender& z) {
  z.receiver_buffer_size =
      static_cast<std::uint16_t>(z.received_header[0] + 256 * z.received_header[1]);
  z.receiver_crc32 = (z.received_header[3] & canfc32) != 0;
  z.escape_controls = (z.received_header[3] & escctl) != 0;
}

// The receiver cancelled: the session ends, reported as cancelled.
void cancelled_by_receiver(ZmodemSender& z) {
  z.protocol->port->report_error(status::cancelled);
  z.sender_state = State::abort_session;
}

// A local failure while a file is open: the receiver is told with the cancel sequence.
void cancel_session(ZmodemSender& z) {
  send_cancel(z);
  z.cancel_sent = true;
  z.sender_state = State::abort_session;
}

void log_event(TransferProtocol& p, std::uint16_t event) {
  if (p.log_hook != nullptr) p.log_hook(p, event);
}

// ---- one function for each state -------------------------------------------------------------

void on_start(ZmodemSender& z, const Answer&) {
  TransferProtocol& p = *z.protocol;
  z.can_count = 0;
  std::memset(z.attention_text, 0, sizeof z.attention_text);
  std::memcpy(z.attention_text, "rz\r", 3);
  send_attention(z);
  std::memset(z.attention_text, 0, sizeof z.attention_text);
  put_position(z.send_header, 0);
  send_hex_header(z, zrqinit);
  p.retries = 0;
  serial::timer_start(z.reply_timer, p.reply_timeout);
  z.sender_state = State::await_zrinit;
  z.header_state = 0;
}

void on_await_zrinit(ZmodemSender& z, const Answer& a) {
  TransferProtocol& p = *z.protocol;
  if (a.header) {
    if (a.type == zrinit) {
      take_capabilities(z);
      z.sender_state = State::next_file;
    } else if (a.type == zchallenge) {
      std::memcpy(z.send_header, z.received_header, 4);
      send_hex_header(z, zack);
    } else if (a.type != zrqinit) {
      put_position(z.send_header, 0);
      send_hex_header(z, znak);
    }
    return;
  }
  if (a.nothing) return;
  ++p.retries;
  ++p.total_errors;
  if (p.retries > p.retry_limit) {
    p.port->report_error(status::receiver_silent);
    z.sender_state = State::abort_session;
    return;
  }
  put_position(z.send_header, 0);
  send_hex_header(z, zrqinit);
  serial::timer_start(z.reply_timer, p.reply_timeout);
}

void on_next_file(ZmodemSender& z, const Answer&) {
  TransferProtocol& p = *z.protocol;
  ShortString<79> name;
  if (!p.next_file_hook(p, name)) {
    z.sender_state = State::send_zfin;
    return;
  }
  z.file_begun = true;
  p.file_name = serial::upper_string(PString(name));
  log_event(p, log_file_begins);
  serial::port_status = 0;
  p.open_file_hook(p);
  if (serial::port_status != 0) {
    cancel_session(z);
    return;
  }
  serial::timer_start(p.file_clock, 0);
  z.timing = true;
  set_zfile_flags(z);
  build_file_information(z);
  p.status_due = true;
  z.sender_state = State::send_zfile;
}

void on_send_zfile(ZmodemSender& z, const Answer&) {
  TransferProtocol& p = *z.protocol;
  send_file_information(z);
  p.retries = 0;
  serial::timer_start(z.reply_timer, p.reply_timeout);
  z.sender_state = State::await_zfile_answer;
  z.header_state = 0;
}

// The receiver asked for the file's CRC before it decides.
void answer_zcrc(ZmodemSender& z) {
  TransferProtocol& p = *z.protocol;
  std::uint32_t crc = file_crc32(p, PString(p.file_name), 0);
  if (serial::port_status != status::header_received && serial::port_status != 0) {
    z.sender_state = State::abort_session;
    return;
  }
  serial::port_status = status::header_received;
  // The framework's file CRC is the bare register; receivers compare the finished CRC-32, as
  // every other tool computes it.
  put_position(z.send_header, static_cast<std::int32_t>(~crc));
  send_hex_header(z, zcrc);
}

void skip_file(ZmodemSender& z) {
  TransferProtocol& p = *z.protocol;
  serial::port_status = status::file_skipped;
  call_status_hook(p, false, false);
  serial::port_status = 0;
  close_send_file(p);
  log_event(p, log_file_skipped);
  z.sender_state = State::next_file;
}

void on_await_zfile_answer(ZmodemSender& z, const Answer& a) {
  TransferProtocol& p = *z.protocol;
  if (a.header) {
    if (a.type == zcrc) {
      answer_zcrc(z);
    } else if (a.type == zskip) {
      skip_file(z);
    } else if (a.type == zrpos) {
      std::int32_t position = received_position(z);
      p.send_position = position;
      p.bytes_transferred = position;
      p.initial_offset = position;
      p.bytes_remaining = p.file_size - position;
      z.data_start = position;
      z.awaiting_sync = false;
      z.sender_state = State::start_data;
    } else if (is_cancel(a.type)) {
      // The receiver gave up on the file: no point offering it again.
      cancelled_by_receiver(z);
    }
    return;
  }
  if (a.nothing) return;
  ++p.retries;
  ++p.total_errors;
  if (p.retries > p.retry_limit) {
    p.port->report_error(status::timed_out);
    z.sender_state = State::abort_session;
    return;
  }
  send_file_information(z);
  serial::timer_start(z.reply_timer, p.reply_timeout);
}

void on_start_data(ZmodemSender& z, const Answer&) {
  TransferProtocol& p = *z.protocol;
  z.window_count = 0;
  p.retries = 0;
  z.stream_start = p.send_position;
  send_position_header(z, zdata, false);
  z.sender_state = State::read_block;
}

// After a halving, the fifth block read is a full one again.
void count_reduced_block(ZmodemSender& z) {
  if (!z.size_reduced) return;
  ++z.good_blocks;
  if (z.good_blocks > 4) {
    z.size_reduced = false;
    TransferProtocol& p = *z.protocol;
    if (p.block_size < zmodem_max_block) p.block_size = zmodem_max_block;
  }
}

// The ZCRCW the data waits at: a restart's probe, the end of the file on a damaged line, or the
// end of a stretch on a damaged line.
bool awaits_answer(const ZmodemSender& z) {
  return z.awaiting_sync || z.end_check || z.window_check;
}

void on_read_block(ZmodemSender& z, const Answer&) {
  TransferProtocol& p = *z.protocol;
  count_reduced_block(z);
  std::uint16_t count = p.block_size;
  serial::port_status = 0;
  z.last_block = p.read_block_hook(p, z.data_buffer, count);
  z.data_length = count;
  if (serial::port_status != 0) {
    std::uint16_t held = serial::port_status;
    cancel_session(z);
    serial::port_status = held;
    return;
  }
  if (z.receiver_buffer_size != 0) z.window_count += z.data_length;
  // On a damaged line the stream stops after a stretch for the receiver's ZACK: what follows a
  // damaged byte is sent in vain until the receiver's ZRPOS comes back, and a stream that is
  // never asked to wait runs as far ahead of the receiver as the line's buffers let it.
  const bool stretch_ends =
      z.stretch_limit != 0 &&
      static_cast<std::uint32_t>(p.send_position - z.stream_start) + z.data_length >=
          z.stretch_limit;
  z.window_check = !z.last_block && !z.awaiting_sync && stretch_ends;
  if (z.last_block)
    // On a line that has damaged data the end of the file waits for its ZACK before ZEOF: a
    // receiver that lost this stretch's header passes over ZEOF at a place it has not reached
    // and would only speak again after its own time-out.
    z.frame_end = z.line_noisy && z.data_length > 0 ? zcrcw : zcrce;
  else if (z.awaiting_sync)
    z.frame_end = stretch_ends ? zcrcw : zcrcg;  // the probe of a restart, a stretch long
  else if (z.window_check)
    z.frame_end = zcrcw;  // a stretch on a damaged line ends here
  else if (z.receiver_buffer_size != 0 && z.window_count >= z.receiver_buffer_size)
    z.frame_end = zcrcw;
  else
    z.frame_end = zcrcg;
  encode_subpacket(z);
  z.sender_state = State::queue_block;
  serial::timer_start(z.reply_timer, p.data_timeout);
  p.retries = 0;
}

bool block_fits(ZmodemSender& z) {
  return z.protocol->port->output_free() > z.encoded_length + 30;
}

// The encoded block goes into the output ring once it fits with the margin.
void queue_encoded_block(ZmodemSender& z) {
  TransferProtocol& p = *z.protocol;
  if (!block_fits(z)) return;
  send_subpacket(z);
  z.progressed = true;
  if (z.frame_end == zcrcw) {
    serial::timer_start(z.reply_timer, p.data_timeout);
    z.quiet_since_ms = pc::clock::monotonic_ms();
    z.probe_sent_ms = z.quiet_since_ms;
    z.end_check = z.last_block;
    z.sender_state = State::await_zack;
  } else if (z.last_block) {
    z.sender_state = State::send_zeof;
    p.retries = 0;
    z.zeof_nudges = 0;
  } else {
    z.sender_state = State::read_block;
  }
  p.status_due = true;
}

void on_queue_block(ZmodemSender& z, const Answer& a) {
  if (a.nothing) {
    queue_encoded_block(z);
  } else if (a.header) {
    if (is_cancel(a.type)) {
      cancelled_by_receiver(z);
    } else if (a.type == zrpos) {
      if (take_reposition(z, true)) z.sender_state = State::start_data;
    } else if (a.type != zack && a.type != zskip && a.type != zrinit) {
      send_position_header(z, znak, false);
    }
  } else if (serial::port_status == status::timed_out) {
    z.protocol->port->report_error(status::buffer_full);
    z.sender_state = State::abort_session;
  } else {
    send_position_header(z, znak, false);
  }
}

// A ZACK while the data waits for one: the data goes on, unless it answers something other
// than the probe of a pending restart (an answer to an earlier probe).
void take_zack(ZmodemSender& z) {
  TransferProtocol& p = *z.protocol;
  if (!awaits_answer(z)) {
    z.ack_failures = 0;
    z.sender_state = State::start_data;
  } else if (received_position(z) == p.send_position) {
    // The receiver took the block whole: back in step, or at the end of the file.
    // A slow answer long ago (a busy moment) weighs less with each answer since.
    z.probe_answer_ms =
        std::max(z.probe_answer_ms * 7 / 8,
                 static_cast<std::int32_t>(pc::clock::monotonic_ms() - z.probe_sent_ms));
    z.silence_ms = silence_limit(z);
    // A stretch that came through whole (the probe is one): the next may be a block longer.
    if (z.window_check || z.awaiting_sync)
      z.stretch_limit = std::min<std::uint32_t>(z.stretch_limit + zmodem_max_block, max_stretch);
    z.awaiting_sync = false;
    z.window_check = false;
    z.ack_failures = 0;
    p.retries = 0;
    if (z.end_check) {
      z.end_check = false;
      z.zeof_nudges = 0;
      z.sender_state = State::send_zeof;
    } else {
      z.sender_state = State::start_data;
    }
  }
}

// The block that waits for its ZACK goes again: a pending restart's probe from the restart
// position, the end of the file from the last ZDATA header.
void probe_again(ZmodemSender& z) {
  if (z.awaiting_sync)
    rewind_data(z, z.data_start);
  else if (z.end_check || z.window_check)
    rewind_data(z, z.stream_start);
  z.end_check = false;
  z.window_check = false;
  z.sender_state = State::start_data;
}

// Nothing complete from the receiver: a probe whose answer is overdue goes again.
void check_probe_silence(ZmodemSender& z) {
  if (!awaits_answer(z) || !silence_passed(z)) return;
  // The probe's framing was lost on the way and the receiver says nothing: ask again.
  back_off(z);
  if (++z.ack_failures > ack_retry_limit) {
    z.protocol->port->report_error(status::timed_out);
    z.sender_state = State::abort_session;
    return;
  }
  ++z.protocol->total_errors;
  probe_again(z);
}

void on_await_zack(ZmodemSender& z, const Answer& a) {
  TransferProtocol& p = *z.protocol;
  if (awaits_answer(z) && (z.progressed || p.port->output_count() > 0)) {
    z.quiet_since_ms = pc::clock::monotonic_ms();
  }
  if (a.header) {
    if (is_cancel(a.type)) {
      cancelled_by_receiver(z);
    } else if (a.type == zack) {
      take_zack(z);
    } else if (a.type == zrpos) {
      // A restart, or the restart position asked for again: another probe.
      if (take_reposition(z, true)) {
        z.end_check = false;
        z.window_check = false;
        z.sender_state = State::start_data;
      } else if (z.awaiting_sync) {
        probe_again(z);
      }
    } else {
      send_position_header(z, znak, false);
    }
  } else if (a.nothing) {
    check_probe_silence(z);
  } else {
    ++p.total_errors;
    if (++z.ack_failures > ack_retry_limit)
      z.sender_state = State::abort_session;
    else
      probe_again(z);  // with a restart pending, another probe
  }
}

void on_send_zeof(ZmodemSender& z, const Answer&) {
  TransferProtocol& p = *z.protocol;
  send_position_header(z, zeof, false);
  serial::timer_start(z.reply_timer, p.data_timeout);
  z.sender_state = State::drain;
  serial::timer_start(p.status_timer, drain_status_ticks);
}

void on_drain(ZmodemSender& z, const Answer&) {
  if (z.protocol->port->output_count() == 0) {
    // A header already coming in (the receiver asking again for a block it found damaged) is
    // kept: hunting afresh would lose it and leave both sides waiting.
    z.sender_state = State::await_zeof_answer;
    serial::timer_start(z.reply_timer, z.final_timeout);
    z.quiet_since_ms = pc::clock::monotonic_ms();
  } else if (serial::timer_expired(z.reply_timer)) {
    serial::port_status = status::timed_out;
    z.sender_state = State::abort_session;
  }
}

// On a line that has damaged data, the receiver has acknowledged the file's last block before
// ZEOF went; silent after it, it missed ZEOF, whose header was damaged. ZEOF goes again once the
// line has been quiet as long as a probe may be; a few times, then the answer's own time-out
// rules. A receiver that had taken the file answers the second ZEOF with ZRINIT again.
void check_zeof_silence(ZmodemSender& z) {
  if (z.progressed) z.quiet_since_ms = pc::clock::monotonic_ms();
  if (!z.line_noisy || z.zeof_nudges >= zeof_nudge_limit || !silence_passed(z)) return;
  back_off(z);
  ++z.zeof_nudges;
  ++z.protocol->total_errors;
  z.sender_state = State::send_zeof;
}

void on_await_zeof_answer(ZmodemSender& z, const Answer& a) {
  TransferProtocol& p = *z.protocol;
  if (a.header) {
    if (is_cancel(a.type)) {
      cancelled_by_receiver(z);
    } else if (a.type == zrpos) {
      reposition(z, received_position(z), false);
      z.sender_state = State::start_data;
    } else if (a.type == zrinit || a.type == zskip) {
      close_send_file(p);
      serial::port_status = 0;
      log_event(p, log_file_received);
      z.sender_state = State::next_file;
    } else if (a.type != zack) {
      send_position_header(z, znak, false);
    }
    return;
  }
  if (a.nothing) {
    check_zeof_silence(z);
    return;
  }
  ++p.retries;
  ++p.total_errors;
  z.sender_state = p.retries > eof_retry_limit ? State::abort_session : State::send_zeof;
}

void on_send_zfin(ZmodemSender& z, const Answer&) {
  send_position_header(z, zfin, true);
  serial::timer_start(z.reply_timer, z.final_timeout);
  z.quiet_since_ms = pc::clock::monotonic_ms();
  z.protocol->retries = 0;
  z.sender_state = State::await_zfin;
  z.header_state = 0;
}

// On a line that has damaged data a ZFIN met by silence was damaged on the way: the receiver
// waits for a header until its own time-out. ZFIN goes again once the line has been quiet as
// long as a probe may be, as often as a ZRINIT may ask for it.
void check_zfin_silence(ZmodemSender& z) {
  TransferProtocol& p = *z.protocol;
  if (z.progressed) z.quiet_since_ms = pc::clock::monotonic_ms();
  if (!z.line_noisy || p.retries >= p.retry_limit || !silence_passed(z)) return;
  back_off(z);
  ++p.retries;
  ++p.total_errors;
  send_position_header(z, zfin, true);
  serial::timer_start(z.reply_timer, z.final_timeout);
  z.quiet_since_ms = pc::clock::monotonic_ms();
}

void on_await_zfin(ZmodemSender& z, const Answer& a) {
  TransferProtocol& p = *z.protocol;
  if (a.header && a.type == zrinit && ++p.retries <= p.retry_limit) {
    // The receiver is still asking for files: it has not seen the ZFIN (it may have come in
    // behind data the receiver had to skip). Left alone it would wait for nothing.
    send_position_header(z, zfin, true);
    serial::timer_start(z.reply_timer, z.final_timeout);
  } else if (a.header) {
    if (a.type == zfin) {
      static const std::uint8_t over_and_out[2] = {'O', 'O'};
      p.port->put_block_direct(over_and_out, 2);
    } else {
      serial::port_status = 0;
    }
    z.sender_state = State::finish;
  } else if (a.nothing) {
    check_zfin_silence(z);
  } else {
    serial::port_status = 0;
    z.sender_state = State::finish;
  }
}

void on_abort_session(ZmodemSender& z, const Answer&) {
  TransferProtocol& p = *z.protocol;
  if (z.file_begun) {
    close_send_file(p);
    log_event(p, log_file_aborted);
  }
  z.sender_state = State::finish;
  // Drop the unsent data, but not a cancel sequence that is still on its way out.
  if (!z.cancel_sent) p.port->flush_output();
}

void on_finish(ZmodemSender& z, const Answer&) {
  TransferProtocol& p = *z.protocol;
  p.port->flush_input();
  end_status(p);
  p.port->set_reduce_codes(false);
  z.sender_state = State::done;
  if (serial::port_status == 0 && !z.file_begun) serial::port_status = status::no_file;
  z.timing = false;
}

void on_done(ZmodemSender&, const Answer&) {}

using StateAction = void (*)(ZmodemSender& z, const Answer& answer);

// Indexed by SenderState.
constexpr StateAction state_actions[] = {on_start,
                                         on_await_zrinit,
                                         on_next_file,
                                         on_send_zfile,
                                         on_await_zfile_answer,
                                         on_start_data,
                                         on_read_block,
                                         on_queue_block,
                                         on_await_zack,
                                         on_send_zeof,
                                         on_drain,
                                         on_await_zeof_answer,
                                         on_send_zfin,
                                         on_await_zfin,
                                         on_abort_session,
                                         on_finish,
                                         on_done};
static_assert(std::size(state_actions) == static_cast<std::size_t>(State::done) + 1);

// The states that read the receiver's headers, and those in which a step waits.
bool is_listening(State s) {
  switch (s) {
    case State::await_zrinit:
    case State::await_zfile_answer:
    case State::queue_block:
    case State::await_zack:
    case State::await_zeof_answer:
    case State::await_zfin:
      return true;
    default:
      return false;
  }
}

bool is_waiting(State s) {
  return is_listening(s) || s == State::read_block || s == State::drain;
}

bool before_abort(State s) {
  return static_cast<std::uint8_t>(s) < static_cast<std::uint8_t>(State::abort_session);
}

// A hang-up, or the door's abort key, ends the session before anything else happens.
void check_hang_up_and_abort(ZmodemSender& z) {
  PortLink& port = *z.protocol->port;
  if (z.watch_carrier && before_abort(z.sender_state) && !port.carrier()) {
    // The caller hung up: nobody is left to answer, so the session ends now, cancelled.
    port.report_error(status::cancelled);
    serial::port_status = status::cancelled;
    z.sender_state = State::abort_session;
  }
  if (serial::port_status != status::cancelled && before_abort(z.sender_state) &&
      port.abort_check()) {
    send_cancel(z);
    z.cancel_sent = true;
    port.report_error(status::cancelled);
    serial::port_status = status::cancelled;
    z.sender_state = State::abort_session;
  }
}

void update_status_if_due(ZmodemSender& z) {
  TransferProtocol& p = *z.protocol;
  if (!p.status_due && !serial::timer_expired(p.status_timer)) return;
  if (z.timing) p.elapsed_ticks = serial::timer_elapsed_ticks(p.file_clock);
  call_status_hook(p, false, false);
  serial::timer_start(p.status_timer,
                      z.sender_state == State::drain ? drain_status_ticks : p.status_interval);
  p.status_due = false;
}

// Takes what the receiver sent, in the states that wait for it.
Answer listen(ZmodemSender& z) {
  PortLink& port = *z.protocol->port;
  if (is_listening(z.sender_state)) {
    if (port.char_ready()) {
      receive_header(z);
      if (serial::port_status == status::cancelled) z.sender_state = State::abort_session;
    } else {
      serial::port_status =
          serial::timer_expired(z.reply_timer) ? status::timed_out : status::no_header_yet;
    }
  }
  return Answer{serial::port_status == status::header_received,
                serial::port_status == status::no_header_yet, z.received_type};
}

}  // namespace

ZmodemSender& zmodem_of(TransferProtocol& protocol) {
  return *static_cast<ZmodemSender*>(protocol.engine);
}

void zmodem_create(TransferProtocol*& protocol, PortLink* port) {
  serial::port_status = 0;
  protocol = nullptr;
  protocol_create(protocol, port, zmodem_options);
  if (protocol == nullptr || serial::port_status != 0) return;
  auto* block = new (std::nothrow) ZmodemSender;
  if (block == nullptr) {
    protocol_destroy(protocol);
    port->report_error(8);
    return;
  }
  if (port->buffered_input() && port->out_size() < zmodem_min_out_size) {
    delete block;
    protocol_destroy(protocol);
    serial::port_status = status::output_ring_too_small;
    return;
  }
  ZmodemSender& z = *block;
  if (!serial::allocate(z.data_buffer, zmodem_max_block) ||
      !serial::allocate(z.encoded_buffer, 2 * zmodem_max_block)) {
    serial::release(z.data_buffer, zmodem_max_block);
    serial::release(z.encoded_buffer, 2 * zmodem_max_block);
    delete block;
    protocol_destroy(protocol);
    port->report_error(8);
    return;
  }
  z.protocol = protocol;
  protocol->engine = &z;
  protocol->reply_timeout = 1092;
  protocol->block_size = zmodem_max_block;
  protocol->block_overhead = 20;
}

void zmodem_destroy(TransferProtocol*& protocol) {
  if (protocol == nullptr) return;
  if (protocol->engine != nullptr) {
    ZmodemSender& z = zmodem_of(*protocol);
    serial::release(z.data_buffer, zmodem_max_block);
    serial::release(z.encoded_buffer, 2 * zmodem_max_block);
    delete &z;
    protocol->engine = nullptr;
  }
  protocol_destroy(protocol);
}

void zmodem_send_files(TransferProtocol& p) {
  ZmodemSender& z = zmodem_of(p);
  p.first_search = true;
  p.port->set_reduce_codes(true);
  p.port->set_transparent(true);
  z.header_state = 0;
  reset_statistics(p);
  begin_status(p);
  serial::timer_start(p.status_timer, p.status_interval);
  p.status_due = false;
  z.timing = false;
  z.file_begun = false;
  z.sender_state = State::start;
  z.saved_status = 0;
  serial::port_status = 0;
  z.ack_failures = 0;
  z.cancel_sent = false;
  z.watch_carrier = p.port->carrier();
  z.data_start = -1;
  z.awaiting_sync = false;
  z.probe_answer_ms = 0;
  z.silence_ms = silence_limit(z);
  z.line_noisy = false;
  z.stretch_limit = 0;
  z.zeof_nudges = 0;
  z.end_check = false;
  for (;;) {
    if (p.idle_hook != nullptr) p.idle_hook(p);
    StepResult result = zmodem_step(p);
    if (result == StepResult::done) break;
    // Waiting with nothing moved: give the processor away until the line or the clock moves.
    if (result == StepResult::waiting && !z.progressed) pc::idle();
  }
  std::uint16_t outcome = serial::port_status;
  end_status(p);
  p.port->set_reduce_codes(false);
  p.port->set_transparent(false);
  serial::port_status = outcome;
}

StepResult zmodem_step(TransferProtocol& p) {
  ZmodemSender& z = zmodem_of(p);
  const State state_before = z.sender_state;
  z.progressed = false;

  serial::port_status = z.saved_status;
  check_hang_up_and_abort(z);
  update_status_if_due(z);
  const Answer answer = listen(z);
  state_actions[static_cast<std::size_t>(z.sender_state)](z, answer);

  StepResult result = z.sender_state == State::done ? StepResult::done
                      : is_waiting(z.sender_state)  ? StepResult::waiting
                                                    : StepResult::more_work;
  if (z.sender_state != state_before || answer.header) z.progressed = true;
  // Work done here is not the program polling the clock: keep the PC from idling it.
  if (z.progressed) pc::note_activity();
  if (serial::port_status == status::header_received ||
      serial::port_status == status::no_header_yet)
    serial::port_status = 0;
  if (z.header_state == 6) z.header_state = 0;
  z.saved_status = serial::port_status;
  return result;
}

}  // namespace transfer
