// Two UART-driver ports, COM1 and COM2, joined by a null-modem cable: a mebibyte each way with
// RTS/CTS flow control on 5000-byte rings (marks 4000/500), as the door configures its port.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "serial_fixture.h"

namespace serial {

namespace {

using namespace fixture;

constexpr std::uint32_t total = 1u << 20;

std::uint8_t stream_byte(std::uint32_t i, std::uint32_t seed) {
  std::uint32_t x = (i + seed) * 2654435761u;
  return static_cast<std::uint8_t>((x >> 13) ^ (i >> 9));
}

// One end: writes its stream as fast as the ring allows, reads the other's in bursts once the
// receive-flow lines are down, until the ring is below the resume mark, so both marks are
// passed again and again.
struct End {
  ComPort* port = nullptr;
  std::uint32_t seed_out = 0, seed_in = 0;
  std::uint32_t sent = 0, received = 0;
  bool draining = false;
  bool mismatch = false;
  std::uint16_t peak = 0;
  int holds = 0, releases = 0;
  bool was_held = false;
  bool saw_tx_hold = false;
  bool bad_hold = false, bad_release = false;

  void write() {
    std::uint16_t room = output_free(port);
    std::uint32_t n = std::min<std::uint32_t>({room, total - sent, 3000});
    if (n == 0) return;
    std::vector<std::uint8_t> buf(n);
    for (std::uint32_t i = 0; i < n; ++i) buf[i] = stream_byte(sent + i, seed_out);
    std::uint16_t written = 0;
    put_block_direct(port, buf.data(), static_cast<std::uint16_t>(n), written);
    sent += written;
  }

  void read() {
    peak = std::max(peak, port->in_count);
    bool tail = sent == total && received + port->in_count == total;
    if (!draining && (port->rx_held || tail)) draining = true;
    if (!draining) return;
    std::uint8_t c;
    while (char_ready(port)) {
      bool held = port->rx_held;
      // What get_char leaves is checked before the next interrupt can bring more bytes.
      pc::InterruptGuard no_interrupts;
      get_char(port, c);
      if (c != stream_byte(received, seed_in)) mismatch = true;
      ++received;
      // The lines go up exactly when a read leaves fewer than 500 waiting.
      if (held && !port->rx_held) {
        ++releases;
        if (port->in_count >= 500) bad_release = true;
      }
      if (held && port->rx_held && port->in_count < 500) bad_release = true;
      peak = std::max(peak, port->in_count);  // a release may let a burst in at once
      if (port->in_count < 300) break;
    }
    if (!char_ready(port) || port->in_count < 300) draining = false;
  }

  void watch() {
    peak = std::max(peak, port->in_count);
    if (port->tx_hold == 1) saw_tx_hold = true;
    if (port->rx_held && !was_held) ++holds;
    // The lines stay up until a byte arrives on top of 4000, and RTS follows rx_held.
    if (!port->rx_held && port->in_count > 4000) bad_hold = true;
    if (port->rx_held == ((port->modem_control & 0x02) != 0)) bad_hold = true;
    was_held = port->rx_held;
  }
};

TEST(Crossover, MebibyteEachWayWithHardwareFlow) {
  start_machine();
  pc::CrossoverPair cable = pc::make_crossover_pair(64);
  auto com1 = pc::make_uart(pc::UartType::u16550A, 0x3F8, 4, std::move(cable.a));
  auto com2 = pc::make_uart(pc::UartType::u16550A, 0x2F8, 3, std::move(cable.b));
  End a, b;
  a.seed_out = b.seed_in = 17;
  b.seed_out = a.seed_in = 4711;
  for (auto [end, n, base] : {std::tuple{&a, 0, 0x3F8}, std::tuple{&b, 1, 0x2F8}}) {
    detect_uart(base, false);
    if (!fifo_enabled(base)) set_fifo(base, true, 8);  // as the door's start-up does
    open_port_keep_line(end->port, static_cast<std::uint8_t>(n), 5000, 5000);
    ASSERT_EQ(port_status, 0);
    set_dtr(end->port, true);
    set_rts(end->port, true);
    enable_hw_flow(end->port, 4000, 500, 0x0A);
    ASSERT_EQ(port_status, 0);
  }
  pump();
  ASSERT_TRUE(carrier_detect(a.port));  // the other end's DTR shows as carrier
  ASSERT_TRUE(carrier_detect(b.port));

  for (long round = 0; round < 20'000'000 && (a.received < total || b.received < total); ++round) {
    a.write();
    b.write();
    pc::service();
    a.watch();
    b.watch();
    a.read();
    b.read();
    a.watch();
    b.watch();
  }

  for (End* e : {&a, &b}) {
    EXPECT_EQ(e->sent, total);
    EXPECT_EQ(e->received, total);
    EXPECT_FALSE(e->mismatch) << "bytes lost or reordered";
    EXPECT_EQ(e->port->overflow_count, 0);
    EXPECT_GT(e->holds, 10);  // the flow lines really worked, many times over
    EXPECT_GE(e->releases, e->holds - 1);
    EXPECT_FALSE(e->bad_hold) << "RTS not dropped at the full mark";
    EXPECT_FALSE(e->bad_release) << "RTS not raised just below the resume mark";
    // Once the lines are down the sender pauses, though it has thousands more queued: only
    // what was under way still arrives. The sender's handler learns of CTS at its modem-status
    // interrupt, which ranks below transmitter-empty, so up to two loads of its THR, transmit
    // FIFO, the cable and the receiver's FIFO get through first.
    constexpr int in_flight = 1 + 16 + 64 + 16;
    EXPECT_LE(e->peak, 4001 + 2 * in_flight);
  }
  EXPECT_TRUE(a.saw_tx_hold);
  EXPECT_TRUE(b.saw_tx_hold);
  close_port(a.port);
  close_port(b.port);
  stop_machine();
}

}  // namespace

}  // namespace serial
