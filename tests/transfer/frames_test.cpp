// The frame layer and the framework's file handling, each against a line double that keeps
// what was queued: escaping, headers and their CRCs, the file information, block reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "serial/paths.h"
#include "serial/port_status.h"
#include "transfer/zmodem.h"

namespace fs = std::filesystem;

namespace {

// What a transfer needs of a port, as plain memory: the output ring is a string.
class CaptureLink : public transfer::PortLink {
 public:
  std::string out, in;
  std::uint16_t queued = 0;  // pretend bytes still wait in the output ring

  bool char_ready() override { return !in.empty(); }
  std::uint8_t get_char() override {
    std::uint8_t c = static_cast<std::uint8_t>(in.front());
    in.erase(0, 1);
    return c;
  }
  void flush_input() override { in.clear(); }
  std::uint16_t output_count() override { return queued; }
  std::uint16_t output_free() override { return 8000; }
  std::uint16_t put_block_direct(const std::uint8_t* b, std::uint16_t n) override {
    out.append(reinterpret_cast<const char*>(b), n);
    return n;
  }
  void put_string(const PString& t) override { out.append(t.view()); }
  void flush_output() override {}
  void drain_output(std::uint16_t) override {}
  void send_break() override {}
  bool carrier() override { return true; }
  bool abort_check() override { return false; }
  void report_error(std::uint16_t code) override { serial::port_status = code; }
  void set_reduce_codes(bool) override {}
  bool buffered_input() override { return true; }
  std::uint16_t out_size() override { return 8000; }
  std::int32_t baud() override { return 38400; }
};

class Frames : public ::testing::Test {
 protected:
  void SetUp() override {
    transfer::init_time_base();
    transfer::zmodem_create(p_, &link_);
    ASSERT_NE(p_, nullptr);
    z_ = &transfer::zmodem_of(*p_);
  }
  void TearDown() override { transfer::zmodem_destroy(p_); }

  std::string escaped(std::uint8_t byte) {
    std::uint8_t out[2];
    std::uint16_t n = transfer::escape_byte(*z_, byte, out);
    return std::string(reinterpret_cast<char*>(out), n);
  }

  CaptureLink link_;
  transfer::TransferProtocol* p_ = nullptr;
  transfer::ZmodemSender* z_ = nullptr;
};

TEST_F(Frames, EscapingRules) {
  const std::string zdle = "\x18";
  for (int b : {16, 17, 19, 24, 144, 145, 147}) {
    z_->last_sent_byte = 'x';
    EXPECT_EQ(escaped(static_cast<std::uint8_t>(b)), zdle + static_cast<char>(b ^ 64)) << b;
  }
  for (int b : {0, 1, 13, 18, 27, 127, 128, 141, 255, int{'*'}, int{'@'}}) {
    z_->last_sent_byte = 'x';
    EXPECT_EQ(escaped(static_cast<std::uint8_t>(b)), std::string(1, static_cast<char>(b))) << b;
  }
  // A CR after "@" (with or without bit 7 on either) is escaped, so "@" CR goes "@" ZDLE 77.
  for (int at : {int{'@'}, '@' | 0x80})
    for (int cr : {13, 141}) {
      z_->last_sent_byte = static_cast<std::uint8_t>(at);
      EXPECT_EQ(escaped(static_cast<std::uint8_t>(cr)), zdle + static_cast<char>(cr ^ 64));
    }
  std::string at_cr = escaped('@');
  at_cr += escaped(13);
  EXPECT_EQ(at_cr, std::string("@") + zdle + "M");
  // With the receiver's ESCCTL every byte with bits 5 and 6 clear goes escaped.
  z_->escape_controls = true;
  for (int b = 0; b < 256; ++b) {
    bool control = (b & 0x60) == 0;
    EXPECT_EQ(escaped(static_cast<std::uint8_t>(b)).size(), control ? 2u : 1u) << b;
  }
}

// A data subpacket is escaped as its bytes one by one would be, wherever an escape falls
// (the escaper takes clean runs eight bytes at a time): at a run's edges, across them, a CR
// whose "@" is the byte before the block or the end of a clean run, with and without ESCCTL.
TEST_F(Frames, ASubpacketIsEscapedAsItsBytesOneByOne) {
  struct Case {
    const char* what;
    std::string data;
    std::uint8_t before;
  };
  std::string random(1024, '\0');
  std::uint32_t seed = 99;
  for (char& c : random) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
  const Case cases[] = {
      {"clean", "0123456789abcdefghijklmnopqrstu", 'x'},
      {"escapes at a run's edges",
       "\x18"
       "1234567\x11"
       "abcdefg\x93",
       'x'},
      {"CR after the byte before the block", "\r1234567", '@'},
      {"CR after a clean run's last byte",
       "1234567@\r\x8d"
       "abcdef",
       'x'},
      {"CR after an escaped byte", "\x10\r@\x8d", 'x'},
      {"short", "@\r", 'x'},
      {"empty", "", '@'},
      {"random", random, 'x'},
  };
  for (bool controls : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (controls ? ", ESCCTL" : ""));
      z_->escape_controls = controls;
      z_->last_sent_byte = c.before;
      std::string expected;
      for (char ch : c.data) expected += escaped(static_cast<std::uint8_t>(ch));
      const std::uint8_t last_expected = z_->last_sent_byte;
      std::copy(c.data.begin(), c.data.end(), z_->data_buffer);
      z_->data_length = static_cast<std::uint16_t>(c.data.size());
      z_->last_sent_byte = c.before;
      transfer::encode_subpacket(*z_);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(z_->encoded_buffer), z_->encoded_length),
                expected);
      EXPECT_EQ(z_->last_sent_byte, last_expected);
    }
  }
}

TEST_F(Frames, HexHeaderBytesAndCrc) {
  // ZRPOS at 0x01020304 (ZP0 least significant): CRC-16/XMODEM of 09 04 03 02 01 is 0x4d9e.
  z_->send_header[0] = 4;
  z_->send_header[1] = 3;
  z_->send_header[2] = 2;
  z_->send_header[3] = 1;
  transfer::send_hex_header(*z_, transfer::zrpos);
  EXPECT_EQ(link_.out, std::string("**\x18"
                                   "B0904030201") +
                           "4d9e" + "\r\x8a\x11");
  // ZFIN and ZACK carry no XON.
  link_.out.clear();
  for (auto& b : z_->send_header) b = 0;
  transfer::send_hex_header(*z_, transfer::zfin);
  EXPECT_EQ(link_.out.substr(link_.out.size() - 2), "\r\x8a");
}

// A header the recogniser takes back: what the sender sends is what it reads.
TEST_F(Frames, BinaryHeadersReadBack) {
  for (bool crc32 : {true, false}) {
    SCOPED_TRACE(crc32 ? "CRC-32" : "CRC-16");
    z_->receiver_crc32 = crc32;
    // Bytes that need escaping inside the header and its CRC.
    std::uint8_t pos[4] = {0x18, 0x11, 0x93, 0x7f};
    for (int i = 0; i < 4; ++i) z_->send_header[i] = pos[i];
    link_.out.clear();
    transfer::send_binary_header(*z_, transfer::zdata);
    EXPECT_EQ(link_.out.substr(0, 3), std::string("*\x18") + (crc32 ? "C" : "A"));
    link_.in = link_.out;
    z_->header_state = 0;
    transfer::receive_header(*z_);
    EXPECT_EQ(serial::port_status, serial::status::header_received);
    EXPECT_EQ(z_->received_type, transfer::zdata);
    EXPECT_EQ(std::vector<std::uint8_t>(z_->received_header, z_->received_header + 4),
              std::vector<std::uint8_t>(pos, pos + 4));
    // One bit flipped in the header's body: a bad CRC, counted, and the hunt starts again.
    std::string damaged = link_.out;
    damaged[4] ^= 0x01;
    link_.in = damaged;
    z_->header_state = 0;
    std::uint16_t errors = p_->total_errors;
    transfer::receive_header(*z_);
    EXPECT_EQ(serial::status::base(serial::port_status), serial::status::bad_header_crc);
    EXPECT_EQ(p_->total_errors, errors + 1);
    EXPECT_EQ(z_->header_state, 0);
  }
}

TEST_F(Frames, SubpacketCrcSurvivesAHeaderReceivedMeanwhile) {
  const std::string data = "block of data";
  std::copy(data.begin(), data.end(), z_->data_buffer);
  z_->data_length = static_cast<std::uint16_t>(data.size());
  z_->frame_end = transfer::zcrcg;
  transfer::encode_subpacket(*z_);
  link_.out.clear();
  transfer::send_subpacket(*z_);
  const std::string clean = link_.out;
  transfer::encode_subpacket(*z_);
  // A hex ZACK read while the block waits for room.
  link_.in =
      "**\x18"
      "B0300000000"
      "0000"
      "\r\x8a\x11";
  z_->header_state = 0;
  transfer::receive_header(*z_);
  link_.out.clear();
  transfer::send_subpacket(*z_);
  EXPECT_EQ(link_.out, clean);
}

// The sample file information: C:\DOWN\FILE.ZIP, 1000 bytes, 1 January 1994 00:00:00.
TEST_F(Frames, FileInformation) {
  p_->file_name = ShortString<79>(PString("c:\\down\\File.Zip"));
  p_->file_size = 1000;
  p_->file_time = (static_cast<std::uint32_t>((1994 - 1980) << 9 | 1 << 5 | 1) << 16);
  transfer::build_file_information(*z_);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(z_->data_buffer), z_->data_length),
            std::string("file.zip\0"
                        "1000 005511136400\0",
                        27));
  EXPECT_EQ(std::string(p_->file_name.view()), "C:\\DOWN\\FILE.ZIP");
  // The full path with option bit 0; no time means no trailing 0 byte.
  p_->protocol_options = 1;
  p_->file_time = 0;
  transfer::build_file_information(*z_);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(z_->data_buffer), z_->data_length),
            std::string("c:/down/file.zip\0"
                        "1000",
                        21));
}

TEST_F(Frames, BytesTransferredLeavesOutWhatIsStillQueued) {
  p_->block_size = 1024;
  p_->block_overhead = 20;
  p_->bytes_transferred = 10000;
  p_->file_size = 12000;
  link_.queued = 3000;
  EXPECT_EQ(transfer::get_bytes_transferred(*p_), 10000 - 2960);
  EXPECT_EQ(transfer::get_bytes_remaining(*p_), 12000 - 7040);
  link_.queued = 1000;  // less than a block: counted as sent
  EXPECT_EQ(transfer::get_bytes_transferred(*p_), 10000);
  link_.queued = 3000;
  p_->bytes_transferred = 2000;
  EXPECT_EQ(transfer::get_bytes_transferred(*p_), 0);
}

// Block reads from the read-ahead buffer, on files made for the case.
class BlockReads : public Frames {
 protected:
  void open(const std::vector<std::uint8_t>& content) {
    dir_ = fs::temp_directory_path() / ("zmblk_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    std::ofstream f(dir_ / "f.bin", std::ios::binary);
    f.write(reinterpret_cast<const char*>(content.data()),
            static_cast<std::streamsize>(content.size()));
    f.close();
    std::string name = (dir_ / "f.bin").string();
    for (char& c : name)
      if (c == '/') c = '\\';
    p_->file_name = ShortString<79>(PString(name));
    transfer::open_send_file(*p_);
    ASSERT_EQ(serial::port_status, 0);
    ASSERT_TRUE(p_->file_open);
  }
  void TearDown() override {
    transfer::close_send_file(*p_);
    Frames::TearDown();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Reads count bytes at position; returns (last, bytes).
  std::pair<bool, std::vector<std::uint8_t>> read_at(std::int32_t position, std::uint16_t count) {
    std::vector<std::uint8_t> buf(1024, 0);
    p_->send_position = position;
    bool last = transfer::read_send_block(*p_, buf.data(), count);
    buf.resize(count);
    return {last, buf};
  }
  fs::path dir_;
};

TEST_F(BlockReads, EmptyFileEndsAtOnce) {
  open({});
  auto [last, bytes] = read_at(0, 1024);
  EXPECT_TRUE(last);
  EXPECT_TRUE(bytes.empty());
}

TEST_F(BlockReads, ExactlyOneBufferInBlocks) {
  std::vector<std::uint8_t> content(8192);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7);
  open(content);
  for (int k = 0; k < 8; ++k) {
    auto [last, bytes] = read_at(k * 1024, 1024);
    EXPECT_FALSE(last) << k;
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), content.begin() + k * 1024)) << k;
    EXPECT_EQ(p_->buffer_start, 0) << "the eighth block still comes from the first load";
  }
  auto [last, bytes] = read_at(8192, 1024);
  EXPECT_TRUE(last);
  EXPECT_TRUE(bytes.empty());
}

TEST_F(BlockReads, GoingBackReloadsFromThere) {
  std::vector<std::uint8_t> content(20000);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i % 251);
  open(content);
  read_at(0, 1024);
  read_at(1024, 1024);
  read_at(2048, 1024);
  auto [last, bytes] = read_at(1500, 512);  // inside the loaded buffer, but behind
  EXPECT_FALSE(last);
  EXPECT_EQ(p_->buffer_start, 1500);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), content.begin() + 1500));
  // The tail: the last block is cut at the end of the file.
  auto [end, tail] = read_at(19800, 1024);
  EXPECT_TRUE(end);
  ASSERT_EQ(tail.size(), 200u);
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), content.begin() + 19800));
}

// A restart near the end loads a buffer that holds the end of the file; when the block size
// has grown back, the next block reaches past that buffer. It must stop at the end of the file,
// not carry the buffer's filler as data.
TEST_F(BlockReads, ALargerBlockPastABufferHoldingTheEndStopsAtTheEnd) {
  std::vector<std::uint8_t> content(20000);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i % 253);
  open(content);
  read_at(0, 1024);
  read_at(12000, 256);  // loaded from 12000 to 20192: the end at 20000, filler behind it
  auto [last, bytes] = read_at(19968, 1024);  // 32 bytes left; the block reaches past 20192
  EXPECT_TRUE(last);
  ASSERT_EQ(bytes.size(), 32u);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), content.begin() + 19968));
}

TEST_F(BlockReads, MaskWithoutDirectoryYieldsBareNames) {
  open({1, 2, 3});
  fs::path old = fs::current_path();
  fs::current_path(dir_);
  p_->file_mask = ShortString<79>(PString("*.BIN"));
  p_->first_search = true;
  ShortString<79> name;
  EXPECT_TRUE(transfer::find_next_file(*p_, name));
  EXPECT_EQ(serial::upper_string(PString(name)).view(), "F.BIN");
  EXPECT_FALSE(transfer::find_next_file(*p_, name));
  p_->file_mask = ShortString<79>(PString("*.NONE"));
  p_->first_search = true;
  EXPECT_FALSE(transfer::find_next_file(*p_, name));
  EXPECT_EQ(serial::port_status, serial::status::no_file);
  p_->file_mask = ShortString<79>();
  EXPECT_FALSE(transfer::find_next_file(*p_, name));
  EXPECT_EQ(serial::port_status, serial::status::no_file_mask);
  fs::current_path(old);
}

}  // namespace
