// Whole sender sessions on COM1 through the UART driver, over an in-memory line whose far end
// the test plays, on the simulated clock: the ways a session is cancelled or given up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "serial/serial_fixture.h"
#include "serial/port_status.h"
#include "transfer/zmodem.h"

namespace fs = std::filesystem;

namespace {

using namespace serial_test;

// CRC-16/XMODEM, bit by bit: the far end's own, not the sender's table.
std::uint16_t crc16(const std::string& bytes) {
  std::uint16_t crc = 0;
  for (unsigned char b : bytes) {
    crc ^= static_cast<std::uint16_t>(b << 8);
    for (int i = 0; i < 8; ++i)
      crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

std::string hex_header(std::uint8_t type, std::uint8_t p0 = 0, std::uint8_t p1 = 0,
                       std::uint8_t p2 = 0, std::uint8_t p3 = 0) {
  std::string body{static_cast<char>(type), static_cast<char>(p0), static_cast<char>(p1),
                   static_cast<char>(p2), static_cast<char>(p3)};
  std::uint16_t crc = crc16(body);
  body += static_cast<char>(crc >> 8);
  body += static_cast<char>(crc & 0xFF);
  static const char digits[] = "0123456789abcdef";
  std::string out = "**\x18" "B";
  for (unsigned char b : body) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out + "\r\x8a\x11";
}

int count_of(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1))
    ++n;
  return n;
}

std::vector<std::uint16_t> events;
int abort_calls_left = -1;  // the abort check answers true when this reaches 0

bool abort_when_due() { return abort_calls_left >= 0 && abort_calls_left-- == 0; }

class ZmodemSession : public ::testing::Test {
 protected:
  void SetUp() override {
    start_machine();
    init_time_base();
    line_ = std::make_shared<pc::MemoryLineState>();
    uart_ = uart_on(line_);
    install_uart_driver();
    open_port_keep_line(port_, 0, 5000, 5000);
    ASSERT_EQ(port_status, 0);
    set_dtr(port_, true);
    set_rts(port_, true);
    pump();
    dir_ = fs::temp_directory_path() / ("zmsess_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "data.bin", std::ios::binary) << std::string(20000, 'x');
    events.clear();
    abort_calls_left = -1;
  }
  void TearDown() override {
    close_all_ports();
    stop_machine();
    uart_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs a session offering data.bin with the far end's bytes already on the line.
  std::uint16_t send(const std::string& from_receiver) {
    feed(*line_, from_receiver);
    TransferProtocol* p = nullptr;
    zmodem_create(p, port_);
    EXPECT_NE(p, nullptr);
    std::string mask = (dir_ / "data.bin").string();
    for (char& c : mask)
      if (c == '/') c = '\\';
    set_file_mask(*p, PString(mask));
    p->log_hook = [](TransferProtocol&, std::uint16_t event) { events.push_back(event); };
    zmodem_send_files(*p);
    std::uint16_t outcome = port_status;
    file_left_open_ = p->file_open;
    zmodem_destroy(p);
    sent_ += take_sent(*line_);
    return outcome;
  }

  std::shared_ptr<pc::MemoryLineState> line_;
  std::unique_ptr<pc::Uart16550> uart_;
  ComPort* port_ = nullptr;
  fs::path dir_;
  std::string sent_;
  bool file_left_open_ = false;
};

const std::string cancel_sequence = std::string(8, '\x18') + std::string(10, '\x08');

// Five CANs in a row end the session at once, while the offered file waits for its answer;
// the file is closed and logged as aborted.
TEST_F(ZmodemSession, FiveCansFromTheReceiverCancel) {
  std::string zrinit = hex_header(ZRINIT, 0, 0, 0, CANFDX | CANOVIO | CANFC32);
  EXPECT_EQ(send(zrinit + std::string(5, '\x18')), 9902);
  EXPECT_FALSE(file_left_open_);
  EXPECT_EQ(events, (std::vector<std::uint16_t>{log_file_begins, log_file_aborted}));
  EXPECT_EQ(count_of(sent_, "**\x18" "B00"), 1) << "no ZRQINIT after the ZRINIT";
}

// Four CANs, then anything else, are line noise: the count starts again.
TEST_F(ZmodemSession, FourCansAndAnotherByteDoNotCancel) {
  std::string zrinit = hex_header(ZRINIT, 0, 0, 0, CANFDX | CANOVIO | CANFC32);
  std::string skip = hex_header(ZSKIP);
  std::string zfin = hex_header(ZFIN);
  EXPECT_EQ(send(zrinit + std::string(4, '\x18') + "x" + skip + zfin), 0);
  EXPECT_EQ(events, (std::vector<std::uint16_t>{log_file_begins, log_file_skipped}));
  EXPECT_NE(sent_.find("OO"), std::string::npos);
}

// The door's ESC: an abort check that answers true in the data phase sends 8 CAN and 10
// backspaces, which are the last bytes on the line, and the session ends with 9902.
TEST_F(ZmodemSession, LocalAbortSendsTheCancelSequence) {
  std::string zrinit = hex_header(ZRINIT, 0, 0, 0, CANFDX | CANOVIO | CANFC32);
  std::string zrpos = hex_header(ZRPOS);
  abort_calls_left = 12;
  set_abort_check(port_, abort_when_due);
  EXPECT_EQ(send(zrinit + zrpos), 9902);
  set_abort_check(port_, nullptr);
  ASSERT_GE(sent_.size(), cancel_sequence.size());
  EXPECT_EQ(sent_.substr(sent_.size() - cancel_sequence.size()), cancel_sequence);
  EXPECT_NE(sent_.find("\x18" "C\x0a"), std::string::npos) << "the data had begun";
  EXPECT_FALSE(file_left_open_);
  EXPECT_EQ(events, (std::vector<std::uint16_t>{log_file_begins, log_file_aborted}));
}

// A receiver that never answers: ZRQINIT goes out 11 times in all, 1092 ticks apart, then the
// session ends with 9934 and no file was opened.
TEST_F(ZmodemSession, SilentReceiverEndsWith9934) {
  std::int32_t start = bios_ticks();
  EXPECT_EQ(send(""), 9934);
  std::int32_t elapsed = bios_ticks() - start;
  EXPECT_EQ(count_of(sent_, "**\x18" "B00"), 11);
  EXPECT_TRUE(sent_.starts_with("rz\r"));
  EXPECT_GE(elapsed, 11 * 1092);
  EXPECT_LT(elapsed, 11 * 1092 + 40);
  EXPECT_TRUE(events.empty());
}

}  // namespace
