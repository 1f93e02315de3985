// The UART driver on the 16550A model (and its siblings) over an in-memory line.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "serial/uart_registers.h"
#include "serial_fixture.h"

namespace serial {

namespace {

using namespace fixture;

// Holds the line and the UART model apart from the port, so a test can play the far end through
// line_, read what the driver did to the wires, and still look at both after the port is closed.
class UartDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    start_machine();
    line_ = std::make_shared<pc::MemoryLineState>();
    uart_ = uart_on(line_);
  }
  void TearDown() override {
    stop_machine();
    uart_.reset();
  }
  // Raises DTR and RTS itself, because the keep-line open takes no line settings. A failed ASSERT
  // here returns only from this helper, so the test that called it carries on.
  void open(std::uint16_t in_size = 5000, std::uint16_t out_size = 5000) {
    open_port_keep_line(port_, 0, in_size, out_size);
    ASSERT_EQ(port_status, 0);
    ASSERT_NE(port_, nullptr);
    set_dtr(port_, true);
    set_rts(port_, true);
  }
  // Takes bytes until the ring is empty. Each read sets port_status, so a warning carried by an
  // earlier byte is lost to callers of this helper.
  std::string read_all() {
    std::string s;
    std::uint8_t c;
    while (char_ready(port_)) {
      get_char(port_, c);
      s.push_back(static_cast<char>(c));
    }
    return s;
  }
  // Holds or releases the far end's CTS and lets the modem-status interrupt report it.
  void far_cts(bool on) {
    line_->far_lines.cts = on;
    pump();
  }

  std::shared_ptr<pc::MemoryLineState> line_;
  std::unique_ptr<pc::Uart16550> uart_;
  ComPort* port_ = nullptr;
};

TEST_F(UartDriverTest, OpenHooksTheInterruptAndCloseRestoresIt) {
  // IRQ 4 arrives on vector 8 + 4 = 0x0C, and its mask bit in the first interrupt controller is 1
  // << 4 = 0x10.
  pc::InterruptVector before = pc::get_vector(0x0C);
  open();
  // Table rows and interrupt slots count from 1, while port numbers count from 0.
  EXPECT_EQ(port_->table_index, 1);
  EXPECT_EQ(port_->int_slot, 1);
  EXPECT_EQ(open_ports[1], port_);
  EXPECT_EQ(pc::get_vector(0x0C), uart_driver::slot_entry(1));
  EXPECT_EQ(pc::inb(0x21) & 0x10, 0);  // IRQ 4 unmasked
  EXPECT_TRUE(port_->buffered_input);
  EXPECT_EQ(port_->options, default_port_options);
  close_port(port_);
  // close_port takes the pointer by reference and clears it, so the caller is not left with a
  // stale port.
  EXPECT_EQ(port_, nullptr);
  EXPECT_EQ(open_ports[1], nullptr);
  EXPECT_EQ(pc::get_vector(0x0C), before);
  EXPECT_NE(pc::inb(0x21) & 0x10, 0);
  EXPECT_FALSE(line_->dtr);  // default options drop DTR and RTS
  EXPECT_FALSE(line_->rts);
}

TEST_F(UartDriverTest, CloseWithoutDropKeepsTheLinesSavedAtOpen) {
  // Written before the open, so it is part of the state the driver saves. 0x03 is DTR and RTS with
  // OUT2 off.
  pc::outb(0x3F8 + uart_reg::mcr, 0x03);  // the BBS left DTR and RTS up
  open();
  clear_port_options(port_, opt_drop_on_close);
  close_port(port_);
  pump();
  // The exact value also shows that OUT2, which gates the interrupt line, is off again after the
  // close.
  EXPECT_EQ(pc::inb(0x3F8 + uart_reg::mcr), 0x03);
  EXPECT_TRUE(line_->dtr);
  EXPECT_TRUE(line_->rts);
  // DTR must not dip even briefly during the close, since the line would count that as a hangup.
  EXPECT_EQ(line_->hangups, 0);
}

TEST_F(UartDriverTest, OpenFailuresLeaveNothingBehind) {
  struct Row {
    std::uint8_t port_number;
    std::uint16_t in_size, out_size;
    int fail_after;  // allocations that succeed, -1 all
    std::uint16_t status;
  };
  // A ring of 9 is refused, while other tests open with 10. In the last two rows the allocator
  // fails at once and then on the third request, where two blocks already obtained have to be
  // given back.
  for (Row r : {Row{0, 9, 5000, -1, status::bad_buffer_size},
                Row{0, 5000, 65522, -1, status::bad_buffer_size},
                Row{1, 5000, 5000, -1, status::no_uart},  // COM2: no UART at 0x2F8
                Row{9, 5000, 5000, -1, status::no_uart}, Row{0, 5000, 5000, 0, status::no_memory},
                Row{0, 5000, 5000, 2, status::no_memory}}) {
    fail_allocations_after(r.fail_after);
    // A non-null start value proves that the failing open itself sets the pointer to null.
    ComPort* p = reinterpret_cast<ComPort*>(0x1);
    open_port_keep_line(p, r.port_number, r.in_size, r.out_size);
    // The allocator is put back to normal before anything is checked, so the next row starts
    // unlimited.
    fail_allocations_after(-1);
    EXPECT_EQ(port_status, r.status) << int(r.port_number) << " " << r.in_size;
    EXPECT_EQ(p, nullptr);
    for (int i = 1; i <= open_port_table_size; ++i) EXPECT_EQ(open_ports[i], nullptr);
  }
  open();  // the slot and table entry were given back
  // Slot 1 again: had a failed open kept its slot, this port would have been given a later one.
  EXPECT_EQ(port_->int_slot, 1);
}

TEST_F(UartDriverTest, OpenWithLineSettingsProgramsTheDivisor) {
  struct Row {
    std::int32_t baud;
    std::uint16_t divisor;
  };
  // The divisor is 115200 / baud: 2400 gives 48. 300 gives 384, which is 0x180 and the one row
  // that needs the high divisor byte.
  for (Row r : {Row{2400, 48}, Row{115200, 1}, Row{19200, 6}, Row{300, 384}}) {
    open_port(port_, 0, r.baud, 2, 7, 2, 5000, 5000, default_port_options);
    ASSERT_EQ(port_status, 0);
    // Setting bit 7 of the line control register makes 0x3F8 and 0x3F9 show the divisor instead of
    // data and interrupt enable. The port's own value has to go back afterwards, or the driver
    // would find the wrong registers there.
    pc::outb(0x3FB, 0x80);
    std::uint16_t divisor = pc::inb(0x3F8) | (pc::inb(0x3F9) << 8);
    pc::outb(0x3FB, port_->line_control);
    EXPECT_EQ(divisor, r.divisor) << r.baud;
    // 0x18 is even parity, 0x02 seven data bits and 0x04 two stop bits, matching the arguments 2,
    // 7 and 2.
    EXPECT_EQ(port_->line_control, 0x18 | 0x02 | 0x04);
    std::int32_t baud;
    std::uint8_t parity, data, stop;
    get_line(port_, baud, parity, data, stop, true);
    // The rate is worked back from the divisor: 115200 / 48 = 2400.
    EXPECT_EQ(
        std::make_tuple(baud, parity, data, stop),
        std::make_tuple(115200 / r.divisor, std::uint8_t(2), std::uint8_t(7), std::uint8_t(2)));
    EXPECT_TRUE(line_->dtr);  // option bit 6 raises both lines
    close_port(port_);
  }
  // 115200 / 9 = 12800 would fit the 16-bit divisor, so it is the rate limit that refuses this
  // open. The port must be gone from the table as well, although its number and sizes were good.
  open_port(port_, 0, 9, 0, 8, 1, 5000, 5000, default_port_options);
  EXPECT_EQ(port_status, status::rate_out_of_range);
  EXPECT_EQ(port_, nullptr);
  EXPECT_EQ(open_ports[1], nullptr);
}

TEST_F(UartDriverTest, InputOverflowIsReportedOnceByTheNextRead) {
  open(10, 10);
  // Twelve bytes for a ring of ten: the first ten are kept, and the late arrivals A and B are
  // dropped and counted.
  feed(*line_, "0123456789AB");
  pump();
  EXPECT_EQ(input_count(port_), 10);
  EXPECT_EQ(port_->overflow_count, 2);
  std::uint8_t c;
  get_char(port_, c);
  EXPECT_EQ(c, '0');
  // The warning rides on a read that still delivers its byte. It is reported once, not once per
  // lost byte, so the next read gives 0.
  EXPECT_EQ(port_status, status::warning(status::buffer_full));
  get_char(port_, c);
  EXPECT_EQ(c, '1');
  EXPECT_EQ(port_status, 0);
  EXPECT_EQ(read_all(), "23456789");
  get_char(port_, c);
  // An empty ring also hands back 255, which a real 0xFF byte would look like; only port_status
  // tells them apart.
  EXPECT_EQ(c, 255);
  EXPECT_EQ(port_status, status::nothing_waiting);
}

// Errors that came with a byte are reported by the next read, worst first, all cleared
// together; a status read in between (as transmitter_empty does) must not lose them.
TEST_F(UartDriverTest, LineErrorsComeOutInOrder) {
  using namespace uart_bit;
  struct Row {
    std::uint8_t with_byte;
    bool overrun;  // the model only overruns in loopback: recorded as the handler would
    std::uint16_t status;
  };
  open();
  // The first row has all three errors set at once: only the overrun is reported, and the
  // following read of y gives 0, so parity and framing are not saved up for later reads.
  for (Row r : {Row{lsr_parity | lsr_framing, true, status::warning(status::receive_overrun)},
                Row{lsr_parity | lsr_framing, false, status::warning(status::receive_parity_error)},
                Row{lsr_framing, false, status::warning(status::receive_framing_error)},
                Row{0, false, 0}}) {
    feed(*line_, "xy");
    // One status per fed byte: x arrives with the error bits and y without.
    line_->from_far_status = {r.with_byte, 0};
    pump();
    if (r.overrun) port_->line_status |= lsr_overrun;
    // Reading the line status register clears its error bits in the chip, so the driver has to
    // keep those already seen in the port's own line_status.
    transmitter_empty(port_);
    std::uint8_t c;
    get_char(port_, c);
    EXPECT_EQ(c, 'x');  // the byte is delivered in every case
    EXPECT_EQ(port_status, r.status) << int(r.with_byte);
    get_char(port_, c);
    EXPECT_EQ(c, 'y');
    EXPECT_EQ(port_status, 0);
  }
}

TEST_F(UartDriverTest, PeekLooksWithoutTaking) {
  open(10, 10);
  feed(*line_, "abc");
  pump();
  std::uint8_t c;
  // Positions count from 1, the next byte to be read. With three waiting, 3 is the last valid one,
  // 4 finds nothing, and 0 is an argument error.
  peek_char(port_, c, 3);
  EXPECT_EQ(c, 'c');
  peek_char(port_, c, 4);
  EXPECT_EQ(c, 255);
  EXPECT_EQ(port_status, status::nothing_waiting);
  peek_char(port_, c, 0);
  EXPECT_EQ(port_status, status::bad_argument);
  EXPECT_EQ(input_count(port_), 3);
  // Across the end of the ring.
  read_all();
  feed(*line_, "0123456789");
  pump();
  // The first three bytes moved the ten-byte ring on by three, so the new text starts at index 3
  // and wraps after seven bytes. Its ninth byte is at (3 + 8) mod 10 = 1.
  peek_char(port_, c, 9);
  EXPECT_EQ(c, '8');
}

TEST_F(UartDriverTest, PutBlockDirectWrapsTheRingInOrder) {
  open(16, 16);
  // Both marks may be 0 because option 0x08 governs sending only and does not watch the input
  // ring. Pulling CTS low then holds bytes in the output ring, where the test can inspect them.
  enable_hw_flow(port_, 0, 0, 0x08);  // transmit only while CTS is high
  ASSERT_EQ(port_status, 0);
  std::uint16_t written;
  put_block_direct(port_, reinterpret_cast<const std::uint8_t*>("0123456789"), 10, written);
  EXPECT_EQ(take_sent(*line_), "0123456789");
  far_cts(false);
  // The ten digits already sent left the 16-byte ring's head at index 10. Twelve letters therefore
  // fill 10 to 15 with a to f, wrap, and fill 0 to 5 with g to l, leaving the head at 6.
  put_block_direct(port_, reinterpret_cast<const std::uint8_t*>("abcdefghijkl"), 12, written);
  EXPECT_EQ(written, 12);
  EXPECT_EQ(port_->out_count, 12);
  EXPECT_EQ(port_->out_head, port_->out_buffer + 6);  // right after the last byte
  EXPECT_EQ(std::memcmp(port_->out_buffer + 10, "abcdef", 6), 0);
  EXPECT_EQ(std::memcmp(port_->out_buffer, "ghijkl", 6), 0);
  EXPECT_EQ(take_sent(*line_), "");
  // State 2 means the far end is holding our sending, and 1 means flow is free. HardwareFlowMarks
  // shows 3, where our side is holding the far end.
  EXPECT_EQ(hw_flow_state(port_), 2);
  // Only what fits: 4 free, bit 2 set cuts the block; bit 2 clear refuses it.
  put_block_direct(port_, reinterpret_cast<const std::uint8_t*>("mnopqr"), 6, written);
  EXPECT_EQ(written, 4);
  // The full ring has head equal to tail, just as an empty one does, so out_count has to tell the
  // two apart.
  EXPECT_EQ(port_->out_head, port_->out_tail);
  clear_port_options(port_, opt_write_unchecked);
  put_block_direct(port_, reinterpret_cast<const std::uint8_t*>("s"), 1, written);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(port_status, status::warning(status::buffer_full));
  // A length of zero is an argument error, not a write that trivially succeeds.
  put_block_direct(port_, reinterpret_cast<const std::uint8_t*>("s"), 0, written);
  EXPECT_EQ(port_status, status::bad_argument);
  far_cts(true);
  // Bytes q, r and s were refused, so they never reach the line, and the wrapped part comes out in
  // the order it was written.
  EXPECT_EQ(take_sent(*line_), "abcdefghijklmnop");
  EXPECT_EQ(hw_flow_state(port_), 1);
}

TEST_F(UartDriverTest, PutStringChecksRoomUnlessToldNotTo) {
  open(10, 10);
  enable_hw_flow(port_, 0, 0, 0x08);
  // With CTS low nothing drains, so the free space changes only through the writes below.
  far_cts(false);
  put_string(port_, "12345");
  ASSERT_EQ(output_free(port_), 5);
  clear_port_options(port_, opt_write_unchecked);
  // Ten bytes with five free: in checked mode the string goes in whole or not at all.
  put_string(port_, "abcdefghij");
  EXPECT_EQ(port_status, status::warning(status::buffer_full));
  EXPECT_EQ(output_free(port_), 5);  // nothing was queued
  set_port_options(port_, opt_write_unchecked);
  put_string(port_, "abcdefghij");
  // Both modes end with the same warning, so the status alone does not say whether part of the
  // string was queued. Here a to e were.
  EXPECT_EQ(port_status,
            status::warning(status::buffer_full));  // stopped at the first refused byte
  EXPECT_EQ(output_free(port_), 0);
  far_cts(true);
  EXPECT_EQ(take_sent(*line_), "12345abcde");
}

// RTS/CTS on 5000-byte rings with marks 4000/500, as the door sets them up.
TEST_F(UartDriverTest, HardwareFlowMarks) {
  open();
  // 0x0A joins 0x08, send only while CTS is high, with 0x02, which holds the far end by dropping
  // RTS. DTR is left alone.
  enable_hw_flow(port_, 4000, 500, 0x0A);
  ASSERT_EQ(port_status, 0);
  feed(*line_, std::string(4000, 'x'));
  pump(2000);
  ASSERT_EQ(input_count(port_), 4000);
  EXPECT_TRUE(line_->rts);  // 4000 waiting, but no byte has arrived on top of them yet
  feed(*line_, "y");
  pump();
  // The handler compares the count found when a byte arrives, so the 4001st byte drops RTS. The
  // mark is not a hard limit: the far end may still send a little, and the ring needs room above
  // it.
  EXPECT_FALSE(line_->rts);
  EXPECT_TRUE(line_->dtr);
  EXPECT_EQ(hw_flow_state(port_), 3);
  std::uint8_t c;
  while (input_count(port_) > 500) get_char(port_, c);
  pump();
  // Exactly 500 left is not enough; the count has to fall below the resume mark. The gap between
  // the two marks keeps RTS from flapping with every byte.
  EXPECT_FALSE(line_->rts);
  get_char(port_, c);  // 499 left
  pump();
  EXPECT_TRUE(line_->rts);
  EXPECT_EQ(hw_flow_state(port_), 1);
  // Transmission pauses while CTS is low and resumes on the interrupt that reports it high.
  far_cts(false);
  put_string(port_, "held");
  EXPECT_EQ(take_sent(*line_), "");
  EXPECT_EQ(hw_flow_state(port_), 2);
  far_cts(true);
  EXPECT_EQ(take_sent(*line_), "held");
}

TEST_F(UartDriverTest, FlowMarksOutOfRange) {
  open(100, 100);
  struct Row {
    std::uint16_t full, resume, options, status;
  };
  // For a ring of 100: 4000 exceeds it, a resume mark of 9 is too low though 10 passes, and 91
  // lies above its full mark of 90. Marks of 0 pass with 0x08, which needs none, and enabling flow
  // control with no options at all is an argument error.
  for (Row r : {Row{4000, 500, 0x0A, status::flow_marks_out_of_range},
                Row{90, 9, 0x02, status::flow_marks_out_of_range},
                Row{90, 91, 0x01, status::flow_marks_out_of_range}, Row{90, 10, 0x02, 0},
                Row{0, 0, 0x08, 0}, Row{90, 10, 0, status::bad_argument}}) {
    set_hw_flow(port_, true, r.full, r.resume, r.options);
    EXPECT_EQ(port_status, r.status) << r.full << "/" << r.resume << " " << r.options;
  }
  set_sw_flow(port_, true, 101, 10, 0x01);
  EXPECT_EQ(port_status, status::flow_marks_out_of_range);
  // A refused call leaves flow control as it was, here off.
  EXPECT_EQ(port_->sw_flow, 0);
}

TEST_F(UartDriverTest, SoftwareFlowFromTheRemoteIsObeyedAndNotStored) {
  open();
  // Option 0x02 only obeys the remote's XOFF and XON, so it needs no marks. Option 0x01, used in
  // the next test, is the side that sends them.
  set_sw_flow(port_, true, 0, 0, 0x02);
  feed(*line_, "\x13");  // XOFF
  pump();
  EXPECT_EQ(sw_flow_state(port_), 2);
  put_string(port_, "hello");
  EXPECT_EQ(take_sent(*line_), "");
  // The literal is split because a hex escape takes every hex digit that follows: written as one
  // string, \x11b would be read as a single character instead of XON and the letter b.
  feed(*line_,
       "a\x11"
       "b");  // XON between two data bytes
  EXPECT_EQ(take_sent(*line_), "hello");
  // XON was acted on and swallowed, and the data on either side of it stays in order.
  EXPECT_EQ(read_all(), "ab");
  EXPECT_EQ(sw_flow_state(port_), 1);
  // The sysop's release clears a held XOFF too.
  feed(*line_, "\x13");
  pump();
  put_string(port_, "more");
  EXPECT_EQ(take_sent(*line_), "");
  // 17 and 19 are XON and XOFF in decimal, the same characters as before, so it is the final true
  // that lets the held text go.
  set_flow_chars(port_, 17, 19, true);
  EXPECT_EQ(take_sent(*line_), "more");
}

TEST_F(UartDriverTest, SoftwareFlowTowardsTheRemote) {
  open(100, 100);
  set_sw_flow(port_, true, 50, 20, 0x01);
  ASSERT_EQ(port_status, 0);
  feed(*line_, std::string(50, 'x'));
  pump(400);
  // Fifty waiting is at the mark but not over it. As with RTS, the count is tested when the next
  // byte arrives.
  EXPECT_EQ(take_sent(*line_), "");
  feed(*line_, "y");  // arrives with 50 waiting: XOFF goes out at once
  EXPECT_EQ(take_sent(*line_), "\x13");
  EXPECT_EQ(sw_flow_state(port_), 3);
  std::uint8_t c;
  while (input_count(port_) > 20) get_char(port_, c);
  // At 20 waiting no XON is due yet; the read that leaves 19 sends it.
  EXPECT_EQ(take_sent(*line_), "");
  get_char(port_, c);
  EXPECT_EQ(take_sent(*line_), "\x11");
  // A flush owes the remote its XON as well.
  feed(*line_, std::string(40, 'z'));
  pump(400);
  // The 19 bytes left plus 40 new ones make 59, passing 50 on the way, and just one XOFF goes out
  // although several bytes arrive above the mark.
  EXPECT_EQ(take_sent(*line_), "\x13");
  flush_input(port_);
  EXPECT_EQ(input_count(port_), 0);
  // The flush empties the ring without any read crossing the resume mark. Without this XON the
  // remote would wait for good.
  EXPECT_EQ(take_sent(*line_), "\x11");
}

TEST_F(UartDriverTest, CarrierFollowsTheModemStatusInterrupt) {
  open();
  EXPECT_TRUE(carrier_detect(port_));
  line_->far_lines.dcd = false;
  pump();
  EXPECT_FALSE(carrier_detect(port_));
  // Bit 3 is the carrier-change flag. The chip clears it when the register is read, so the
  // driver's copy is the only place where a later caller can still see that carrier changed.
  EXPECT_NE(port_->modem_status & 0x08, 0);  // the handler keeps the delta bit...
  // The mask names the bits to keep: 0xF0 saves the four live line states and clears the four
  // change flags.
  modem_status(port_, 0xF0);
  EXPECT_EQ(port_->modem_status & 0x0F, 0);  // ...until a caller clears it
  line_->far_lines.dcd = true;
  pump();
  EXPECT_TRUE(carrier_detect(port_));
}

TEST_F(UartDriverTest, DroppingDtrHangsUp) {
  open();
  set_dtr(port_, false);
  pump();
  EXPECT_FALSE(line_->dtr);
  // Each line is set on its own, so dropping DTR to hang up leaves RTS raised.
  EXPECT_TRUE(line_->rts);
  EXPECT_EQ(line_->hangups, 1);
  bool dtr, rts;
  get_modem_lines(port_, dtr, rts);
  EXPECT_FALSE(dtr);
  EXPECT_TRUE(rts);
}

TEST_F(UartDriverTest, SuspendForTheShellAndResume) {
  open();
  SavedUartState saved;
  // The registers are saved while the port is still active, since deactivating it changes the
  // interrupt enable and OUT2.
  save_uart_state(port_, saved);
  deactivate_port(port_, true);
  // Null is what the vector held before the open: the driver hands back the earlier entry instead
  // of leaving its own in place for the other program.
  EXPECT_EQ(pc::get_vector(0x0C), nullptr);
  EXPECT_EQ(pc::inb(0x3F9), 0);  // IER off
  feed(*line_, "w");
  pump();
  EXPECT_EQ(input_count(port_), 0);  // nobody takes the bytes while suspended
  // Registers first, interrupts second: activate_port sets the interrupt enable and OUT2 itself,
  // and a restore after it would overwrite them with the saved values.
  restore_uart_state(port_, saved);
  activate_port(port_, true);
  EXPECT_EQ(pc::get_vector(0x0C), uart_driver::slot_entry(1));
  read_all();  // what came in while away is at the mercy of the other program
  // Fresh traffic in both directions shows that interrupts work again, not just that the registers
  // look right.
  feed(*line_, "back again");
  pump(200);
  EXPECT_EQ(read_all(), "back again");
  put_string(port_, "back");
  EXPECT_EQ(take_sent(*line_), "back");
}

TEST_F(UartDriverTest, SendBreakKeepsTheLineSettings) {
  open_port(port_, 0, 9600, 0, 8, 1, 5000, 5000, default_port_options);
  send_break(port_);
  EXPECT_EQ(port_status, 0);
  // 0x03 is 8N1 with the break bit, 0x40, off again. Left on, it would hold the line in break and
  // block all later sending.
  EXPECT_EQ(pc::inb(0x3FB), 0x03);
  // The line model records a break as one zero byte.
  EXPECT_EQ(take_sent(*line_), std::string(1, '\0'));
}

TEST_F(UartDriverTest, ExitTimeCloserClosesEveryOpenPort) {
  auto line2 = std::make_shared<pc::MemoryLineState>();
  // The second UART needs its own IRQ 3 and so its own slot, which makes the closer undo two
  // separate hooks.
  auto uart2 = uart_on(line2, 0x2F8, 3);
  open();
  ComPort* second = nullptr;
  open_port_keep_line(second, 1, 100, 100);
  ASSERT_EQ(port_status, 0);
  EXPECT_EQ(second->table_index, 2);
  EXPECT_EQ(second->int_slot, 2);
  set_dtr(second, true);
  close_all_ports();
  for (int i = 1; i <= open_port_table_size; ++i) EXPECT_EQ(open_ports[i], nullptr);
  pump();
  EXPECT_FALSE(line_->dtr);
  EXPECT_FALSE(line2->dtr);
  // close_all_ports works from the table and cannot clear this pointer, which no longer refers to
  // an open port.
  port_ = nullptr;
}

TEST_F(UartDriverTest, OptionBitTwelveIsProtected) {
  open();
  std::uint16_t before = port_->options;
  set_port_options(port_, 0x1000);
  EXPECT_EQ(port_->options, before);
  // Set directly in the field, because set_port_options ignores this bit. It records which
  // interrupt controller the port uses, and a caller who changed it would send the driver to the
  // wrong one.
  port_->options |= opt_second_pic;
  clear_port_options(port_, 0xFFFF);
  // Clearing with 0xFFFF removes every other option, so only the protected bit is left.
  EXPECT_EQ(port_->options, opt_second_pic);
  EXPECT_TRUE(port_options_set(port_, opt_second_pic));
  // The test asks for all the given bits together: one of the two is set here, which is not
  // enough.
  EXPECT_FALSE(port_options_set(port_, opt_second_pic | opt_partial_strings));
}

// An IRQ above 7 goes through the slave controller and the cascade.
TEST_F(UartDriverTest, IrqOnTheSecondController) {
  uart_.reset();
  uart_ = uart_on(line_, 0x3F8, 10);
  // Zero for base and vector means not given: the base stays 0x3F8 and the vector is worked out
  // from the IRQ.
  set_port_address(0, 0, 10, 0);
  open();
  EXPECT_TRUE(port_options_set(port_, opt_second_pic));
  // IRQs 8 to 15 use vectors from 0x70, so IRQ 10 is 0x70 + 2 = 0x72.
  EXPECT_EQ(pc::get_vector(0x72), uart_driver::slot_entry(1));
  EXPECT_EQ(pc::inb(0xA1) & 0x04, 0);
  // The two masks match by coincidence: on the second controller bit 2 is IRQ 10 (10 - 8), and on
  // the first it is the cascade input, IRQ 2. With either one masked, no interrupt would arrive.
  EXPECT_EQ(pc::inb(0x21) & 0x04, 0);
  feed(*line_, "slave");
  pump();
  EXPECT_EQ(read_all(), "slave");
  put_string(port_, "ok");
  EXPECT_EQ(take_sent(*line_), "ok");
}

TEST(UartStubs, EverySlotReportsNotAvailable) {
  start_machine();
  init_port_stubs();
  ComPort* p = nullptr;
  open_port_keep_line(p, 0, 100, 100);
  EXPECT_EQ(port_status, status::not_available);
  EXPECT_EQ(p, nullptr);
  // Cleared before each call, so the status found afterwards must come from that stub and not from
  // the one before.
  port_status = 0;
  // A zeroed port that was never opened is enough, since the stubs only report and return false or
  // 0.
  ComPort dummy{};
  EXPECT_FALSE(char_ready(&dummy));
  EXPECT_EQ(port_status, status::not_available);
  port_status = 0;
  EXPECT_EQ(hw_flow_state(&dummy), 0);
  EXPECT_EQ(port_status, status::not_available);
  report_error(&dummy, status::warning(status::timed_out));
  EXPECT_EQ(port_status, status::warning(status::timed_out));
  // With reduce_codes set, the warning form 12923 is reported as its base code, 2923.
  dummy.reduce_codes = true;
  report_error(&dummy, status::warning(status::timed_out));
  EXPECT_EQ(port_status, status::timed_out);
  stop_machine();
}

TEST(UartAddressTable, SetPortAddress) {
  struct Row {
    std::uint8_t n;
    std::uint16_t base;
    std::uint8_t irq, vector;
    PortAddress row;
  };
  // A zero field is kept or worked out from the others. IRQ 5 gives vector 8 + 5 = 0x0D and IRQ 10
  // gives 0x72; the other way round, vector 0x73 gives IRQ 11 and 0x0D gives IRQ 5. A base of 0
  // keeps the row's own, as with 0x4220.
  for (Row r : {Row{3, 0x2E8, 5, 0, {0x2E8, 5, 0x0D}}, Row{0, 0, 10, 0, {0x3F8, 10, 0x72}},
                Row{1, 0, 0, 0x73, {0x2F8, 11, 0x73}}, Row{4, 0, 0, 0x0D, {0x4220, 5, 0x0D}},
                Row{5, 0x1234, 7, 0x0F, {0x1234, 7, 0x0F}}}) {
    start_machine();
    set_port_address(r.n, r.base, r.irq, r.vector);
    EXPECT_EQ(port_status, 0);
    const PortAddress& got = port_address_table[r.n];
    EXPECT_EQ(got.base, r.row.base) << int(r.n);
    EXPECT_EQ(got.irq, r.row.irq) << int(r.n);
    EXPECT_EQ(got.vector, r.row.vector) << int(r.n);
    // Only port numbers 2 and 3, COM3 and COM4, switch the mode to 3, which keeps the next open
    // from choosing their row by machine.
    EXPECT_EQ(com34_address_mode, (r.n == 2 || r.n == 3) ? 3 : 2);
    stop_machine();
  }
  start_machine();
  // Port number 8 and IRQ 16 are both beyond their range and are refused.
  set_port_address(8, 0x3F8, 4, 0);
  EXPECT_EQ(port_status, status::bad_argument);
  set_port_address(0, 0, 16, 0);
  EXPECT_EQ(port_status, status::bad_argument);
  stop_machine();
}

// COM3's row is chosen by the machine at each open, unless an address was given.
TEST(UartAddressTable, Com3FollowsTheMachine) {
  struct Row {
    std::uint8_t model;
    bool table;
    std::uint8_t table_model, submodel;
    PortAddress expect;
  };
  // Model 0xF8 gets 0x3220 on IRQ 3 only when the BIOS table is there and the submodel is not
  // 0x80; without the table it falls back to 0x3E8. For 0xFC the submodel decides: 4 gets the
  // 0x3220 row and 1 does not.
  for (Row r :
       {Row{0xFE, true, 0xFE, 0, {0x3E8, 4, 0x0C}}, Row{0xF8, true, 0xF8, 0, {0x3220, 3, 0x0B}},
        Row{0xF8, false, 0, 0, {0x3E8, 4, 0x0C}}, Row{0xFC, true, 0xFC, 4, {0x3220, 3, 0x0B}},
        Row{0xFC, true, 0xFC, 1, {0x3E8, 4, 0x0C}},
        Row{0xF8, true, 0xF8, 0x80, {0x3E8, 4, 0x0C}}}) {
    start_machine();
    pc::set_bios_model(r.model, r.table, r.table_model, r.submodel);
    auto line = std::make_shared<pc::MemoryLineState>();
    // The only UART sits at the expected address, so an open that picked the other row would find
    // none and fail.
    auto uart = uart_on(line, r.expect.base, r.expect.irq);
    ComPort* p = nullptr;
    open_port_keep_line(p, 2, 100, 100);
    EXPECT_EQ(port_status, 0) << int(r.model);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->base_address, r.expect.base);
    EXPECT_EQ(p->irq, r.expect.irq);
    EXPECT_EQ(p->int_vector, r.expect.vector);
    close_port(p);
    stop_machine();
  }
  // An explicit address survives the next open.
  start_machine();
  pc::set_bios_model(0xF8, true, 0xF8, 0);
  set_port_address(3, 0x2E8, 5, 0);
  auto line = std::make_shared<pc::MemoryLineState>();
  auto uart = uart_on(line, 0x2E8, 5);
  ComPort* p = nullptr;
  open_port_keep_line(p, 3, 100, 100);
  ASSERT_EQ(port_status, 0);
  EXPECT_EQ(p->base_address, 0x2E8);
  // The vector was given as 0, so it was worked out from the IRQ when the address was set: 8 + 5 =
  // 0x0D.
  EXPECT_EQ(p->int_vector, 0x0D);
  close_port(p);
  stop_machine();
}

TEST(UartDetection, TellsTheFourModelsApart) {
  struct Row {
    pc::UartType type;
    std::uint8_t kind;
    bool fifo_after_set;
  };
  // Only the 16550A ends with its FIFO reported as on. The plain 16550 has a FIFO bit too, but its
  // FIFO is unusable and the driver must not count on it.
  for (Row r :
       {Row{pc::UartType::u8250B, uart_8250b, false}, Row{pc::UartType::u16450, uart_16450, false},
        Row{pc::UartType::u16550, uart_16550, false},
        Row{pc::UartType::u16550A, uart_16550a, true}}) {
    start_machine();
    auto line = std::make_shared<pc::MemoryLineState>();
    auto uart = uart_on(line, 0x3F8, 4, r.type);
    EXPECT_EQ(detect_uart(0x3F8, true), r.kind) << uart_kind_name(r.kind);
    EXPECT_FALSE(fifo_enabled(0x3F8));  // detection leaves a FIFO that was off, off
    set_fifo(0x3F8, true, 8);
    EXPECT_EQ(fifo_enabled(0x3F8), r.fifo_after_set);
    ComPort* p = nullptr;
    open_port_keep_line(p, 0, 100, 100);
    ASSERT_EQ(port_status, 0);
    EXPECT_EQ(p->early_8250, r.kind == uart_8250b);
    // The same short traffic runs on each model, because the driver's interrupt handling differs
    // for the 8250B and has to lose nothing on any of them.
    feed(*line, "abc");
    pump(100);
    EXPECT_EQ(input_count(p), 3);
    put_string(p, "xyz");
    EXPECT_EQ(take_sent(*line), "xyz");
    close_port(p);
    stop_machine();
  }
  start_machine();
  // With no device mapped at the address, detection reports none instead of mistaking the idle bus
  // for a chip.
  EXPECT_EQ(detect_uart(0x2F8, true), uart_none);
  EXPECT_STREQ(uart_kind_name(uart_16450), "8250A/16450");
  stop_machine();
}

// What set_fifo writes, seen by a device that records FCR writes.
TEST(UartDetection, SetFifoWrites) {
  // Answers 0 to every read, so the recorded writes do not depend on a UART model behaving like a
  // real chip.
  struct Recorder : pc::IoDevice {
    std::vector<std::uint8_t> fcr;
    std::uint8_t io_read(std::uint16_t) override { return 0; }
    void io_write(std::uint16_t offset, std::uint8_t v) override {
      if (offset == uart_reg::fcr) fcr.push_back(v);
    }
  };
  struct Row {
    bool enable;
    std::uint8_t level, second;
  };
  // Bits 6 and 7 hold the trigger level: 0x01 is 1 byte, 0x41 is 4, 0x81 is 8 and 0xC1 is 14. A
  // level in between goes down to the next one offered, so 13 becomes 8, and 200 is capped at 14.
  for (Row r : {Row{true, 1, 0x01}, Row{true, 4, 0x41}, Row{true, 8, 0x81}, Row{true, 13, 0x81},
                Row{true, 14, 0xC1}, Row{true, 200, 0xC1}, Row{false, 8, 0x00}}) {
    start_machine();
    Recorder rec;
    pc::map_io(0x3F8, 8, &rec);
    set_fifo(0x3F8, r.enable, r.level);
    // The first write is 0x01 even when the FIFO is being turned off; the second then sets the
    // level or writes 0.
    EXPECT_EQ(rec.fcr, (std::vector<std::uint8_t>{0x01, r.second})) << int(r.level);
    // The recorder is a local object, so it must leave the I/O map before it goes out of scope.
    pc::unmap_io(&rec);
    stop_machine();
  }
}

}  // namespace

}  // namespace serial
