// The ZMODEM sender's session: creation, the step loop and the states of a session.
#include "transfer/zmodem.h"

#include <cstring>
#include <new>

#include "pc/io.h"
#include "serial/memory.h"
#include "serial/paths.h"
#include "serial/port_status.h"
#include "serial/timers.h"

namespace {

constexpr std::uint16_t eof_retry_limit = 20;
// Consecutive bad answers or time-outs tolerated while a ZCRCW waits for its ZACK.
constexpr std::uint16_t ack_retry_limit = 20;

enum State : std::uint8_t {
  start = 0,
  await_zrinit = 1,
  next_file = 2,
  send_zfile = 3,
  await_zfile_answer = 4,
  start_data = 5,
  read_block = 6,
  queue_block = 7,
  await_zack = 8,
  send_zeof = 9,
  drain = 10,
  await_zeof_answer = 11,
  send_zfin = 12,
  await_zfin = 13,
  abort_session = 14,
  finish = 15,
  done = 16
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

void set_zfile_flags(ZmodemSender& z) {
  z.send_header[0] = 0;                                // ZF3
  z.send_header[1] = 0;                                // ZF2
  z.send_header[2] = z.management_option;              // ZF1
  z.send_header[3] = z.resume_transfer ? ZCRESUM : 0;  // ZF0
}

void send_file_information(ZmodemSender& z) {
  TransferProtocol& p = *z.protocol;
  set_zfile_flags(z);
  send_binary_header(z, ZFILE);
  z.frame_end = ZCRCW;
  encode_subpacket(z);
  send_subpacket(z);
  p.bytes_transferred = 0;
  p.bytes_remaining = 0;
}

// The data restarts at position: what is queued is dropped and the block size halves. Before
// any data, the new ZDATA header carries an empty subpacket that asks for a ZACK (a probe): the
// receiver answers it only once it has read everything sent before it, so its ZACK for the
// restart position says it is back in step, however much old data the line still held when it
// asked, and every ZRPOS after that ZACK is a new request.
void reposition(ZmodemSender& z, std::int32_t position, bool count_error) {
  TransferProtocol& p = *z.protocol;
  if (count_error) ++p.total_errors;
  p.send_position = position;
  p.bytes_transferred = position;
  p.bytes_remaining = p.file_size - position;
  if (p.block_size > zmodem_min_block) p.block_size = static_cast<std::uint16_t>(p.block_size / 2);
  z.size_reduced = true;
  z.good_blocks = 0;
  p.port->flush_output();
  z.data_start = position;
  z.awaiting_sync = true;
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
  return type == ZCAN || type == ZABORT;
}

void take_capabilities(ZmodemSender& z) {
  z.receiver_buffer_size =
      static_cast<std::uint16_t>(z.received_header[0] + 256 * z.received_header[1]);
  z.receiver_crc32 = (z.received_header[3] & CANFC32) != 0;
  z.escape_controls = (z.received_header[3] & ESCCTL) != 0;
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
    serial::port_status = 19936;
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
  z.sender_state = start;
  z.saved_status = 0;
  serial::port_status = 0;
  z.ack_failures = 0;
  z.cancel_sent = false;
  z.watch_carrier = p.port->carrier();
  z.data_start = -1;
  z.awaiting_sync = false;
  for (;;) {
    if (p.idle_hook != nullptr) p.idle_hook(p);
    std::uint8_t result = zmodem_step(p);
    if (result == 2) break;
    // Waiting with nothing moved: give the processor away until the line or the clock moves.
    if (result == 1 && !z.progressed) pc::idle();
  }
  std::uint16_t outcome = serial::port_status;
  end_status(p);
  p.port->set_reduce_codes(false);
  p.port->set_transparent(false);
  serial::port_status = outcome;
}

std::uint8_t zmodem_step(TransferProtocol& p) {
  ZmodemSender& z = zmodem_of(p);
  PortLink& port = *p.port;
  const std::uint8_t state_before = z.sender_state;
  z.progressed = false;

  serial::port_status = z.saved_status;
  if (z.watch_carrier && z.sender_state < abort_session && !port.carrier()) {
    // The caller hung up: nobody is left to answer, so the session ends now, cancelled.
    port.report_error(9902);
    serial::port_status = 9902;
    z.sender_state = abort_session;
  }
  if (serial::port_status != 9902 && z.sender_state < abort_session && port.abort_check()) {
    send_cancel(z);
    z.cancel_sent = true;
    port.report_error(9902);
    serial::port_status = 9902;
    z.sender_state = abort_session;
  }

  if (p.status_due || serial::timer_expired(p.status_timer)) {
    if (z.timing) p.elapsed_ticks = serial::timer_elapsed_ticks(p.file_clock);
    call_status_hook(p, false, false);
    serial::timer_start(p.status_timer, z.sender_state == drain ? 18 : p.status_interval);
    p.status_due = false;
  }

  switch (z.sender_state) {
    case await_zrinit:
    case await_zfile_answer:
    case queue_block:
    case await_zack:
    case await_zeof_answer:
    case await_zfin:
      if (port.char_ready()) {
        receive_header(z);
        if (serial::port_status == 9902) z.sender_state = abort_session;
      } else {
        serial::port_status = serial::timer_expired(z.reply_timer) ? 2923 : status_no_header_yet;
      }
      break;
    default:
      break;
  }
  const bool header = serial::port_status == status_header_received;
  const bool nothing = serial::port_status == status_no_header_yet;
  const std::uint8_t type = z.received_type;

  switch (z.sender_state) {
    case start:
      z.can_count = 0;
      std::memset(z.attention_text, 0, sizeof z.attention_text);
      std::memcpy(z.attention_text, "rz\r", 3);
      send_attention(z);
      std::memset(z.attention_text, 0, sizeof z.attention_text);
      put_position(z.send_header, 0);
      send_hex_header(z, ZRQINIT);
      p.retries = 0;
      serial::timer_start(z.reply_timer, p.reply_timeout);
      z.sender_state = await_zrinit;
      z.header_state = 0;
      break;

    case await_zrinit:
      if (header) {
        if (type == ZRINIT) {
          take_capabilities(z);
          z.sender_state = next_file;
        } else if (type == ZCHALLENGE) {
          std::memcpy(z.send_header, z.received_header, 4);
          send_hex_header(z, ZACK);
        } else if (type != ZRQINIT) {
          put_position(z.send_header, 0);
          send_hex_header(z, ZNAK);
        }
      } else if (!nothing) {
        ++p.retries;
        ++p.total_errors;
        if (p.retries > p.retry_limit) {
          port.report_error(9934);
          z.sender_state = abort_session;
        } else {
          put_position(z.send_header, 0);
          send_hex_header(z, ZRQINIT);
          serial::timer_start(z.reply_timer, p.reply_timeout);
        }
      }
      break;

    case next_file: {
      ShortString<79> name;
      if (!p.next_file_hook(p, name)) {
        z.sender_state = send_zfin;
        break;
      }
      z.file_begun = true;
      p.file_name = serial::upper_string(PString(name));
      if (p.log_hook != nullptr) p.log_hook(p, log_file_begins);
      serial::port_status = 0;
      p.open_file_hook(p);
      if (serial::port_status != 0) {
        send_cancel(z);
        z.cancel_sent = true;
        z.sender_state = abort_session;
        break;
      }
      serial::timer_start(p.file_clock, 0);
      z.timing = true;
      set_zfile_flags(z);
      build_file_information(z);
      p.status_due = true;
      z.sender_state = send_zfile;
      break;
    }

    case send_zfile:
      send_file_information(z);
      p.retries = 0;
      serial::timer_start(z.reply_timer, p.reply_timeout);
      z.sender_state = await_zfile_answer;
      z.header_state = 0;
      break;

    case await_zfile_answer:
      if (header) {
        if (type == ZCRC) {
          std::uint32_t crc = file_crc32(p, PString(p.file_name), 0);
          if (serial::port_status == status_header_received || serial::port_status == 0) {
            serial::port_status = status_header_received;
            // The framework's file CRC is the bare register; receivers compare the finished
            // CRC-32, as every other tool computes it.
            put_position(z.send_header, static_cast<std::int32_t>(~crc));
            send_hex_header(z, ZCRC);
          } else {
            z.sender_state = abort_session;
          }
        } else if (type == ZSKIP) {
          serial::port_status = 9930;
          call_status_hook(p, false, false);
          serial::port_status = 0;
          close_send_file(p);
          if (p.log_hook != nullptr) p.log_hook(p, log_file_skipped);
          z.sender_state = next_file;
        } else if (type == ZRPOS) {
          std::int32_t position = received_position(z);
          p.send_position = position;
          p.bytes_transferred = position;
          p.initial_offset = position;
          p.bytes_remaining = p.file_size - position;
          z.data_start = position;
          z.awaiting_sync = false;
          z.sender_state = start_data;
        } else if (is_cancel(type)) {
          // The receiver gave up on the file: no point offering it again.
          port.report_error(9902);
          z.sender_state = abort_session;
        }
      } else if (!nothing) {
        ++p.retries;
        ++p.total_errors;
        if (p.retries > p.retry_limit) {
          port.report_error(2923);
          z.sender_state = abort_session;
        } else {
          send_file_information(z);
          serial::timer_start(z.reply_timer, p.reply_timeout);
        }
      }
      break;

    case start_data:
      z.window_count = 0;
      p.retries = 0;
      put_position(z.send_header, p.send_position);
      send_binary_header(z, ZDATA);
      z.sender_state = read_block;
      if (z.awaiting_sync) {
        // The probe: an empty subpacket, queued like a block.
        z.data_length = 0;
        z.last_block = false;
        z.frame_end = ZCRCW;
        encode_subpacket(z);
        z.sender_state = queue_block;
        serial::timer_start(z.reply_timer, p.data_timeout);
      }
      break;

    case read_block: {
      if (z.size_reduced) {
        ++z.good_blocks;
        if (z.good_blocks > 4) {
          z.size_reduced = false;
          if (p.block_size < zmodem_max_block) p.block_size = zmodem_max_block;
        }
      }
      std::uint16_t count = p.block_size;
      serial::port_status = 0;
      z.last_block = p.read_block_hook(p, z.data_buffer, count);
      z.data_length = count;
      if (serial::port_status != 0) {
        std::uint16_t held = serial::port_status;
        send_cancel(z);
        z.cancel_sent = true;
        serial::port_status = held;
        z.sender_state = abort_session;
        break;
      }
      if (z.receiver_buffer_size != 0) z.window_count += z.data_length;
      if (z.last_block)
        z.frame_end = ZCRCE;
      else if (z.receiver_buffer_size != 0 && z.window_count >= z.receiver_buffer_size)
        z.frame_end = ZCRCW;
      else
        z.frame_end = ZCRCG;
      encode_subpacket(z);
      z.sender_state = queue_block;
      serial::timer_start(z.reply_timer, p.data_timeout);
      p.retries = 0;
      break;
    }

    case queue_block:
      if (nothing) {
        if (port.output_free() > z.encoded_length + 30) {
          send_subpacket(z);
          z.progressed = true;
          if (z.frame_end == ZCRCW) {
            serial::timer_start(z.reply_timer, p.data_timeout);
            serial::timer_start(z.quiet_timer, 0);
            z.sender_state = await_zack;
          } else if (z.last_block) {
            z.sender_state = send_zeof;
            p.retries = 0;
          } else {
            z.sender_state = read_block;
          }
          p.status_due = true;
        }
      } else if (header) {
        if (is_cancel(type)) {
          port.report_error(9902);
          z.sender_state = abort_session;
        } else if (type == ZRPOS) {
          if (take_reposition(z, true)) z.sender_state = start_data;
        } else if (type != ZACK && type != ZSKIP && type != ZRINIT) {
          put_position(z.send_header, p.send_position);
          send_binary_header(z, ZNAK);
        }
      } else if (serial::port_status == 2923) {
        port.report_error(2921);
        z.sender_state = abort_session;
      } else {
        put_position(z.send_header, p.send_position);
        send_binary_header(z, ZNAK);
      }
      break;

    case await_zack:
      if (z.awaiting_sync && (z.progressed || port.output_count() > 0)) {
        serial::timer_start(z.quiet_timer, 0);
      }
      if (header) {
        if (is_cancel(type)) {
          port.report_error(9902);
          z.sender_state = abort_session;
        } else if (type == ZACK) {
          if (!z.awaiting_sync) {
            z.ack_failures = 0;
            z.sender_state = start_data;
          } else if (received_position(z) == z.data_start) {
            // The receiver took the probe at the restart position: back in step.
            z.awaiting_sync = false;
            z.ack_failures = 0;
            z.sender_state = start_data;
            p.retries = 0;
          }
        } else if (type == ZRPOS) {
          // A restart, or the restart position asked for again: another probe.
          if (take_reposition(z, true) || z.awaiting_sync) z.sender_state = start_data;
        } else {
          put_position(z.send_header, p.send_position);
          send_binary_header(z, ZNAK);
        }
      } else if (nothing) {
        if (z.awaiting_sync && serial::timer_elapsed_ticks(z.quiet_timer) >= sync_silence_ticks) {
          // The probe's framing was lost on the way and the receiver says nothing: ask again.
          if (++z.ack_failures > ack_retry_limit) {
            port.report_error(2923);
            z.sender_state = abort_session;
          } else {
            ++p.total_errors;
            z.sender_state = start_data;
          }
        }
      } else {
        ++p.total_errors;
        if (++z.ack_failures > ack_retry_limit)
          z.sender_state = abort_session;
        else
          z.sender_state = start_data;  // with a restart pending, another probe
      }
      break;

    case send_zeof:
      put_position(z.send_header, p.send_position);
      send_binary_header(z, ZEOF);
      serial::timer_start(z.reply_timer, p.data_timeout);
      z.sender_state = drain;
      serial::timer_start(p.status_timer, 18);
      break;

    case drain:
      if (port.output_count() == 0) {
        z.sender_state = await_zeof_answer;
        z.header_state = 0;
        serial::timer_start(z.reply_timer, z.final_timeout);
      } else if (serial::timer_expired(z.reply_timer)) {
        serial::port_status = 2923;
        z.sender_state = abort_session;
      }
      break;

    case await_zeof_answer:
      if (header) {
        if (is_cancel(type)) {
          port.report_error(9902);
          z.sender_state = abort_session;
        } else if (type == ZRPOS) {
          reposition(z, received_position(z), false);
          z.sender_state = start_data;
        } else if (type == ZRINIT || type == ZSKIP) {
          close_send_file(p);
          serial::port_status = 0;
          if (p.log_hook != nullptr) p.log_hook(p, log_file_received);
          z.sender_state = next_file;
        } else if (type != ZACK) {
          put_position(z.send_header, p.send_position);
          send_binary_header(z, ZNAK);
        }
      } else if (!nothing) {
        ++p.retries;
        ++p.total_errors;
        if (p.retries > eof_retry_limit) {
          z.sender_state = abort_session;
        } else {
          z.sender_state = send_zeof;
        }
      }
      break;

    case send_zfin:
      put_position(z.send_header, p.send_position);
      send_hex_header(z, ZFIN);
      serial::timer_start(z.reply_timer, z.final_timeout);
      p.retries = 0;
      z.sender_state = await_zfin;
      z.header_state = 0;
      break;

    case await_zfin:
      if (header && type == ZRINIT && ++p.retries <= p.retry_limit) {
        // The receiver is still asking for files: it has not seen the ZFIN (it may have come
        // in behind data the receiver had to skip). Left alone it would wait for nothing.
        put_position(z.send_header, p.send_position);
        send_hex_header(z, ZFIN);
        serial::timer_start(z.reply_timer, z.final_timeout);
      } else if (header) {
        if (type == ZFIN) {
          static const std::uint8_t over_and_out[2] = {'O', 'O'};
          port.put_block_direct(over_and_out, 2);
        } else {
          serial::port_status = 0;
        }
        z.sender_state = finish;
      } else if (!nothing) {
        serial::port_status = 0;
        z.sender_state = finish;
      }
      break;

    case abort_session:
      if (z.file_begun) {
        close_send_file(p);
        if (p.log_hook != nullptr) p.log_hook(p, log_file_aborted);
      }
      z.sender_state = finish;
      // Drop the unsent data, but not a cancel sequence that is still on its way out.
      if (!z.cancel_sent) port.flush_output();
      break;

    case finish:
      port.flush_input();
      end_status(p);
      port.set_reduce_codes(false);
      z.sender_state = done;
      if (serial::port_status == 0 && !z.file_begun) serial::port_status = 9906;
      z.timing = false;
      break;

    case done:
    default:
      break;
  }

  std::uint8_t result;
  switch (z.sender_state) {
    case done:
      result = 2;
      break;
    case await_zrinit:
    case await_zfile_answer:
    case read_block:
    case queue_block:
    case await_zack:
    case drain:
    case await_zeof_answer:
    case await_zfin:
      result = 1;
      break;
    default:
      result = 0;
  }
  if (z.sender_state != state_before || header) z.progressed = true;
  // Work done here is not the program polling the clock: keep the PC from idling it.
  if (z.progressed) pc::note_activity();
  if (serial::port_status == status_header_received || serial::port_status == status_no_header_yet)
    serial::port_status = 0;
  if (z.header_state == 6) z.header_state = 0;
  z.saved_status = serial::port_status;
  return result;
}
