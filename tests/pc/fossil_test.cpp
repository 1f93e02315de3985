// The resident FOSSIL driver through INT 14h over a memory line, with the simulated clock so
// the waiting functions' time-outs run exactly and at once.
#include "pc/fossil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "memory_far_end.h"
#include "pc/clock.h"
#include "pc/lines.h"
#include "pc/uart16550.h"

namespace {

using namespace pc;

class FossilTest : public ::testing::Test, public MemoryFarEnd {
 protected:
  void SetUp() override {
    reset_io();
    fossil::reset();
    clock::use_simulated_clock(true);
    state = std::make_shared<MemoryLineState>();
    line = make_memory_line(state);
    set_com_line(2, line.get());  // FOSSIL port 1
  }
  void TearDown() override {
    fossil::reset();
    for (int com = 1; com <= 8; ++com) set_com_line(com, nullptr);
    clock::use_simulated_clock(false);
    reset_io();
  }
  Registers call(std::uint8_t fn, std::uint8_t al = 0, std::uint16_t port = 1) {
    Registers r;
    r.ax = std::uint16_t(fn << 8 | al);
    r.dx = port;
    int14(r);
    return r;
  }
  void init() { ASSERT_EQ(call(0x04).ax, 0x1954); }

  std::unique_ptr<Line> line;
};

TEST_F(FossilTest, InitialiseAnswersOnlyWhereThereIsALine) {
  Registers r = call(0x04, 0, 1);
  EXPECT_EQ(r.ax, 0x1954);
  EXPECT_EQ(r.bh(), 5);
  EXPECT_EQ(r.bl(), 0x1B);
  EXPECT_TRUE(state->dtr) << "initialising raises DTR";
  for (std::uint16_t port : {0, 2, 7, 8, 200}) {
    SCOPED_TRACE(port);
    EXPECT_EQ(call(0x04, 0, port).ax, 0x0400) << "no line: the registers come back unchanged";
    EXPECT_EQ(call(0x03, 0, port).ax, 0x0300);
  }
  call(0x05);
  EXPECT_TRUE(state->dtr) << "deinitialising leaves DTR";
  EXPECT_EQ(call(0x03).ax, 0x0300) << "a deinitialised port no longer answers";
}

TEST_F(FossilTest, SetLineCodesGoToTheLine) {
  init();
  struct Case {
    std::uint8_t al;
    std::uint32_t bps;
    std::uint8_t lcr;
  } cases[] = {
      {0xBB, 2400, 0x1B},  // 2400 even 8N1: 5*32 + 3*8 + 3
      {0x03, 19200, 0x03}, {0x23, 38400, 0x03}, {0x43, 300, 0x03},
      {0xE3, 9600, 0x03},  {0x8E, 1200, 0x0E},  // odd, 2 stop bits, 7 data
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.al));
    Registers r = call(0x00, c.al);
    EXPECT_NE(r.ax, c.al) << "status comes back in AX";
    EXPECT_EQ(state->bits_per_second, c.bps);
    EXPECT_EQ(state->lcr, c.lcr);
    std::uint8_t rec[21];
    std::memset(rec, 0xFF, sizeof rec);
    Registers info;
    info.ax = 0x1B00;
    info.dx = 1;
    info.cx = sizeof rec;
    info.buffer = rec;
    int14(info);
    EXPECT_EQ(info.ax, 19);
    EXPECT_EQ(rec[18], c.al) << "the rate byte reports the setting";
    EXPECT_EQ(rec[19], 0xFF) << "nothing written past the record";
  }
}

TEST_F(FossilTest, TransmitReceiveStatusAndPurges) {
  init();
  Registers s = call(0x03);
  EXPECT_EQ(s.ah(), fossil::status_room | fossil::status_empty);
  EXPECT_EQ(s.al(),
            fossil::modem_always | fossil::modem_dcd | fossil::modem_dsr | fossil::modem_cts);
  call(0x01, 'A');
  EXPECT_EQ(call(0x0B, 'B').ax, 1);
  service();
  EXPECT_EQ(far_received(), "AB");

  EXPECT_EQ(call(0x0C).ax, 0xFFFF);
  far_sends("xy");
  service();
  EXPECT_TRUE(call(0x03).ah() & fossil::status_data_ready);
  EXPECT_EQ(call(0x0C).al(), 'x') << "peek leaves the byte";
  EXPECT_EQ(call(0x02).al(), 'x');
  EXPECT_EQ(call(0x02).al(), 'y');
  EXPECT_FALSE(call(0x03).ah() & fossil::status_data_ready);

  // Purge input drops what waits; purge output what has not gone yet.
  far_sends("zz");
  service();
  call(0x0A);
  EXPECT_EQ(call(0x0C).ax, 0xFFFF);
  state->max_send_per_call = 0;
  call(0x01, 'q');
  EXPECT_FALSE(call(0x03).ah() & fossil::status_empty);
  call(0x09);
  EXPECT_TRUE(call(0x03).ah() & fossil::status_empty);
  state->max_send_per_call = SIZE_MAX;
  service();
  EXPECT_EQ(far_received(), "");

  call(0x06, 0);
  EXPECT_FALSE(state->dtr);
  EXPECT_EQ(state->hangups, 1);
  call(0x06, 1);
  EXPECT_TRUE(state->dtr);
}

// A transmit answers the status as function 03h would, whether it goes the sender's short way
// or the full one (below and at the bulk mark, with and without input waiting).
TEST_F(FossilTest, TransmitAnswersTheSameStatusEitherWay) {
  init();
  for (bool input_waiting : {false, true}) {
    SCOPED_TRACE(input_waiting);
    call(0x0A);
    if (input_waiting) {
      far_sends("i");
      service();
    }
    for (int i = 0; i < 300; ++i) {  // across the bulk mark
      Registers sent = call(0x01, 'o');
      Registers looked = call(0x03);
      ASSERT_EQ(sent.al(), looked.al()) << i;
      ASSERT_TRUE(sent.ah() & fossil::status_room) << i;
      ASSERT_EQ(bool(sent.ah() & fossil::status_data_ready), input_waiting) << i;
      ASSERT_FALSE(sent.ah() & fossil::status_timeout) << i;
    }
    call(0x08);
    EXPECT_EQ(far_received(), std::string(300, 'o'));
  }
}

// A program that does nothing but transmit still lets the rest of the machine move (keys,
// break, other lines), and what it sent leaves in order.
TEST_F(FossilTest, ASenderThatOnlyTransmitsStillLetsTheMachineMove) {
  struct Counter : ServiceClient {
    int services = 0;
    void service() override { ++services; }
  } other_device;
  init();
  add_service_client(&other_device);
  std::string sent;
  for (int i = 0; i < 10000; ++i) {
    const char c = char('a' + i % 26);
    ASSERT_EQ(call(0x0B, std::uint8_t(c)).ax, 1);
    sent += c;
  }
  EXPECT_GE(other_device.services, 5);
  call(0x08);
  EXPECT_EQ(far_received(), sent);
  remove_service_client(&other_device);
}

TEST_F(FossilTest, FullBufferAndSlowLineLoseNothing) {
  init();
  state->max_send_per_call = 0;
  std::size_t taken = 0;
  while (call(0x0B, std::uint8_t(taken)).ax == 1) ++taken;
  EXPECT_EQ(taken, fossil::buffer_size);
  EXPECT_FALSE(call(0x03).ah() & fossil::status_room);
  // Transmit-with-wait on a line that never drains gives up with the time-out bit.
  EXPECT_TRUE(call(0x01, 'x').ah() & fossil::status_timeout);
  // Once the line moves, drain (08) waits until all of it has gone, in order.
  state->max_send_per_call = 7;
  call(0x08);
  std::string got = far_received();
  ASSERT_EQ(got.size(), fossil::buffer_size);
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(std::uint8_t(got[i]), std::uint8_t(i));

  // More arriving than the buffer holds stays on the line until there is room.
  std::string in(fossil::buffer_size + 100, 'r');
  far_sends(in);
  service();
  EXPECT_EQ(state->from_far.size(), 100u);
  std::string read;
  for (std::size_t i = 0; i < in.size(); ++i) read += char(call(0x02).al());
  EXPECT_EQ(read, in);
  EXPECT_FALSE(call(0x03).ah() & fossil::status_overrun);
}

TEST_F(FossilTest, ReceiveWithWaitEndsOnLostCarrier) {
  init();
  state->far_lines.dcd = false;
  Registers r = call(0x02);
  EXPECT_EQ(r.ah() & 0x87, 0x87);
  state->far_lines.dcd = true;
  // With carrier it waits (idling the simulated clock) until the time-out.
  std::uint32_t before = clock::ticks();
  r = call(0x02);
  EXPECT_EQ(r.ah() & 7, 7);
  EXPECT_GE((clock::ticks() + clock::ticks_per_day - before) % clock::ticks_per_day,
            fossil::wait_ticks);
}

TEST_F(FossilTest, FlowControl) {
  init();
  // Obey XON/XOFF: the far end's XOFF holds transmission and neither character is stored.
  call(0x0F, 0x01);
  far_sends(
      "a\x13"
      "b");
  service();
  call(0x01, '1');
  service();
  EXPECT_EQ(far_received(), "");
  far_sends("\x11");
  service();
  EXPECT_EQ(far_received(), "1");
  EXPECT_EQ(call(0x02).al(), 'a');
  EXPECT_EQ(call(0x02).al(), 'b');
  EXPECT_EQ(call(0x0C).ax, 0xFFFF);

  // RTS/CTS: CTS low holds transmission; a nearly full input buffer drops RTS.
  call(0x0F, 0x02);
  state->far_lines.cts = false;
  call(0x0B, '2');
  service();
  EXPECT_EQ(far_received(), "");
  state->far_lines.cts = true;
  service();
  EXPECT_EQ(far_received(), "2");
  EXPECT_TRUE(state->rts);
  far_sends(std::string(fossil::buffer_size * 3 / 4, 'f'));
  service();
  EXPECT_FALSE(state->rts);
  for (std::size_t i = 0; i < fossil::buffer_size / 2; ++i) call(0x02);
  EXPECT_TRUE(state->rts);

  // Send XON/XOFF: XOFF at the high mark, XON when it drains.
  call(0x0A);
  call(0x0F, 0x08);
  far_sends(std::string(fossil::buffer_size * 3 / 4, 'g'));
  service();
  service();
  EXPECT_EQ(far_received(), "\x13");
  call(0x0A);
  service();
  EXPECT_EQ(far_received(), "\x11");
}

TEST_F(FossilTest, UartModelLeavesAFossilPortAlone) {
  auto uart = make_uart(UartType::u16550A, 0x2F8, 3, std::move(line));
  set_com_line(2, uart->line());
  init();
  far_sends("k");
  for (int i = 0; i < 3; ++i) service();
  EXPECT_FALSE(inb(0x2F8 + reg_lsr) & uart_bits::lsr_data_ready);
  EXPECT_EQ(call(0x02).al(), 'k');
  call(0x05);
  far_sends("u");
  EXPECT_TRUE(inb(0x2F8 + reg_lsr) & uart_bits::lsr_data_ready) << "after deinit the UART has it";
  // The machine taking the line away ends the FOSSIL port with it.
  init();
  set_com_line(2, nullptr);
  EXPECT_EQ(call(0x0B, 'x').ax, 0x0B78) << "a transmit no longer reaches the line";
  EXPECT_EQ(call(0x03).ax, 0x0300);
  uart.reset();
}

}  // namespace
