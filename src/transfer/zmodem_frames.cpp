// The ZMODEM frame layer: the escaper, hex and binary headers, data subpackets, the header
// recogniser, the cancel sequence, the attention text and the file information.
#include <array>
#include <cstring>

#include "pc/io.h"
#include "serial/crc.h"
#include "serial/paths.h"
#include "serial/port_status.h"
#include "serial/timers.h"
#include "transfer/zmodem.h"

namespace transfer {

namespace status = serial::status;

namespace {

// can_byte and zdle are the same value, 24, so the lead-in of an escape also counts toward a
// cancel until the byte after it shows what it was.
constexpr std::uint8_t xon = 17, xoff = 19, can_byte = 24, backspace = 8;
constexpr char hex_digits[] = "0123456789abcdef";

// Queues bytes, waiting (idle, bounded by the data time-out and the abort check) for room
// when a small write such as a header meets a nearly full ring.
void put_all(ZmodemSender& z, const std::uint8_t* bytes, std::uint16_t length) {
  PortLink& port = *z.protocol->port;
  serial::Timer timer;
  bool started = false;
  while (length > 0) {
    std::uint16_t done = port.put_block_direct(bytes, length);
    bytes += done;
    length = static_cast<std::uint16_t>(length - done);
    if (length == 0) break;
    // The timer starts at the first short write and is not restarted when part of the bytes goes
    // through, so data_timeout bounds the whole wait. When the loop gives up, the remaining bytes
    // are dropped and the caller gets no result.
    if (!started) {
      serial::timer_start(timer, z.protocol->data_timeout);
      started = true;
    } else if (serial::timer_expired(timer) || port.abort_check()) {
      break;
    }
    pc::idle();
  }
}

// The CRC-16 of a message is finished by two zero bytes through the table step.
std::uint16_t crc16_finish(std::uint16_t crc) {
  // A message followed by this value, high byte first, runs to zero through the same table step,
  // which is how header_byte checks a CRC-16 header.
  return serial::crc16_update(serial::crc16_update(crc, 0), 0);
}

}  // namespace

namespace {

// What the escaper does with each byte: send it as it is, escape it, or escape it after an
// '@' (CR in either parity, so that "@\r" never reaches a modem as a command). With control
// escaping asked for, every byte with bits 5 and 6 clear is escaped.
enum EscapeClass : std::uint8_t { as_is, escaped, escaped_after_at };
using EscapeTable = std::array<std::uint8_t, 256>;

// Entries not named here stay 0, which is as_is; escape_block relies on that value when it ORs
// eight classes together.
constexpr EscapeTable usual_escapes = [] {
  EscapeTable t{};
  for (std::uint8_t b : {16, 17, 19, int(zdle), 144, 145, 147}) t[b] = escaped;
  t[13] = t[141] = escaped_after_at;
  return t;
}();

// Covers 0 to 31 and 128 to 159. CR falls in the first range, so here it is escaped whatever came
// before it.
constexpr EscapeTable control_escapes = [] {
  EscapeTable t{};
  for (int b = 0; b < 256; ++b) t[b] = (b & 0x60) == 0 ? escaped : as_is;
  return t;
}();

const EscapeTable& escapes_for(const ZmodemSender& z) {
  return z.escape_controls ? control_escapes : usual_escapes;
}

// One byte through the escaper, last the byte sent before it (updated).
[[gnu::always_inline]] inline std::uint16_t escape_into(const EscapeTable& table, std::uint8_t byte,
                                                        std::uint8_t& last, std::uint8_t* out) {
  // An escaped byte goes out as ZDLE and the byte with bit 6 flipped: 17 becomes 24, 81. last
  // takes the byte as it went on the line, not the original, because the rule about '@' concerns
  // what a modem would see.
  const std::uint8_t cls = table[byte];
  if (cls == as_is || (cls == escaped_after_at && (last & 0x7F) != '@')) [[likely]] {
    out[0] = byte;
    last = byte;
    return 1;
  }
  out[0] = zdle;
  out[1] = static_cast<std::uint8_t>(byte ^ 0x40);
  last = out[1];
  return 2;
}

}  // namespace

// Calls must follow the order of sending, since each one leaves its last output byte in
// last_sent_byte for the next call's CR test.
std::uint16_t escape_byte(ZmodemSender& z, std::uint8_t byte, std::uint8_t* out) {
  return escape_into(escapes_for(z), byte, z.last_sent_byte, out);
}

// The caller fills send_header first. Type and header bytes go as two lower-case digits each, so
// nothing needs the escaper: type 11 is sent as "0b". The longest frame is 4 lead bytes, 14
// digits, CR, 0x8A and XON, 21 of the 24 bytes reserved.
void send_hex_header(ZmodemSender& z, std::uint8_t type) {
  std::uint8_t frame[24];
  std::uint16_t n = 0;
  frame[n++] = zpad;
  frame[n++] = zpad;
  frame[n++] = zdle;
  frame[n++] = zhex;
  std::uint16_t crc = 0;
  auto put_hex = [&](std::uint8_t b) {
    frame[n++] = static_cast<std::uint8_t>(hex_digits[b >> 4]);
    frame[n++] = static_cast<std::uint8_t>(hex_digits[b & 15]);
  };
  put_hex(type);
  crc = serial::crc16_update(crc, type);
  for (std::uint8_t b : z.send_header) {
    put_hex(b);
    crc = serial::crc16_update(crc, b);
  }
  // The CRC covers the five raw bytes, not their digits, and goes high byte first.
  crc = crc16_finish(crc);
  put_hex(static_cast<std::uint8_t>(crc >> 8));
  put_hex(static_cast<std::uint8_t>(crc & 0xFF));
  frame[n++] = 13;
  frame[n++] = 0x8A;
  // The XON releases a peer that a stray XOFF has stopped.
  if (type != zfin && type != zack) frame[n++] = xon;
  // These bytes bypass escape_byte, so the byte it compares a CR with has to be set by hand.
  z.last_sent_byte = frame[n - 1];
  z.last_frame_type = type;
  put_all(z, frame, n);
}

void send_binary_header(ZmodemSender& z, std::uint8_t type) {
  // Room for the worst case: three lead bytes, then five header and four CRC bytes, each doubled
  // by an escape.
  std::uint8_t frame[3 + 9 * 2];
  std::uint16_t n = 0;
  frame[n++] = zpad;
  frame[n++] = zdle;
  frame[n++] = z.receiver_crc32 ? zbin32 : zbin;
  z.last_sent_byte = frame[n - 1];
  // The header's format letter tells the receiver which CRC to expect, so the letter, crc32_frame
  // and the branch below must all follow receiver_crc32.
  z.crc32_frame = z.receiver_crc32;
  std::uint8_t body[5] = {type, z.send_header[0], z.send_header[1], z.send_header[2],
                          z.send_header[3]};
  TransferProtocol& p = *z.protocol;
  if (z.receiver_crc32) {
    p.crc_register = 0xFFFFFFFFu;
    for (std::uint8_t b : body) {
      n += escape_byte(z, b, frame + n);
      p.crc_register = serial::crc32_update(p.crc_register, b);
    }
    // CRC-32 goes complemented and low byte first, so 0x12345678 is sent as 78 56 34 12, while
    // CRC-16 below goes high byte first. Both are taken over the bytes before escaping.
    std::uint32_t crc = ~p.crc_register;
    for (int i = 0; i < 4; ++i)
      n += escape_byte(z, static_cast<std::uint8_t>(crc >> (8 * i)), frame + n);
  } else {
    std::uint16_t crc = 0;
    for (std::uint8_t b : body) {
      n += escape_byte(z, b, frame + n);
      crc = serial::crc16_update(crc, b);
    }
    crc = crc16_finish(crc);
    p.crc_register = crc;
    n += escape_byte(z, static_cast<std::uint8_t>(crc >> 8), frame + n);
    n += escape_byte(z, static_cast<std::uint8_t>(crc & 0xFF), frame + n);
  }
  z.last_frame_type = type;
  put_all(z, frame, n);
}

namespace {

// A block through the escaper; last the byte sent before it (updated). The byte sent before a
// byte is the encoding's last byte so far, so it is looked at only where it matters (a CR
// after '@'), and eight bytes that need no escape go as they are.
std::uint16_t escape_block(const EscapeTable& table, const std::uint8_t* data, std::uint16_t length,
                           std::uint8_t& last, std::uint8_t* out) {
  // out must hold twice length: a full block of 1024 bytes that all need escaping fills the 2048
  // bytes of encoded_buffer exactly.
  std::uint16_t n = 0;
  const auto one = [&](std::uint8_t byte) {
    const std::uint8_t cls = table[byte];
    if (cls != as_is) {
      // last is not updated until the end of the block, so it serves here just for the first byte;
      // after that the preceding byte is read back from the output.
      const std::uint8_t before = n != 0 ? out[n - 1] : last;
      if (cls == escaped || (before & 0x7F) == '@') {
        out[n++] = zdle;
        out[n++] = static_cast<std::uint8_t>(byte ^ 0x40);
        return;
      }
    }
    out[n++] = byte;
  };
  std::uint16_t i = 0;
  for (; length - i >= 8; i = std::uint16_t(i + 8)) {
    const std::uint8_t* const d = data + i;
    // The OR is 0 just when all eight classes are as_is. A CR has a class of its own, so its group
    // takes the slow path even if the CR then goes out unescaped.
    if ((table[d[0]] | table[d[1]] | table[d[2]] | table[d[3]] | table[d[4]] | table[d[5]] |
         table[d[6]] | table[d[7]]) == as_is) [[likely]] {
      std::memcpy(out + n, d, 8);
      n = std::uint16_t(n + 8);
    } else {
      for (int k = 0; k < 8; ++k) one(d[k]);
    }
  }
  for (; i < length; ++i) one(data[i]);
  // An empty block sends nothing and so leaves last as it was.
  if (n != 0) last = out[n - 1];
  return n;
}

}  // namespace

// Runs before send_subpacket, which adds the subpacket end. That end byte belongs to the CRC, so
// the value saved here is unfinished: the CRC-32 is not yet complemented and the CRC-16 has not
// had its two zero bytes.
void encode_subpacket(ZmodemSender& z) {
  TransferProtocol& p = *z.protocol;
  const std::uint8_t* data = z.data_buffer;
  if (z.receiver_crc32) {
    p.crc_register = serial::crc32_update_block(0xFFFFFFFFu, data, z.data_length);
  } else {
    std::uint16_t crc = 0;
    for (std::uint16_t i = 0; i < z.data_length; ++i) crc = serial::crc16_update(crc, data[i]);
    p.crc_register = crc;
  }
  z.encoded_length =
      escape_block(escapes_for(z), data, z.data_length, z.last_sent_byte, z.encoded_buffer);
  z.crc32_frame = z.receiver_crc32;
  // The block may wait for room while headers come and go through the same register.
  z.encoded_crc = p.crc_register;
  z.encoded_crc32 = z.crc32_frame;
}

// Sends what encode_subpacket prepared, then the end chosen in frame_end with the CRC. With
// encoded_length 0 the trailer goes alone.
void send_subpacket(ZmodemSender& z) {
  TransferProtocol& p = *z.protocol;
  if (z.encoded_length > 0) put_all(z, z.encoded_buffer, z.encoded_length);
  // ZDLE and the end byte, up to four CRC bytes doubled by escapes, and the XON that follows
  // ZCRCW.
  std::uint8_t trailer[2 + 8 + 1];
  std::uint16_t n = 0;
  trailer[n++] = zdle;
  trailer[n++] = z.frame_end;
  z.last_sent_byte = z.frame_end;
  if (z.encoded_crc32) {
    // The end byte is part of the CRC, but the ZDLE before it is not. The sum goes on from
    // encoded_crc because crc_register may have served a header since the block was encoded.
    std::uint32_t crc = ~serial::crc32_update(z.encoded_crc, z.frame_end);
    p.crc_register = crc;
    for (int i = 0; i < 4; ++i)
      n += escape_byte(z, static_cast<std::uint8_t>(crc >> (8 * i)), trailer + n);
  } else {
    std::uint16_t crc =
        crc16_finish(serial::crc16_update(static_cast<std::uint16_t>(z.encoded_crc), z.frame_end));
    p.crc_register = crc;
    n += escape_byte(z, static_cast<std::uint8_t>(crc >> 8), trailer + n);
    n += escape_byte(z, static_cast<std::uint8_t>(crc & 0xFF), trailer + n);
  }
  if (z.frame_end == zcrcw) {
    trailer[n++] = xon;
    z.last_sent_byte = xon;
  }
  put_all(z, trailer, n);
  // The counters move by the length before escaping: a block of 1024 bytes that grew to 1100 on
  // the line counts as 1024.
  p.send_position += z.data_length;
  p.bytes_transferred += z.data_length;
  p.bytes_remaining -= z.data_length;
  p.status_due = true;
}

namespace {

// State 4 is a CRC-32 header and state 3 a CRC-16 one; header_byte picks its length and check from
// that. The CRC starts at all ones for CRC-32 and at zero for CRC-16.
void start_binary(ZmodemSender& z, bool crc32) {
  z.header_state = crc32 ? 4 : 3;
  z.binary_index = 0;
  z.zdle_pending = false;
  z.crc32_frame = crc32;
  z.header_crc = crc32 ? 0xFFFFFFFFu : 0;
}

// Takes one decoded byte. A header is complete after type, four header bytes and the CRC: 7 bytes
// with CRC-16, 9 with CRC-32. It then leaves state 6 for a good header or 0 for a damaged one, and
// receive_header returns on either.
void header_byte(ZmodemSender& z, std::uint8_t b) {
  TransferProtocol& p = *z.protocol;
  bool crc32 = z.header_state == 4;
  std::uint8_t total;
  std::uint8_t& index = z.header_state == 5 ? z.hex_index : z.binary_index;
  if (crc32) {
    z.header_crc = serial::crc32_update(z.header_crc, b);
    total = 9;
  } else {
    z.header_crc = serial::crc16_update(static_cast<std::uint16_t>(z.header_crc), b);
    total = 7;
  }
  z.header_bytes[index++] = b;
  if (index < total) return;
  // The received CRC bytes went through the sum too, so an intact header leaves a fixed remainder:
  // 0xDEBB20E3 for CRC-32, zero for CRC-16.
  bool good = crc32 ? z.header_crc == 0xDEBB20E3u : (z.header_crc & 0xFFFF) == 0;
  if (!good) {
    p.port->report_error(status::warning(status::bad_header_crc));
    ++p.total_errors;
    z.header_state = 0;
    return;
  }
  // receive_header has no branch for state 6, so header_state must be put back to 0 before it is
  // called for another header.
  z.header_state = 6;
  serial::port_status = status::header_received;
  z.received_type = z.header_bytes[0];
  std::memcpy(z.received_header, z.header_bytes + 1, 4);
  z.last_frame_type = z.received_type;
}

int hex_digit(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  // Other characters, upper-case letters included, read as 0; the header's CRC decides whether the
  // result stands.
  return 0;
}

// Counts a CAN; true (and the cancel reported) once five came in a row.
bool count_can(ZmodemSender& z, std::uint8_t limit_equal) {
  // limit_equal is the count that cancels. Callers clear can_count at the first byte that is not a
  // CAN, so the lead-ins of ordinary frames do not add up.
  ++z.can_count;
  if (z.can_count >= limit_equal) {
    z.protocol->port->report_error(status::cancelled);
    return true;
  }
  return false;
}

}  // namespace

// Takes what the port holds and returns without waiting; the position inside a header stays in z,
// so a header may be spread over several calls. It stops after one header, leaving later bytes in
// the port. header_state runs 0 hunting, 1 after '*', 2 after ZDLE, 3 or 4 binary, 5 hex, 6
// complete. The caller learns the outcome from port_status.
void receive_header(ZmodemSender& z) {
  PortLink& port = *z.protocol->port;
  serial::port_status = status::no_header_yet;
  while (port.char_ready()) {
    std::uint8_t c = port.get_char();
    z.progressed = true;
    if (z.header_state <= 2) {
      if (c == xon || c == xoff || c == (xon | 0x80) || c == (xoff | 0x80)) {
        z.flow_char_skipped = true;
        continue;
      }
      z.flow_char_skipped = false;
      // Dropping the parity bit lets the lead-in be recognised on a line that sets it; binary
      // header bytes, further down, keep all eight bits.
      c &= 0x7F;
      if (c == can_byte) {
        if (count_can(z, 5)) return;
      } else {
        z.can_count = 0;
      }
      // The lead-in "**", ZDLE, 'B' goes through states 1, 1, 2 and 5; a further '*' stays in
      // state 1, so one or more pads are accepted.
      switch (z.header_state) {
        case 0:
          if (c == zpad) z.header_state = 1;
          break;
        case 1:
          if (c == can_byte)
            z.header_state = 2;
          else if (c != zpad)
            z.header_state = 0;
          break;
        case 2:
          if (c == zbin) {
            start_binary(z, false);
          } else if (c == zbin32) {
            start_binary(z, true);
          } else if (c == zhex) {
            z.header_state = 5;
            z.hex_index = 0;
            z.hex_pending = false;
            z.crc32_frame = false;
            z.header_crc = 0;
          } else {
            z.header_state = 0;
          }
          break;
      }
      continue;
    }
    if (z.header_state == 5) {
      c &= 0x7F;
      if (c == xon || c == xoff) continue;  // flow control, never a digit
      if (c == can_byte) {
        if (count_can(z, 5)) return;
      } else {
        z.can_count = 0;
      }
      // The first digit of a pair is the high half: '0' waits as 0x00, then 'b' completes 0x0b,
      // which is ZEOF.
      if (!z.hex_pending) {
        z.hex_value = static_cast<std::uint8_t>(hex_digit(c) << 4);
        z.hex_pending = true;
        continue;
      }
      z.hex_pending = false;
      header_byte(z, static_cast<std::uint8_t>(z.hex_value | hex_digit(c)));
      if (z.header_state == 6 || z.header_state == 0) return;
      continue;
    }
    // Binary header, states 3 and 4.
    if ((c & 0x7F) == xon || (c & 0x7F) == xoff) {
      // XON and XOFF that belong to a binary header arrive escaped, so a bare one was put in by
      // flow control and must not reach the CRC.
      z.flow_char_skipped = true;
      continue;
    }
    z.flow_char_skipped = false;
    if (!z.zdle_pending) {
      if (c == zdle) {
        z.zdle_pending = true;
        // In a run of CANs that starts at a plain position, lead-in and escaped byte alternate.
        // The fifth lands here, where the limit is 6, and the sixth meets the limit of 5 below.
        if (count_can(z, 6)) return;
        continue;
      }
      z.can_count = 0;
    } else {
      z.zdle_pending = false;
      if (c == can_byte) {
        if (count_can(z, 5)) return;
      } else {
        z.can_count = 0;
      }
      // 0x7F and 0xFF have codes of their own; other escaped bytes get bit 6 flipped back, so 'X'
      // (0x58) becomes 0x18.
      switch (c) {
        case zrub0:
          c = 0x7F;
          break;
        case zrub1:
          c = 0xFF;
          break;
        case zcrce:
        case zcrcg:
        case zcrcq:
        case zcrcw:
          // A subpacket end cannot stand inside a header: give up on this one.
          serial::port_status = c == zcrce   ? status::frame_end_crce
                                : c == zcrcg ? status::frame_end_crcg
                                : c == zcrcq ? status::frame_end_crcq
                                             : status::frame_end_crcw;
          z.header_state = 0;
          return;
        default:
          c = static_cast<std::uint8_t>(c ^ 0x40);
      }
    }
    header_byte(z, c);
    if (z.header_state == 6 || z.header_state == 0) return;
  }
}

void send_cancel(ZmodemSender& z) {
  TransferProtocol& p = *z.protocol;
  PortLink& port = *p.port;
  // The count must be read before flush_output empties the queue. Bytes still queued were counted
  // as transferred, so they are taken back less the overhead of whole blocks: with 2100 queued,
  // blocks of 1024 and an overhead of 20, that is 2100 - 2 * 20 = 2060.
  std::int32_t n = port.output_count();
  if (p.block_size != 0 && n > p.block_size) {
    p.bytes_transferred -= n - (n / p.block_size) * p.block_overhead;
    if (p.bytes_transferred < 0) p.bytes_transferred = 0;
  }
  port.flush_output();
  // Eight CANs exceed the five in a row that cancel a session; the backspaces wipe them from the
  // input line if the other end is already at a prompt.
  PString cancel = PString::repeat(static_cast<char>(can_byte), 8) +
                   PString::repeat(static_cast<char>(backspace), 10);
  port.put_string(cancel);
  port.drain_output(1);
  serial::port_status = status::cancelled;
}

void send_attention(ZmodemSender& z) {
  PortLink& port = *z.protocol->port;
  // The text ends at a zero byte or after all 32. Bytes 221 and 222 are commands, a break and a
  // pause, and are not sent. Unlike put_all, a byte that finds no room ends the text at once.
  for (std::uint8_t b : z.attention_text) {
    if (b == 0) break;
    if (b == 221) {
      port.send_break();
    } else if (b == 222) {
      serial::delay_ticks(18);
    } else if (port.put_block_direct(&b, 1) != 1) {
      break;
    }
  }
}

// Overwrites data_buffer and data_length, so a block still to be encoded must not be in them. The
// result is the name, a zero byte, the size in decimal and, if the file has a time, a space, the
// time in octal and a zero byte.
void build_file_information(ZmodemSender& z) {
  TransferProtocol& p = *z.protocol;
  std::memset(z.data_buffer, 0, zmodem_max_block);
  p.file_name = serial::upper_string(PString(p.file_name));
  PString name =
      (p.protocol_options & 1) ? PString(p.file_name) : serial::name_part(PString(p.file_name));
  std::uint16_t n = 0;
  for (char ch : name.view()) {
    // The receiver gets lower case and forward slashes, while p.file_name itself stays in upper
    // case. With bit 0 of protocol_options set, C:\UP\A.TXT goes out as c:/up/a.txt.
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (ch == '\\') ch = '/';
    z.data_buffer[n++] = static_cast<std::uint8_t>(ch);
  }
  z.data_buffer[n++] = 0;
  std::string size = std::to_string(p.file_size);
  std::memcpy(z.data_buffer + n, size.data(), size.size());
  n = static_cast<std::uint16_t>(n + size.size());
  if (p.file_time != 0) {
    z.data_buffer[n++] = ' ';
    PString octal = octal_text(unix_time_of(p.file_time));
    std::memcpy(z.data_buffer + n, octal.view().data(), octal.size());
    n = static_cast<std::uint16_t>(n + octal.size());
    z.data_buffer[n++] = 0;
  }
  z.data_length = n;
  // Progress starts over for the new file; send_position is not touched here.
  p.bytes_remaining = p.file_size;
  p.bytes_transferred = 0;
  p.status_due = true;
}

}  // namespace transfer
