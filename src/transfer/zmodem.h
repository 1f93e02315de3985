// The ZMODEM sender: offers every file of the protocol's file mask to the caller's receiver,
// streams the data with optional acknowledgement windows, ends each file with ZEOF and the
// session with ZFIN. A state machine stepped by a loop; no step waits for the line, so the
// idle hook, the status hook and the port's abort check get their turn at every step.
#pragma once

#include <cstdint>

#include "transfer/protocol.h"

namespace serial {
struct ComPort;
}

// Frame types.
enum : std::uint8_t {
  ZRQINIT = 0,
  ZRINIT = 1,
  ZSINIT = 2,
  ZACK = 3,
  ZFILE = 4,
  ZSKIP = 5,
  ZNAK = 6,
  ZABORT = 7,
  ZFIN = 8,
  ZRPOS = 9,
  ZDATA = 10,
  ZEOF = 11,
  ZFERR = 12,
  ZCRC = 13,
  ZCHALLENGE = 14,
  ZCOMPL = 15,
  ZCAN = 16,
  ZFREECNT = 17,
  ZCOMMAND = 18,
  ZSTDERR = 19
};
// Framing characters and subpacket ends.
constexpr std::uint8_t ZPAD = '*', ZDLE = 24, ZBIN = 'A', ZHEX = 'B', ZBIN32 = 'C';
constexpr std::uint8_t ZCRCE = 'h', ZCRCG = 'i', ZCRCQ = 'j', ZCRCW = 'k', ZRUB0 = 'l', ZRUB1 = 'm';
// ZRINIT capability flags (ZF0) and ZFILE options.
constexpr std::uint8_t CANFDX = 0x01, CANOVIO = 0x02, CANBRK = 0x04, CANFC32 = 0x20, ESCCTL = 0x40;
constexpr std::uint8_t ZCRESUM = 3, ZMNEW = 5;

constexpr std::uint16_t zmodem_options = 0;
constexpr std::uint16_t zmodem_max_block = 1024, zmodem_min_block = 256;
constexpr std::uint16_t zmodem_min_out_size = 2078;

// Internal statuses of a step.
constexpr std::uint16_t status_header_received = 9937, status_no_header_yet = 9938;

struct ZmodemSender {
  TransferProtocol* protocol = nullptr;
  bool crc32_frame = true;
  bool receiver_crc32 = true;
  std::uint8_t attention_text[32] = {};
  std::uint8_t management_option = ZMNEW;
  bool resume_transfer = false;
  std::uint16_t final_timeout = 364;
  std::uint8_t last_frame_type = 0;
  bool escape_controls = false;
  std::uint8_t sender_state = 0;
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

  // The header being received: type, ZP0..ZP3 and up to four CRC bytes.
  std::uint8_t header_bytes[9] = {};
  // Where the data last restarted after a ZRPOS, and whether the receiver has yet to answer
  // the probe sent there (an empty ZCRCW subpacket right after the ZDATA header).
  std::int32_t data_start = -1;
  bool awaiting_sync = false;
  // Started whenever something moved on the line while the probe waits for its ZACK.
  serial::Timer quiet_timer;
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

// A receiver silent this long after a probe left lost its framing: the probe goes again.
constexpr std::int32_t sync_silence_ticks = 55;

void zmodem_create(TransferProtocol*& protocol, PortLink* port);
// For the door: the sender on a serial port.
void zmodem_create(TransferProtocol*& protocol, serial::ComPort* port);
void zmodem_destroy(TransferProtocol*& protocol);
void zmodem_send_files(TransferProtocol& protocol);
// 0 more work can be done at once, 1 waiting for the receiver or the output ring, 2 done.
std::uint8_t zmodem_step(TransferProtocol& protocol);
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
