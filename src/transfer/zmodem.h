// The ZMODEM sender: offers every file of the protocol's file mask to the caller's receiver,
// streams the data with optional acknowledgement windows, ends each file with ZEOF and the
// session with ZFIN. A state machine stepped by a loop; no step waits for the line, so the
// idle hook, the status hook and the port's abort check get their turn at every step.
#pragma once

#include <cstdint>

#include "transfer/protocol.h"

namespace serial {
struct ComPort;
}  // namespace serial

namespace transfer {

// Frame types.
enum FrameType : std::uint8_t {
  zrqinit = 0,
  zrinit = 1,
  zsinit = 2,
  zack = 3,
  zfile = 4,
  zskip = 5,
  znak = 6,
  zabort = 7,
  zfin = 8,
  zrpos = 9,
  zdata = 10,
  zeof = 11,
  zferr = 12,
  zcrc = 13,
  zchallenge = 14,
  zcompl = 15,
  zcan = 16,
  zfreecnt = 17,
  zcommand = 18,
  zstderr = 19
};
// Framing characters and subpacket ends.
constexpr std::uint8_t zpad = '*', zdle = 24, zbin = 'A', zhex = 'B', zbin32 = 'C';
constexpr std::uint8_t zcrce = 'h', zcrcg = 'i', zcrcq = 'j', zcrcw = 'k', zrub0 = 'l', zrub1 = 'm';
// ZRINIT capability flags (ZF0) and ZFILE options.
constexpr std::uint8_t canfdx = 0x01, canovio = 0x02, canbrk = 0x04, canfc32 = 0x20, escctl = 0x40;
constexpr std::uint8_t zcresum = 3, zmnew = 5;

constexpr std::uint16_t zmodem_options = 0;
constexpr std::uint16_t zmodem_max_block = 1024, zmodem_min_block = 256;
constexpr std::uint16_t zmodem_min_out_size = 2078;

// Where a session stands; the normal path runs from start through the data phase (read_block
// and queue_block alternating, await_zack after each ZCRCW) to await_zeof_answer, back to
// next_file for the next file, and ends with send_zfin, await_zfin, finish and done.
enum class SenderState : std::uint8_t {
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

// What a step leaves: work it can go on with at once, a wait for the receiver or for room in
// the output ring, or the end of the session.
enum class StepResult : std::uint8_t { more_work = 0, waiting = 1, done = 2 };

// A receiver silent this long (milliseconds) after a probe left lost its framing: the probe
// goes again. The wait starts at the shortest and follows the line: a few times the longest
// answer lately, doubled after each silence, never above the longest (three seconds).
constexpr std::int32_t min_silence_ms = 10;
constexpr std::int32_t max_silence_ms = 3000;

// On a damaged line the stream waits for a ZACK after a stretch of data (a restart's probe is
// its first stretch): the first restart starts it, each further one halves it, and it grows a
// block longer after each stretch that came through, within these bounds.
constexpr std::uint32_t first_stretch = 4096;
constexpr std::uint32_t min_stretch = 1024;
constexpr std::uint32_t max_stretch = 65536;

struct ZmodemSender {
  TransferProtocol* protocol = nullptr;
  bool crc32_frame = true;
  bool receiver_crc32 = true;
  std::uint8_t attention_text[32] = {};
  std::uint8_t management_option = zmnew;
  bool resume_transfer = false;
  std::uint16_t final_timeout = 364;
  std::uint8_t last_frame_type = 0;
  bool escape_controls = false;
  SenderState sender_state = SenderState::start;
  std::uint8_t header_state = 0;
  serial::Timer reply_timer;
  std::uint16_t encoded_length = 0;
  bool last_block = false;
  std::uint8_t frame_end = 0;
  bool hex_pending = false;
  std::uint8_t hex_value = 0;
  bool zdle_pending = false;
  bool flow_char_skipped = false;
  std::uint8_t hex_index = 0, binary_index = 0;
  bool file_begun = false;
  std::uint8_t can_count = 0;
  std::uint16_t saved_status = 0;
  // Data bytes since the last ZDATA header; wider than a word so a receiver window near
  // 64 KiB cannot wrap it.
  std::uint32_t window_count = 0;
  bool timing = false;
  bool size_reduced = false;
  std::uint16_t good_blocks = 0;
  std::uint8_t* data_buffer = nullptr;  // 1024 bytes
  std::uint16_t data_length = 0;
  std::uint8_t* encoded_buffer = nullptr;  // 2048 bytes
  std::uint8_t received_header[4] = {};
  std::uint8_t received_type = 0;
  std::uint8_t send_header[4] = {};
  std::uint16_t receiver_buffer_size = 0;
  std::uint8_t last_sent_byte = 0;

  // The CRC of the block in encoded_buffer so far, and whether it is a CRC-32: kept with the
  // block because a header received or sent while it waits for room reuses crc_register.
  std::uint32_t encoded_crc = 0;
  bool encoded_crc32 = true;

  // The header being received: type, ZP0..ZP3 and up to four CRC bytes, and its running CRC,
  // kept apart from crc_register: a header often arrives in pieces, and the frames sent between
  // them rebuild that register.
  std::uint8_t header_bytes[9] = {};
  std::uint32_t header_crc = 0;
  // Where the data last restarted after a ZRPOS, and whether the receiver has yet to answer
  // the probe sent there (the first stretch after the ZDATA header, ended by ZCRCW).
  std::int32_t data_start = -1;
  bool awaiting_sync = false;
  // On the host's monotonic clock (ms): when something last moved on the line while a probe
  // waits for its ZACK, and when the probe went out; the longest it took a probe to be
  // answered lately, and the silence allowed now before a probe goes again.
  std::int64_t quiet_since_ms = 0;
  std::int64_t probe_sent_ms = 0;
  std::int32_t probe_answer_ms = 0;
  std::int32_t silence_ms = min_silence_ms;
  // The receiver asked for data again in this session; and how often ZEOF went again after a
  // silence since the file's last block.
  bool line_noisy = false;
  std::uint8_t zeof_nudges = 0;
  // Where the last ZDATA header started the data, and whether the block that waits for its
  // ZACK is the file's last one (asked for on a line that has damaged data).
  std::int32_t stream_start = 0;
  bool end_check = false;
  // On a line that has damaged data: the longest stretch of data sent before the stream waits
  // for a ZACK (0 while the line is clean), and whether the block that waits ends one.
  std::uint32_t stretch_limit = 0;
  bool window_check = false;
  // Consecutive failed waits for a ZACK.
  std::uint16_t ack_failures = 0;
  // The line had carrier when the session began, so losing it means the caller hung up. A
  // line that never had it (a cable without the signal) is not watched.
  bool watch_carrier = false;
  // The cancel sequence was queued in this session and must not be discarded.
  bool cancel_sent = false;
  // Something happened in the last step (bytes taken or queued, a state change).
  bool progressed = false;
};

void zmodem_create(TransferProtocol*& protocol, PortLink* port);
// For the door: the sender on a serial port.
void zmodem_create(TransferProtocol*& protocol, serial::ComPort* port);
void zmodem_destroy(TransferProtocol*& protocol);
void zmodem_send_files(TransferProtocol& protocol);
StepResult zmodem_step(TransferProtocol& protocol);
ZmodemSender& zmodem_of(TransferProtocol& protocol);

// The frame layer (zmodem_frames.cpp), used by the steps and by tests.
void send_hex_header(ZmodemSender& z, std::uint8_t type);
void send_binary_header(ZmodemSender& z, std::uint8_t type);
void encode_subpacket(ZmodemSender& z);
void send_subpacket(ZmodemSender& z);
void receive_header(ZmodemSender& z);
void send_cancel(ZmodemSender& z);
void send_attention(ZmodemSender& z);
void build_file_information(ZmodemSender& z);
// Escapes one byte into out (1 or 2 bytes); returns the count.
std::uint16_t escape_byte(ZmodemSender& z, std::uint8_t byte, std::uint8_t* out);

}  // namespace transfer
