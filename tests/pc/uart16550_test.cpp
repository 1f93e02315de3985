// The UART model driven through its registers (pc::inb/outb) over a memory line.
#include "pc/uart16550.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_far_end.h"
#include "pc/io.h"

namespace {

using namespace pc::uart_bits;
using pc::UartType;
using namespace pc;  // register offsets

constexpr std::uint16_t com1_base = 0x3F8;
constexpr int com1_irq = 4;

class UartTest : public ::testing::Test, public MemoryFarEnd {
 protected:
  void SetUp() override { pc::reset_io(); }
  void TearDown() override {
    uart.reset();
    pc::reset_io();
  }
  void make(UartType type = UartType::u16550A) {
    state = std::make_shared<pc::MemoryLineState>();
    uart = pc::make_uart(type, com1_base, com1_irq, pc::make_memory_line(state));
  }
  std::uint8_t in(std::uint16_t reg) { return pc::inb(com1_base + reg); }
  void out(std::uint16_t reg, std::uint8_t v) { pc::outb(com1_base + reg, v); }

  std::unique_ptr<pc::Uart16550> uart;
};

// Where two byte streams part, for a readable failure.
std::string first_difference(const std::string& got, const std::string& want) {
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  return "got " + std::to_string(got.size()) + " bytes, want " + std::to_string(want.size()) +
         ", first difference at " + std::to_string(i);
}

// The detect routine of the UART driver, as a caller would run it: scratch register first,
// then the FIFO bits after FCR 0xC1.
int detect(std::uint16_t base) {
  std::uint8_t old = pc::inb(base + 7);
  pc::outb(base + 7, 0xF0);
  if (pc::inb(base + 7) != 0xF0) return 1;
  pc::outb(base + 7, old);
  bool was_on = (pc::inb(base + 2) & 0xC0) == 0xC0;
  pc::outb(base + 2, 0xC1);
  std::uint8_t iir = pc::inb(base + 2);
  if (!was_on) {
    pc::outb(base + 2, 0x01);
    pc::outb(base + 2, 0x00);
  }
  switch (iir >> 6) {
    case 0:
      return 2;
    case 2:
      return 3;
    case 3:
      return 4;
  }
  return 0;
}

TEST_F(UartTest, DetectionTellsTheFourTypesApart) {
  struct Case {
    const char* name;
    int detected;
  } cases[] = {{"8250", 1}, {"16450", 2}, {"16550", 3}, {"16550A", 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UartType type;
    ASSERT_TRUE(pc::parse_uart_type(c.name, type));
    uart.reset();
    make(type);
    EXPECT_EQ(detect(com1_base), c.detected);
    // Detection leaves the FIFO as it found it.
    EXPECT_EQ(in(reg_iir_fcr)&0xC0, 0);
  }
  UartType t;
  EXPECT_FALSE(pc::parse_uart_type("16551", t));
  // No device at all: the bus reads 0xFF.
  uart.reset();
  EXPECT_EQ(pc::inb(com1_base + reg_scr), 0xFF);
}

TEST_F(UartTest, DivisorLatchAndFormatGoToTheLine) {
  make();
  struct Case {
    std::uint16_t divisor;
    std::uint8_t lcr;
    std::uint32_t bps;
  } cases[] = {{48, 0x03, 2400}, {1, 0x1B, 115200}, {12, 0x07, 9600}, {0x180, 0x02, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bps);
    out(reg_ier, 0x05);
    out(reg_lcr, 0x80);
    out(reg_rbr_thr, c.divisor & 0xFF);
    out(reg_ier, c.divisor >> 8);
    EXPECT_EQ(in(reg_rbr_thr), c.divisor & 0xFF);
    EXPECT_EQ(in(reg_ier), c.divisor >> 8);
    out(reg_lcr, c.lcr);
    // With DLAB clear the same offsets are IER and the data registers again.
    EXPECT_EQ(in(reg_ier), 0x05);
    EXPECT_EQ(in(reg_lcr), c.lcr);
    EXPECT_EQ(state->bits_per_second, c.bps);
    EXPECT_EQ(state->lcr, c.lcr);
    out(reg_rbr_thr, 'x');
    in(reg_lsr);
    EXPECT_EQ(far_received(), "x");
  }
}

TEST_F(UartTest, AnIdleShiftRegisterHandsItsByteOnAtOnceAndARefusingLineHoldsThr) {
  make();
  out(reg_rbr_thr, 'a');
  // Gone from the transmitter at once; the line has it by the next look.
  EXPECT_EQ(in(reg_lsr) & (lsr_thr_empty | lsr_tx_empty), lsr_thr_empty | lsr_tx_empty);
  EXPECT_EQ(far_received(), "a");

  state->max_send_per_call = 0;  // the line takes nothing for now
  out(reg_rbr_thr, 'b');         // into the shift register: THR is free again
  EXPECT_EQ(in(reg_lsr) & (lsr_thr_empty | lsr_tx_empty), lsr_thr_empty);
  out(reg_rbr_thr, 'c');  // THR now holds it
  EXPECT_EQ(in(reg_lsr) & (lsr_thr_empty | lsr_tx_empty), 0);
  EXPECT_EQ(far_received(), "");

  state->max_send_per_call = SIZE_MAX;
  in(reg_lsr);  // a read that depends on the line looks at it
  EXPECT_EQ(far_received(), "bc");
  EXPECT_EQ(in(reg_lsr) & (lsr_thr_empty | lsr_tx_empty), lsr_thr_empty | lsr_tx_empty);
}

// Bytes the transmitter handed on wait for the line's next look in bulk, but never behind
// what the line is told next: a hang-up, a break or a new speed comes after the bytes sent
// before it.
TEST_F(UartTest, BytesHandedOnReachTheLineBeforeAHangUpABreakOrANewSpeed) {
  struct Case {
    const char* what;
    void (*act)();
    bool (*told)(const pc::MemoryLineState&);
  } cases[] = {
      {"DTR dropped", [] { pc::outb(com1_base + reg_mcr, 0); },
       [](const pc::MemoryLineState& s) { return !s.dtr && s.hangups == 1; }},
      {"break", [] { pc::outb(com1_base + reg_lcr, 0x03 | lcr_break); },
       [](const pc::MemoryLineState& s) { return s.break_on; }},
      {"2400 bit/s",
       [] {
         pc::outb(com1_base + reg_lcr, lcr_dlab | 0x03);
         pc::outb(com1_base + reg_rbr_thr, 48);
         pc::outb(com1_base + reg_ier, 0);
         pc::outb(com1_base + reg_lcr, 0x03);
       },
       [](const pc::MemoryLineState& s) { return s.bits_per_second == 2400; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uart.reset();
    make();
    out(reg_mcr, mcr_dtr | mcr_rts);
    in(reg_lsr);  // the service point the wire change asked for
    for (char ch : std::string("abc")) out(reg_rbr_thr, std::uint8_t(ch));
    c.act();
    ASSERT_TRUE(c.told(*state));
    EXPECT_EQ(far_received(), "abc");
  }
}

// The far side keeps up with a fast sender: after a FIFO-load handed on, the next access is a
// service point, where the rest of the machine (a caller's screen, the carrier) looks.
TEST_F(UartTest, AFifoLoadHandedOnMakesTheNextAccessAServicePoint) {
  struct Counter : pc::ServiceClient {
    int runs = 0;
    void service() override { ++runs; }
  } counter;
  make();
  pc::add_service_client(&counter);
  for (int i = 0; i < 15; ++i) out(reg_rbr_thr, 'x');
  in(reg_scr);
  EXPECT_EQ(counter.runs, 0);
  out(reg_rbr_thr, 'x');  // the sixteenth
  EXPECT_EQ(counter.runs, 0);
  in(reg_scr);
  EXPECT_EQ(counter.runs, 1);
  EXPECT_EQ(far_received(), std::string(16, 'x'));
  pc::remove_service_client(&counter);
}

// A line that takes every load whole is handed larger ones, up to 256 bytes between service
// points; a load it leaves some of starts them again at a FIFO's worth. Nothing is lost or
// reordered on the way.
TEST_F(UartTest, LoadsTheLineTakesWholeGrowAndOneItRefusesStartsThemAgain) {
  struct Counter : pc::ServiceClient {
    int runs = 0;
    void service() override { ++runs; }
  } counter;
  make();
  pc::add_service_client(&counter);
  std::string sent;
  std::uint8_t next = 0;
  // Writes a load of `size` bytes, each followed by an access: only the access after the
  // load's last byte is a service point.
  const auto load = [&](int size) {
    const int before = counter.runs;
    for (int i = 0; i < size; ++i) {
      ASSERT_EQ(counter.runs, before)
          << "a service point " << i << " bytes into a load of " << size;
      out(reg_rbr_thr, next);
      sent += char(next++);
      in(reg_scr);
    }
    ASSERT_EQ(counter.runs, before + 1) << "no service point after a load of " << size;
  };
  for (int size : {16, 32, 64, 128, 256, 256}) ASSERT_NO_FATAL_FAILURE(load(size));
  state->max_send_per_call = 10;  // the line leaves most of the next load
  ASSERT_NO_FATAL_FAILURE(load(256));
  state->max_send_per_call = SIZE_MAX;
  pc::service();  // the line takes what it left
  std::string received = far_received();
  EXPECT_EQ(received, sent);
  ASSERT_NO_FATAL_FAILURE(load(16));
  ASSERT_NO_FATAL_FAILURE(load(32));
  received += far_received();
  EXPECT_EQ(received, sent);
  pc::remove_service_client(&counter);
}

TEST_F(UartTest, FifoTriggerLevelsAndCharacterTimeout) {
  struct Case {
    std::uint8_t fcr;
    std::size_t trigger;
  } cases[] = {{0x01, 1}, {0x41, 4}, {0x81, 8}, {0xC1, 14}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trigger);
    uart.reset();
    make();
    out(reg_iir_fcr, c.fcr);
    out(reg_ier, ier_received_data);
    // One byte short of the trigger: the bytes arrive at one service point, so no
    // received-data interrupt yet.
    far_sends(std::string(c.trigger - 1, 'a'));
    pc::service();
    std::uint8_t iir = in(reg_iir_fcr);
    if (c.trigger > 1) {
      // The reading service point found the line quiet: the character time-out.
      EXPECT_EQ(iir, 0xC0 | iir_char_timeout);
    }
    far_sends("b");
    pc::service();
    EXPECT_EQ(in(reg_iir_fcr), 0xC0 | iir_received_data);
    // Draining below the trigger clears it.
    std::string got;
    while (in(reg_lsr)&lsr_data_ready) got += static_cast<char>(in(reg_rbr_thr));
    EXPECT_EQ(got, std::string(c.trigger - 1, 'a') + "b");
    EXPECT_EQ(in(reg_iir_fcr), 0xC1);
  }
}

TEST_F(UartTest, InterruptPrioritiesAndClearing) {
  make();
  out(reg_iir_fcr, 0x01);
  out(reg_mcr, mcr_dtr | mcr_rts);
  // Every cause at once: a byte with a parity error, THR empty, a modem-status change.
  state->from_far.push_back('p');
  state->from_far_status.push_back(lsr_parity);
  state->far_lines.cts = false;
  out(reg_ier, 0x0F);
  pc::service();
  struct Step {
    const char* what;
    std::uint8_t iir;
    std::uint16_t clear_by;  // register read that clears the cause
  } steps[] = {
      {"line status", iir_line_status, reg_lsr},
      {"received data", iir_received_data, reg_rbr_thr},
      {"THR empty", iir_thr_empty, reg_iir_fcr},
      {"modem status", iir_modem_status, reg_msr},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(in(reg_iir_fcr)&0x0F, s.iir);
    in(s.clear_by);
  }
  EXPECT_EQ(in(reg_iir_fcr)&0x0F, iir_no_interrupt);
  // Writing THR clears THR-empty too; once the line takes the byte it is raised again.
  state->max_send_per_call = 0;
  out(reg_rbr_thr, '1');
  out(reg_rbr_thr, '2');
  EXPECT_EQ(in(reg_iir_fcr)&0x0F, iir_no_interrupt);
  state->max_send_per_call = SIZE_MAX;
  EXPECT_EQ(in(reg_iir_fcr)&0x0F, iir_thr_empty);
  EXPECT_EQ(far_received(), "12");
  // IER 0 then back raises a THR-empty cause again (drivers use this to re-arm the line).
  out(reg_ier, 0);
  EXPECT_EQ(in(reg_iir_fcr)&0x0F, iir_no_interrupt);
  out(reg_ier, 0x0F);
  EXPECT_EQ(in(reg_iir_fcr)&0x0F, iir_thr_empty);
}

TEST_F(UartTest, LineStatusErrorBitsAndClearing) {
  make();
  out(reg_iir_fcr, 0x01);
  struct Case {
    std::uint8_t status;
  } cases[] = {{lsr_parity}, {lsr_framing}, {lsr_break | lsr_framing}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    state->from_far.push_back('e');
    state->from_far_status.push_back(c.status);
    pc::service();
    std::uint8_t lsr = in(reg_lsr);
    EXPECT_EQ(lsr & lsr_errors, c.status);
    EXPECT_TRUE(lsr & lsr_fifo_error);
    EXPECT_EQ(in(reg_lsr)&lsr_errors, 0) << "reading LSR clears bits 1-4";
    EXPECT_EQ(in(reg_rbr_thr), 'e');
    EXPECT_EQ(in(reg_lsr) & (lsr_fifo_error | lsr_data_ready), 0);
  }
  // Overrun: only loopback can outrun the receiver.
  out(reg_mcr, mcr_loopback);
  for (int i = 0; i < 18; ++i) out(reg_rbr_thr, 'A' + i);
  pc::service();
  std::uint8_t lsr = in(reg_lsr);
  EXPECT_TRUE(lsr & lsr_overrun);
  EXPECT_FALSE(in(reg_lsr)&lsr_overrun);
  std::string got;
  while (in(reg_lsr)&lsr_data_ready) got += static_cast<char>(in(reg_rbr_thr));
  EXPECT_EQ(got, "ABCDEFGHIJKLMNOP");
}

TEST_F(UartTest, ModemStatusDeltasFollowTheLine) {
  make();
  in(reg_msr);
  struct Case {
    pc::ModemLines lines;
    std::uint8_t msr;
  } cases[] = {
      {{true, true, true, false}, msr_dcd | msr_dsr | msr_cts},
      {{false, true, true, false}, msr_dsr | msr_cts | msr_delta_dcd},
      {{false, true, false, true}, msr_dsr | msr_ri | msr_delta_cts},
      {{false, false, false, false}, msr_trailing_ri | msr_delta_dsr},
      {{true, true, true, true}, 0xF0 | msr_delta_cts | msr_delta_dsr | msr_delta_dcd},
  };
  for (const Case& c : cases) {
    state->far_lines = c.lines;
    pc::service();
    EXPECT_EQ(in(reg_msr), c.msr);
    EXPECT_EQ(in(reg_msr), c.msr & 0xF0) << "reading MSR clears the deltas";
  }
}

TEST_F(UartTest, LoopbackKeepsTheLineOutOfIt) {
  make(UartType::u16450);
  out(reg_mcr, mcr_dtr | mcr_rts);
  EXPECT_TRUE(state->dtr);
  out(reg_mcr, mcr_loopback | mcr_rts | mcr_out2);
  in(reg_msr);
  // Outputs looped to inputs: RTS->CTS, DTR->DSR, OUT1->RI, OUT2->DCD.
  EXPECT_EQ(in(reg_msr)&0xF0, msr_cts | msr_dcd);
  far_sends("far");
  out(reg_rbr_thr, 'L');
  EXPECT_EQ(in(reg_rbr_thr), 'L');
  EXPECT_EQ(far_received(), "");
  EXPECT_EQ(state->from_far.size(), 3u);
  EXPECT_TRUE(state->dtr) << "the line keeps its DTR while in loopback";
  // Break in loopback arrives as a break.
  out(reg_lcr, 0x43);
  EXPECT_EQ(in(reg_lsr) & (lsr_break | lsr_data_ready), lsr_break | lsr_data_ready);
  EXPECT_EQ(in(reg_rbr_thr), 0);
  out(reg_lcr, 0x03);
  EXPECT_EQ(state->breaks, 0);
  out(reg_mcr, mcr_dtr);
  EXPECT_EQ(in(reg_rbr_thr), 'f');
  out(reg_lcr, 0x43);
  EXPECT_EQ(state->breaks, 1);
}

int g_handled = 0;
void count_and_eoi() {
  ++g_handled;
  while (!(pc::inb(com1_base + reg_iir_fcr) & 1)) {
    pc::inb(com1_base + reg_lsr);
    pc::inb(com1_base + reg_rbr_thr);
    pc::inb(com1_base + reg_msr);
  }
  pc::outb(0x20, 0x20);
}

// Inside a handler the status reads see the line as the handler's IIR read found it, but not
// while the transmitter has bytes the line must take: a handler waiting for THR must see it
// empty once the line drains.
pc::MemoryLineState* g_line = nullptr;
int g_thr_polls = 0;
void fill_thr_and_wait() {
  pc::inb(com1_base + reg_iir_fcr);
  pc::outb(com1_base + reg_rbr_thr, 'y');  // behind 'x' in the shift register: THR is full
  g_line->max_send_per_call = SIZE_MAX;    // the line drains
  g_thr_polls = 0;
  while (g_thr_polls < 100 && !(pc::inb(com1_base + reg_lsr) & lsr_thr_empty)) ++g_thr_polls;
  pc::outb(com1_base + reg_ier, 0);
  pc::outb(0x20, 0x20);
}

TEST_F(UartTest, AHandlerWaitingForThrSeesTheLineDrain) {
  make();
  g_line = state.get();
  state->max_send_per_call = 0;
  out(reg_rbr_thr, 'x');
  EXPECT_EQ(in(reg_lsr)&lsr_tx_empty, 0) << "the line refused it: still in the transmitter";
  pc::set_vector(pc::irq_vector(com1_irq), fill_thr_and_wait);
  pc::outb(0x21, pc::inb(0x21) & ~(1 << com1_irq));
  g_thr_polls = -1;
  out(reg_mcr, mcr_out2);
  out(reg_ier, ier_thr_empty);  // THR is empty behind 'x': the handler runs
  EXPECT_EQ(g_thr_polls, 0);
  EXPECT_EQ(far_received(), "xy");
  pc::outb(0x21, pc::inb(0x21) | (1 << com1_irq));
}

TEST_F(UartTest, Out2GatesTheIrqIntoThePic) {
  make();
  g_handled = 0;
  pc::set_vector(pc::irq_vector(com1_irq), count_and_eoi);
  pc::outb(0x21, pc::inb(0x21) & ~(1 << com1_irq));
  out(reg_ier, ier_received_data);
  far_sends("1");
  pc::service();
  EXPECT_FALSE(uart->irq_output());
  EXPECT_EQ(g_handled, 0) << "without OUT2 the request never reaches the PIC";
  EXPECT_EQ(in(reg_rbr_thr), '1');
  out(reg_mcr, mcr_out2);
  far_sends("2");
  for (int i = 0; i < 3 && g_handled == 0; ++i) pc::service();
  EXPECT_EQ(g_handled, 1);
  EXPECT_FALSE(uart->irq_output());
  {
    pc::InterruptGuard off;
    far_sends("3");
    pc::service();
    EXPECT_TRUE(uart->irq_output());
    EXPECT_EQ(g_handled, 1);
  }
  pc::service();
  EXPECT_EQ(g_handled, 2);
}

TEST_F(UartTest, SlowFarEndLosesNothing) {
  struct Case {
    UartType type;
    std::size_t per_call;
  } cases[] = {
      {UartType::u16550A, 1}, {UartType::u16550A, 5}, {UartType::u8250B, 1}, {UartType::u16450, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(uart_type_name(c.type));
    uart.reset();
    make(c.type);
    out(reg_iir_fcr, 0xC7);
    state->max_send_per_call = c.per_call;
    // A sender that waits for THR empty as drivers do; the far end takes a few bytes a call.
    std::string sent;
    for (int i = 0; i < 300; ++i) sent += static_cast<char>(i * 7);
    std::size_t next = 0;
    for (int guard = 0; next < sent.size() && guard < 100000; ++guard) {
      if (in(reg_lsr)&lsr_thr_empty) out(reg_rbr_thr, sent[next++]);
      if (c.per_call == 0 && guard == 50) state->max_send_per_call = 3;
    }
    for (int guard = 0; !(in(reg_lsr)&lsr_tx_empty) && guard < 1000; ++guard) {
    }
    EXPECT_EQ(far_received(), sent);

    // Receiving: far end has far more than the FIFO holds; nothing is lost.
    std::string incoming;
    for (int i = 0; i < 1000; ++i) incoming += static_cast<char>(255 - i % 256);
    far_sends(incoming);
    std::string got;
    for (int guard = 0; got.size() < incoming.size() && guard < 100000; ++guard) {
      if (in(reg_lsr)&lsr_data_ready) got += static_cast<char>(in(reg_rbr_thr));
    }
    EXPECT_EQ(got, incoming);
    EXPECT_FALSE(in(reg_lsr)&lsr_overrun);
  }
}

// An interrupt-driven driver in miniature, as the door's UART driver works: the handler loops
// on IIR, drains the receive FIFO while data is ready, feeds THR on THR empty and switches that
// interrupt off when there is nothing left, then ends the interrupt and re-arms IER.
struct IrqDriver {
  std::string to_send, received;
  std::size_t next = 0;
  int interrupts = 0;
} g_driver;

void driver_handler() {
  IrqDriver& d = g_driver;
  ++d.interrupts;
  for (std::uint8_t iir = pc::inb(com1_base + reg_iir_fcr); !(iir & 1);
       iir = pc::inb(com1_base + reg_iir_fcr)) {
    switch (iir & 0x06) {
      case 0x06:
        pc::inb(com1_base + reg_lsr);
        break;
      case 0x04:
        do {
          d.received += static_cast<char>(pc::inb(com1_base + reg_rbr_thr));
        } while ((iir & 0xC0) == 0xC0 && (pc::inb(com1_base + reg_lsr) & lsr_data_ready));
        break;
      case 0x02:
        if (d.next < d.to_send.size()) {
          pc::outb(com1_base + reg_rbr_thr, static_cast<std::uint8_t>(d.to_send[d.next++]));
        } else {
          pc::outb(com1_base + reg_ier, 0x0D);
        }
        break;
      case 0x00:
        pc::inb(com1_base + reg_msr);
        break;
    }
  }
  pc::outb(0x20, 0x20);
  std::uint8_t ier = pc::inb(com1_base + reg_ier);
  pc::outb(com1_base + reg_ier, 0);
  pc::outb(com1_base + reg_ier, ier);
}

TEST_F(UartTest, InterruptDrivenTransferBothWaysOverASlowLine) {
  struct Case {
    UartType type;
    std::uint8_t fcr;
    std::size_t per_call;
  } cases[] = {{UartType::u16550A, 0x81, 3},
               {UartType::u16550A, 0xC1, 1},
               {UartType::u16450, 0x00, 2},
               {UartType::u16550, 0x81, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(uart_type_name(c.type));
    uart.reset();
    make(c.type);
    g_driver = IrqDriver{};
    for (int i = 0; i < 5000; ++i) g_driver.to_send += static_cast<char>((i * 31) >> 2);
    std::string incoming;
    for (int i = 0; i < 5000; ++i) incoming += static_cast<char>(i ^ (i >> 8));
    out(reg_iir_fcr, 0x01);
    out(reg_iir_fcr, c.fcr);
    far_sends(incoming);
    state->max_send_per_call = c.per_call;
    pc::set_vector(pc::irq_vector(com1_irq), driver_handler);
    pc::outb(0x21, pc::inb(0x21) & ~(1 << com1_irq));
    out(reg_mcr, mcr_dtr | mcr_rts | mcr_out2);
    out(reg_ier, 0x0F);  // THR is empty: this starts the transmission
    std::string sent;
    for (int i = 0; i < 200000 && (sent.size() < 5000 || g_driver.received.size() < 5000); ++i) {
      pc::service();
      sent += far_received();
    }
    EXPECT_TRUE(sent == g_driver.to_send) << first_difference(sent, g_driver.to_send);
    EXPECT_TRUE(g_driver.received == incoming) << first_difference(g_driver.received, incoming);
    EXPECT_GT(g_driver.interrupts, 0);
    pc::outb(0x21, pc::inb(0x21) | (1 << com1_irq));
  }
}

TEST_F(UartTest, DtrAndRtsGoToTheLine) {
  make();
  out(reg_mcr, mcr_dtr | mcr_rts | mcr_out2);
  EXPECT_TRUE(state->dtr);
  EXPECT_TRUE(state->rts);
  out(reg_mcr, mcr_rts | mcr_out2);
  EXPECT_FALSE(state->dtr);
  EXPECT_EQ(state->hangups, 1);
  EXPECT_EQ(in(reg_mcr), mcr_rts | mcr_out2);
}

}  // namespace
