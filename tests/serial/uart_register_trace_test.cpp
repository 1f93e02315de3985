// The order of the UART driver's register writes, seen by a tap that sits between the driver
// and the UART model and records every write.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "serial/uart_registers.h"
#include "serial_fixture.h"

namespace serial {

namespace {

using namespace fixture;
using Write = std::pair<std::uint16_t, std::uint8_t>;  // register offset, value

// Forwards every access to the UART and records the writes.
struct Tap : pc::IoDevice {
  explicit Tap(pc::Uart16550& u) : uart(u) { pc::map_io(0x3F8, 8, this); }  // mapped last: wins
  ~Tap() override { pc::unmap_io(this); }
  std::uint8_t io_read(std::uint16_t offset) override { return uart.io_read(offset); }
  void io_write(std::uint16_t offset, std::uint8_t value) override {
    writes.emplace_back(offset, value);
    uart.io_write(offset, value);
  }
  std::vector<std::uint8_t> to(std::uint16_t reg) const {
    std::vector<std::uint8_t> v;
    for (const Write& w : writes)
      if (w.first == reg) v.push_back(w.second);
    return v;
  }
  pc::Uart16550& uart;
  std::vector<Write> writes;
};

// After each interrupt the handler re-arms the UART by writing IER 0 and its value back, so a
// cause still pending reaches the controller as a new edge; an 8250B is left alone.
TEST(UartRegisterTrace, HandlerRearmsIerExceptOnAn8250B) {
  struct Row {
    pc::UartType type;
    bool rearm;
  };
  for (Row r : {Row{pc::UartType::u8250B, false}, Row{pc::UartType::u16450, true},
                Row{pc::UartType::u16550A, true}}) {
    start_machine();
    auto line = std::make_shared<pc::MemoryLineState>();
    auto uart = uart_on(line, 0x3F8, 4, r.type);
    ComPort* port = nullptr;
    open_port_keep_line(port, 0, 100, 100);
    ASSERT_EQ(port_status, 0);
    Tap tap(*uart);
    feed(*line, "a");
    pump();
    ASSERT_EQ(input_count(port), 1);
    std::vector<std::uint8_t> expect;
    if (r.rearm) expect = {0x00, 0x0D};
    EXPECT_EQ(tap.to(uart_reg::ier), expect) << int(r.type);
    close_port(port);
    stop_machine();
  }
}

// Suspending for the shell takes OUT2 off before IER goes to 0; resuming clears IER, enables
// receive, line and modem-status interrupts, and puts OUT2 back last.
TEST(UartRegisterTrace, DeactivateAndActivateOrder) {
  start_machine();
  auto line = std::make_shared<pc::MemoryLineState>();
  auto uart = uart_on(line);
  ComPort* port = nullptr;
  open_port_keep_line(port, 0, 100, 100);
  ASSERT_EQ(port_status, 0);
  set_modem_lines(port, true, true);
  {
    Tap tap(*uart);
    deactivate_port(port, true);
    EXPECT_EQ(tap.writes, (std::vector<Write>{{uart_reg::mcr, 0x03}, {uart_reg::ier, 0x00}}));
  }
  {
    Tap tap(*uart);
    activate_port(port, true);
    EXPECT_EQ(
        tap.writes,
        (std::vector<Write>{{uart_reg::ier, 0x00}, {uart_reg::ier, 0x0D}, {uart_reg::mcr, 0x0B}}));
  }
  EXPECT_EQ(pc::get_vector(0x0C), uart_driver::slot_entry(1));
  close_port(port);
  stop_machine();
}

// Closing with the default options puts the registers saved at open back (IER, MCR, then the
// divisor under DLAB and LCR) and only then drops DTR and RTS with MCR 0. Without option bit 4
// only OUT2 goes off; without bit 5 the lines stay.
TEST(UartRegisterTrace, CloseRestoresThenDrops) {
  struct Row {
    std::uint16_t clear_options;
    std::vector<Write> tail;  // the writes after deactivate_port's MCR and IER
  };
  const Row rows[] = {
      {0,
       {{uart_reg::ier, 0x00},
        {uart_reg::mcr, 0x01},
        {uart_reg::lcr, 0x83},
        {uart_reg::dll, 0x0C},
        {uart_reg::dlm, 0x00},
        {uart_reg::lcr, 0x03},
        {uart_reg::mcr, 0x00}}},
      {opt_drop_on_close,
       {{uart_reg::ier, 0x00},
        {uart_reg::mcr, 0x01},
        {uart_reg::lcr, 0x83},
        {uart_reg::dll, 0x0C},
        {uart_reg::dlm, 0x00},
        {uart_reg::lcr, 0x03}}},
      {opt_restore_uart, {{uart_reg::mcr, 0x03}, {uart_reg::mcr, 0x00}}},
      {opt_restore_uart | opt_drop_on_close, {{uart_reg::mcr, 0x03}}},
  };
  for (const Row& r : rows) {
    start_machine();
    auto line = std::make_shared<pc::MemoryLineState>();
    auto uart = uart_on(line);
    // What the BBS left: 9600 8N1 (divisor 12), DTR up, interrupts off.
    pc::outb(0x3F8 + uart_reg::lcr, 0x83);
    pc::outb(0x3F8 + uart_reg::dll, 12);
    pc::outb(0x3F8 + uart_reg::dlm, 0);
    pc::outb(0x3F8 + uart_reg::lcr, 0x03);
    pc::outb(0x3F8 + uart_reg::mcr, 0x01);
    ComPort* port = nullptr;
    open_port_keep_line(port, 0, 100, 100);
    ASSERT_EQ(port_status, 0);
    set_modem_lines(port, true, true);
    clear_port_options(port, r.clear_options);
    Tap tap(*uart);
    close_port(port);
    ASSERT_GE(tap.writes.size(), 2u + r.tail.size());
    EXPECT_EQ(tap.writes[0], (Write{uart_reg::mcr, 0x03}));  // OUT2 off
    EXPECT_EQ(tap.writes[1], (Write{uart_reg::ier, 0x00}));
    std::vector<Write> tail(tap.writes.begin() + 2, tap.writes.end());
    // The type test on the way (scratch register, FIFO state) is not the point here.
    std::erase_if(
        tail, [](const Write& w) { return w.first == uart_reg::fcr || w.first == uart_reg::scr; });
    EXPECT_EQ(tail, r.tail) << r.clear_options;
    stop_machine();
  }
}

}  // namespace

}  // namespace serial
