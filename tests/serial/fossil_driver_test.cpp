// The FOSSIL driver against the resident FOSSIL of the virtual PC over an in-memory line.
#include "serial/fossil_driver.h"

#include <gtest/gtest.h>

#include "pc/fossil.h"
#include "serial_fixture.h"

namespace serial {

namespace {

using namespace fixture;

// Opens port 0 on the FOSSIL driver before each test and compares what the port calls report with
// what shows on the line, which the test reads and changes through line_. SetUp works from the
// bottom up: machine, resident driver, line, driver, then the open, which needs the others in
// place. Calls on port_ leave their result in the shared port_status, so it is checked before
// another call can replace it. Bytes put in with feed need the machine pumped before they count as
// input; take_sent pumps by itself. TearDown detaches the line before host_line_, handed over as a
// raw pointer, is destroyed.
class FossilDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    start_machine();
    pc::fossil::reset();
    line_ = std::make_shared<pc::MemoryLineState>();
    host_line_ = pc::make_memory_line(line_);
    pc::set_com_line(1, host_line_.get());
    install_fossil_driver();
    open_port_keep_line(port_, 0, 5000, 5000);
    ASSERT_EQ(port_status, 0);
    ASSERT_NE(port_, nullptr);
  }
  void TearDown() override {
    close_all_ports();
    pc::fossil::reset();
    pc::set_com_line(1, nullptr);
    stop_machine();
  }
  std::shared_ptr<pc::MemoryLineState> line_;
  std::unique_ptr<pc::Line> host_line_;
  ComPort* port_ = nullptr;
};

TEST_F(FossilDriverTest, OpenedPortLooksLikeTheResidentDriversPort) {
  EXPECT_EQ(port_->table_index, 9);  // FOSSIL ports take entries from 9 up
  EXPECT_EQ(open_ports[9], port_);
  EXPECT_EQ(port_->options, fossil_port_options);
  EXPECT_FALSE(port_->buffered_input);
  EXPECT_FALSE(port_->buffered_output);
  // SetUp asked for 5000-byte rings, but this driver keeps none of its own: the size reads 65535
  // and there is no buffer behind it.
  EXPECT_EQ(port_->in_size, 65535);
  EXPECT_EQ(port_->in_buffer, nullptr);
  // The resident driver starts at 9600 8N1 (rate byte 0xE3).
  EXPECT_EQ(port_->baud, 9600);
  EXPECT_EQ(port_->parity, 0);
  EXPECT_EQ(port_->data_bits, 8);
  EXPECT_EQ(port_->stop_bits, 1);
  EXPECT_TRUE(line_->dtr);  // initialising raises DTR
  close_port(port_);
  EXPECT_EQ(port_, nullptr);
  EXPECT_EQ(open_ports[9], nullptr);
  EXPECT_TRUE(line_->dtr);  // deinitialising leaves it
}

TEST_F(FossilDriverTest, NoResidentDriverForAPortWithoutALine) {
  // A pointer that is not null and is never followed, so the check below proves that a failed open
  // clears it.
  ComPort* p = reinterpret_cast<ComPort*>(0x1);
  open_port_keep_line(p, 1, 0, 0);
  EXPECT_EQ(port_status, status::no_fossil_driver);
  EXPECT_EQ(p, nullptr);
}

TEST_F(FossilDriverTest, LineSettings) {
  struct Row {
    std::int32_t baud;
    std::uint8_t parity, data, stop;
    std::uint16_t status;
    std::uint32_t line_bps;
    std::uint8_t line_lcr;
  };
  // The line control byte shows the mapping: 0x1B is 8 data bits (0x03) with even parity (0x18),
  // and 0x0E is 7 data bits (0x02), 2 stop bits (0x04) and odd parity (0x08). A rate of 305 is
  // accepted and runs as 300.
  for (Row r : {Row{2400, 2, 8, 1, 0, 2400, 0x1B}, Row{19200, 0, 8, 1, 0, 19200, 0x03},
                Row{305, 1, 7, 2, 0, 300, 0x0E}, Row{38400, 0, 8, 1, 0, 38400, 0x03},
                Row{57600, 0, 8, 1, status::fossil_rate_not_offered, 0, 0},
                Row{9600, 3, 8, 1, status::fossil_parity_not_offered, 0, 0},
                Row{9600, 4, 8, 1, status::fossil_parity_not_offered, 0, 0}}) {
    // Zeroed so that a refused row, which expects 0 in both fields, proves that nothing reached
    // the line.
    line_->bits_per_second = 0;
    line_->lcr = 0;
    set_line(port_, r.baud, r.parity, r.data, r.stop);
    EXPECT_EQ(port_status, r.status) << r.baud;
    EXPECT_EQ(line_->bits_per_second, r.line_bps) << r.baud;
    EXPECT_EQ(line_->lcr, r.line_lcr) << r.baud;
  }
  // A failed setting left the last good one; the device reads back what it was given.
  std::int32_t baud;
  std::uint8_t parity, data, stop;
  get_line(port_, baud, parity, data, stop, false);
  EXPECT_EQ(baud, 38400);
  get_line(port_, baud, parity, data, stop, true);
  EXPECT_EQ(std::make_tuple(baud, parity, data, stop),
            std::make_tuple(38400, std::uint8_t(0), std::uint8_t(8), std::uint8_t(1)));
  // Rate 0 leaves 38400 in force while the format changes to 7 data bits with even parity: 0x02 +
  // 0x18 = 0x1A.
  set_line(port_, 0, 2, 7, 1);  // keep the rate
  EXPECT_EQ(port_status, 0);
  EXPECT_EQ(line_->bits_per_second, 38400u);
  EXPECT_EQ(line_->lcr, 0x1A);
}

TEST_F(FossilDriverTest, RateCodes) {
  EXPECT_EQ(fossil_driver::rate_code(300), 2);
  // 309 still selects the code of 300, while 14400 below has no code and gives -1.
  EXPECT_EQ(fossil_driver::rate_code(309), 2);
  EXPECT_EQ(fossil_driver::rate_code(19200), 0);
  EXPECT_EQ(fossil_driver::rate_code(2400), 5);
  EXPECT_EQ(fossil_driver::rate_code(14400), -1);
  // The rate code sits in the top three bits of the rate byte: 0xE3 >> 5 is 7, which stands for
  // 9600.
  EXPECT_EQ(fossil_driver::rate_of_code(0xE3 >> 5), 9600);
}

TEST_F(FossilDriverTest, OutputRoomAsTheDoorSeesIt) {
  line_->max_send_per_call = 0;  // output piles up in the resident driver's 4096 bytes
  struct Row {
    int queued;
    std::uint16_t options;
    std::uint16_t free, used;
  };
  // Without opt_fossil_exact_free the room is all or nothing: 100 bytes queued leave 3996 of 4096
  // and read as 65535, while 1000 leave 3096 and read as 0. With it the real figure comes back. A
  // single queued byte is hidden under fossil_port_options but counted under default_port_options,
  // hence 4096 against 4095.
  for (Row r : {Row{100, fossil_port_options, 65535, 100},  // 97 % free
                Row{1000, fossil_port_options, 0, 1000},    // 75 % free
                Row{1, fossil_port_options, 65535, 0},      // one byte in use counts as empty
                Row{1, fossil_port_options | opt_fossil_exact_free, 4096, 0},
                Row{1, default_port_options | opt_fossil_exact_free, 4095, 1},
                Row{1000, fossil_port_options | opt_fossil_exact_free, 3096, 1000}}) {
    // The line takes nothing, so bytes left from the row before would add to this row's counts.
    flush_output(port_);
    port_->options = r.options;
    for (int i = 0; i < r.queued; ++i) put_char(port_, 'x');
    EXPECT_EQ(output_free(port_), r.free) << r.queued << " " << r.options;
    EXPECT_EQ(output_count(port_), r.used) << r.queued << " " << r.options;
  }
}

TEST_F(FossilDriverTest, PutCharWithoutWaitingReportsAFullBuffer) {
  line_->max_send_per_call = 0;
  // With the wait option cleared, a put into a full buffer returns with a warning; the loop below
  // fills exactly the 4096 bytes there are.
  clear_port_options(port_, opt_fossil_wait_put);
  for (int i = 0; i < 4096; ++i) put_char(port_, 'x');
  EXPECT_EQ(port_status, 0);
  put_char(port_, 'y');
  EXPECT_EQ(port_status, status::warning(status::buffer_full));
  EXPECT_FALSE(transmit_ready(port_));
}

TEST_F(FossilDriverTest, PeekOnlyAtTheOldestByte) {
  feed(*line_, "ab");
  pump();
  std::uint8_t c = 0;
  // Positions count from 1. Position 2 is refused as a bad argument even though two bytes are
  // waiting, and c is set to 255.
  peek_char(port_, c, 2);
  EXPECT_EQ(c, 255);
  EXPECT_EQ(port_status, status::bad_argument);
  peek_char(port_, c, 1);
  EXPECT_EQ(c, 'a');
  EXPECT_EQ(port_status, 0);
  flush_input(port_);
  peek_char(port_, c, 1);
  EXPECT_EQ(port_status, status::warning(status::nothing_waiting));
  get_char(port_, c);
  EXPECT_EQ(port_status, status::warning(status::nothing_waiting));
  // Looking for a terminator needs an input ring to search, and this port has none.
  EXPECT_FALSE(line_ready(port_, 1, CharSet{}));
  EXPECT_EQ(port_status, status::no_input_ring);
}

TEST_F(FossilDriverTest, FlowControlGoesToTheResidentDriver) {
  // The refused call must leave flow control off, which the state check after it confirms. Adding
  // 0x08 to the same 0x02 makes the 0x0A that is accepted below.
  set_hw_flow(port_, true, 4000, 500, 0x02);
  EXPECT_EQ(port_status, status::fossil_flow_needs_rts_cts);  // RTS without CTS
  EXPECT_EQ(hw_flow_state(port_), 0);
  enable_hw_flow(port_, 4000, 500, 0x0A);
  EXPECT_EQ(port_status, 0);
  EXPECT_EQ(hw_flow_state(port_), 1);
  set_sw_flow(port_, true, 0, 0, 3);  // AL 0x0B: obey and send XON/XOFF, RTS/CTS kept
  EXPECT_EQ(sw_flow_state(port_), 1);
  // CTS low holds the resident driver's output...
  line_->far_lines.cts = false;
  put_string(port_, "cts");
  EXPECT_EQ(take_sent(*line_), "");
  line_->far_lines.cts = true;
  EXPECT_EQ(take_sent(*line_), "cts");
  // ...and so does the remote's XOFF.
  feed(*line_, "\x13");
  // The XOFF has to reach the resident driver before the text is queued, or the text could go out
  // first.
  pump();
  put_string(port_, "xon");
  EXPECT_EQ(take_sent(*line_), "");
  feed(*line_, "\x11");
  EXPECT_EQ(take_sent(*line_), "xon");
  // XON and XOFF were taken as flow control and did not turn up as input.
  EXPECT_EQ(input_count(port_), 0);
  set_sw_flow(port_, false, 0, 0, 0);
  EXPECT_EQ(sw_flow_state(port_), 0);
  set_hw_flow(port_, false, 0, 0, 0);
  EXPECT_EQ(hw_flow_state(port_), 0);
}

TEST_F(FossilDriverTest, WhatTheInterfaceCannotDo) {
  bool dtr = false, rts = false;
  get_modem_lines(port_, dtr, rts);
  EXPECT_EQ(port_status, status::not_supported_by_fossil);
  // Both start as false, so the call itself sets them to true although it reports that it cannot
  // read them.
  EXPECT_TRUE(dtr && rts);
  send_break(port_);
  EXPECT_EQ(port_status, status::not_supported_by_fossil);
  set_flow_chars(port_, 1, 2, true);
  EXPECT_EQ(port_status, status::not_supported_by_fossil);
  set_port_address(0, 0x3F8, 4, 0);
  EXPECT_EQ(port_status, status::not_supported_by_fossil);
  // Suspend and resume are the resident driver's business.
  deactivate_port(port_, true);
  activate_port(port_, true);
  put_string(port_, "still here");
  EXPECT_EQ(take_sent(*line_), "still here");
}

TEST_F(FossilDriverTest, OpenWithSettingsThatTheInterfaceLacks) {
  // Port 0 is freed first, so the open below fails for its rate and not because the port is in
  // use.
  close_port(port_);
  open_port(port_, 0, 57600, 0, 8, 1, 0, 0, default_port_options);
  EXPECT_EQ(port_status, status::fossil_rate_not_offered);
  EXPECT_EQ(port_, nullptr);
  // The table is indexed from 1. A failed open must not leave an entry behind.
  for (int i = 1; i <= open_port_table_size; ++i) EXPECT_EQ(open_ports[i], nullptr);
  open_port(port_, 0, 2400, 2, 8, 1, 0, 0, default_port_options);
  ASSERT_EQ(port_status, 0);
  EXPECT_EQ(port_->options, default_port_options);
  EXPECT_EQ(line_->bits_per_second, 2400u);
}

}  // namespace

}  // namespace serial
