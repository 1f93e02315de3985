// Port dispatch, the two 8259As and interrupt delivery at service points, service clients and
// idling on the simulated clock.
#include "pc/io.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "pc/clock.h"

namespace {

using namespace pc;

// A device that remembers what was written and answers reads with offset + 0x40.
class Recorder : public IoDevice {
 public:
  std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;
  std::uint8_t io_read(std::uint16_t offset) override { return std::uint8_t(0x40 + offset); }
  void io_write(std::uint16_t offset, std::uint8_t value) override {
    writes.emplace_back(offset, value);
  }
};

// What the handlers saw. Handlers are plain function pointers, so the log is global.
std::vector<std::string> taken;
std::function<void()> in_handler;  // extra work a test wants done inside a handler

template <int Irq>
void handler() {
  taken.push_back("irq" + std::to_string(Irq) + (interrupts_enabled() ? "+if" : ""));
  if (in_handler) in_handler();
}
void end_master() {
  outb(0x20, 0x20);
}
void end_slave() {
  outb(0xA0, 0x20);
  outb(0x20, 0x20);
}

class Io : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_io();
    clock::use_simulated_clock(true);
    taken.clear();
    in_handler = nullptr;
  }
  void TearDown() override {
    in_handler = nullptr;
    reset_io();
    clock::use_simulated_clock(false);
  }
  static void unmask_master(int irq) { outb(0x21, inb(0x21) & ~(1 << irq)); }
  static void unmask_slave(int irq) { outb(0xA1, inb(0xA1) & ~(1 << (irq - 8))); }
  // A new rising edge, the line left high, as a UART does when it gets a new cause. (A line
  // that falls before its interrupt is taken withdraws the request.)
  static void edge(int irq) {
    set_irq_line(irq, false);
    set_irq_line(irq, true);
  }
  static std::uint8_t read_isr(std::uint16_t command_port) {
    outb(command_port, 0x0B);
    const std::uint8_t v = inb(command_port);
    outb(command_port, 0x0A);
    return v;
  }
};

TEST_F(Io, PortsGoToTheDeviceThatMapsThemAndOthersReadFF) {
  Recorder a, b;
  EXPECT_EQ(inb(0x3F8), 0xFF);
  outb(0x3F8, 1);  // vanishes
  map_io(0x3F8, 8, &a);
  EXPECT_EQ(inb(0x3F8), 0x40);
  EXPECT_EQ(inb(0x3FF), 0x47);
  EXPECT_EQ(inb(0x400), 0xFF);
  outb(0x3FB, 0x83);
  ASSERT_EQ(a.writes.size(), 1u);
  EXPECT_EQ(a.writes[0], std::make_pair(std::uint16_t(3), std::uint8_t(0x83)));
  // A later mapping over part of the range wins there.
  map_io(0x3FC, 2, &b);
  EXPECT_EQ(inb(0x3FC), 0x40);
  EXPECT_EQ(inb(0x3FB), 0x43);
  unmap_io(&b);
  EXPECT_EQ(inb(0x3FC), 0x44);
  unmap_io(&a);
  EXPECT_EQ(inb(0x3F8), 0xFF);
  // The controllers stay where they are.
  EXPECT_EQ(inb(0x21), 0xB8);
}

TEST_F(Io, InterruptIsTakenOnlyWhileTheFlagIsSetWithTheFlagClearedInside) {
  set_vector(irq_vector(4), handler<4>);
  in_handler = end_master;
  unmask_master(4);
  cli();
  set_irq_line(4, true);
  service();
  inb(0x3F8);
  EXPECT_TRUE(taken.empty()) << "held off by cli";
  sti();
  ASSERT_EQ(taken, std::vector<std::string>{"irq4"});
  EXPECT_TRUE(interrupts_enabled()) << "IRET gives the flag back";
  service();
  EXPECT_EQ(taken.size(), 1u) << "a line that stays high is one edge, one interrupt";
}

TEST_F(Io, InterruptGuardHoldsTheInterruptUntilItEnds) {
  set_vector(irq_vector(3), handler<3>);
  in_handler = end_master;
  unmask_master(3);
  {
    InterruptGuard guard;
    set_irq_line(3, true);
    service();
    EXPECT_TRUE(taken.empty());
    {
      InterruptGuard nested;  // was already off: stays off afterwards
    }
    service();
    EXPECT_TRUE(taken.empty());
  }
  EXPECT_EQ(taken.size(), 1u);
}

TEST_F(Io, MaskedRequestIsLatchedAndTakenWhenUnmasked) {
  set_vector(irq_vector(3), handler<3>);
  in_handler = end_master;
  edge(3);  // IRQ 3 is masked at power-on
  service();
  EXPECT_TRUE(taken.empty());
  unmask_master(3);  // the OUT itself is followed by the interrupt
  EXPECT_EQ(taken.size(), 1u);
}

TEST_F(Io, RequestWithdrawnBeforeItIsTakenIsNotDelivered) {
  set_vector(irq_vector(4), handler<4>);
  unmask_master(4);
  cli();
  set_irq_line(4, true);
  set_irq_line(4, false);  // the driver read the UART's cause while interrupts were off
  sti();
  EXPECT_TRUE(taken.empty());
}

TEST_F(Io, InServiceBlocksTheSameAndLowerPrioritiesUntilEndOfInterrupt) {
  set_vector(irq_vector(3), handler<3>);
  set_vector(irq_vector(4), handler<4>);
  unmask_master(3);
  unmask_master(4);
  // No EOI from the handlers: each stays in service.
  set_irq_line(4, true);
  service();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(read_isr(0x20), 0x10);
  edge(4);
  service();
  EXPECT_EQ(taken.size(), 1u) << "same level waits for the EOI";
  edge(3);
  service();
  EXPECT_EQ(taken.size(), 2u) << "a higher priority gets through";
  EXPECT_EQ(taken.back(), "irq3");
  outb(0x20, 0x20);  // ends IRQ 3, the highest in service
  EXPECT_EQ(read_isr(0x20), 0x10);
  outb(0x20, 0x20);  // ends IRQ 4; its second request is taken right after the OUT
  EXPECT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken.back(), "irq4");
}

TEST_F(Io, SimultaneousRequestsAreTakenByPriority) {
  set_vector(irq_vector(3), handler<3>);
  set_vector(irq_vector(4), handler<4>);
  set_vector(irq_vector(5), handler<5>);
  set_vector(irq_vector(10), handler<10>);
  in_handler = [] {
    if (taken.back() == "irq10")
      end_slave();
    else
      end_master();
  };
  outb(0x21, 0x00);
  outb(0xA1, 0x00);
  cli();
  for (int irq : {5, 10, 4, 3}) edge(irq);
  sti();
  // The slave sits on IRQ 2, so its IRQ 10 comes before IRQ 3.
  EXPECT_EQ(taken, (std::vector<std::string>{"irq10", "irq3", "irq4", "irq5"}));
}

TEST_F(Io, SlaveInterruptGoesThroughTheCascade) {
  set_vector(0x72, handler<10>);
  std::uint8_t master_isr = 0, slave_isr = 0;
  in_handler = [&] {
    master_isr = read_isr(0x20);
    slave_isr = read_isr(0xA0);
    end_slave();
  };
  EXPECT_EQ(irq_vector(10), 0x72);
  set_irq_line(10, true);
  service();
  EXPECT_TRUE(taken.empty()) << "masked on the slave";
  unmask_slave(10);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(master_isr, 0x04);
  EXPECT_EQ(slave_isr, 0x04);
  EXPECT_EQ(read_isr(0x20), 0);
  EXPECT_EQ(read_isr(0xA0), 0);

  // With the cascade input masked on the master the slave cannot get through.
  outb(0x21, inb(0x21) | 0x04);
  edge(10);
  service();
  EXPECT_EQ(taken.size(), 1u);
  outb(0x21, inb(0x21) & ~0x04);
  EXPECT_EQ(taken.size(), 2u);
}

TEST_F(Io, CommandPortReadsIrrOrIsrAsOcw3Selects) {
  set_irq_line(5, true);  // masked: stays requested
  EXPECT_EQ(inb(0x20) & 0x20, 0x20);
  outb(0x20, 0x0B);
  EXPECT_EQ(inb(0x20), 0x00);
  outb(0x20, 0x0A);
  EXPECT_EQ(inb(0x20) & 0x20, 0x20);
  EXPECT_EQ(inb(0x21), 0xB8);
}

TEST_F(Io, HandlerIsNotReenteredWhenItEnablesInterrupts) {
  set_vector(irq_vector(4), handler<4>);
  unmask_master(4);
  int depth = 0, max_depth = 0;
  in_handler = [&] {
    ++depth;
    max_depth = std::max(max_depth, depth);
    outb(0x20, 0x20);  // early EOI, then interrupts on, as some handlers do
    sti();
    if (taken.size() == 1) edge(4);
    inb(0x3F8);  // a service point while the request is pending
    --depth;
  };
  edge(4);
  service();
  EXPECT_EQ(max_depth, 1);
  EXPECT_EQ(taken.size(), 2u) << "the second request is taken after the first handler returns";
}

TEST_F(Io, EmptyVectorOnlyAcknowledges) {
  unmask_master(4);
  edge(4);
  service();
  EXPECT_EQ(read_isr(0x20), 0) << "ended by the default handler";
  set_vector(irq_vector(4), handler<4>);
  in_handler = end_master;
  edge(4);
  service();
  EXPECT_EQ(taken.size(), 1u);
}

TEST_F(Io, ReprogrammedVectorBaseIsUsed) {
  // ICW1 (edge, cascade, ICW4), ICW2 base 0x50, ICW3, ICW4 (8086 mode).
  outb(0x20, 0x11);
  outb(0x21, 0x50);
  outb(0x21, 0x04);
  outb(0x21, 0x01);
  EXPECT_EQ(inb(0x21), 0x00) << "initialisation clears the mask";
  EXPECT_EQ(irq_vector(3), 0x53);
  set_vector(0x53, handler<3>);
  in_handler = end_master;
  edge(3);
  service();
  EXPECT_EQ(taken, std::vector<std::string>{"irq3"});
}

// ---- service clients and idling ----

class CountingClient : public ServiceClient {
 public:
  int runs = 0;
  int fd = -1;
  std::int64_t deadline = -1;
  std::function<void()> on_service;
  void service() override {
    ++runs;
    if (on_service) on_service();
  }
  void poll_fds(std::vector<pollfd>& fds) override {
    if (fd >= 0) fds.push_back({fd, POLLIN, 0});
  }
  std::int64_t next_deadline_ms() override { return deadline; }
};

TEST_F(Io, ServicePointsAreTickReadsAndServiceButNotPortAccesses) {
  CountingClient client;
  add_service_client(&client);
  add_service_client(&client);  // once only
  struct Point {
    const char* name;
    std::function<void()> call;
    int runs;
  };
  const Point points[] = {
      {"inb", [] { inb(0x80); }, 0},
      {"outb", [] { outb(0x80, 0); }, 0},
      {"ticks", [] { clock::ticks(); }, 1},
      {"service", [] { service(); }, 1},
      // A device that asked for one gets it at the next access, before the access.
      {"requested, then inb",
       [] {
         request_service_point();
         inb(0x80);
         inb(0x80);
       },
       1},
  };
  for (const Point& p : points) {
    const int before = client.runs;
    p.call();
    EXPECT_EQ(client.runs, before + p.runs) << p.name;
  }
  remove_service_client(&client);
  service();
  EXPECT_EQ(client.runs, 3);
}

// A full look asks every client for its descriptors (so throttled lines look at them) and then
// serves them, without waiting.
TEST_F(Io, LookAtLinesAsksForDescriptorsThenServes) {
  std::vector<std::string> calls;
  struct Recorder : ServiceClient {
    std::vector<std::string>* calls;
    void service() override { calls->push_back("service"); }
    void poll_fds(std::vector<pollfd>&) override { calls->push_back("poll_fds"); }
  } recorder;
  recorder.calls = &calls;
  add_service_client(&recorder);
  look_at_lines();
  remove_service_client(&recorder);
  EXPECT_EQ(calls, (std::vector<std::string>{"poll_fds", "service"}));
}

TEST_F(Io, ClientMayRemoveItselfWhileServed) {
  CountingClient a, b;
  a.on_service = [&] { remove_service_client(&a); };
  add_service_client(&a);
  add_service_client(&b);
  service();
  service();
  EXPECT_EQ(a.runs, 1);
  EXPECT_EQ(b.runs, 2);
}

TEST_F(Io, IdleOnTheSimulatedClockMovesExactlyToTheNextTick) {
  clock::set_simulated(1994, 6, 1, 9, 0, 0);
  clock::advance_ms(20);
  const std::uint32_t t0 = clock::ticks();
  const std::int64_t next = clock::next_tick_ms();
  idle();
  EXPECT_EQ(clock::ticks(), t0 + 1);
  EXPECT_LE(clock::monotonic_ms(), next);
  idle();
  EXPECT_EQ(clock::ticks(), t0 + 2);
}

TEST_F(Io, IdleStopsAtAClientDeadlineBeforeTheNextTick) {
  CountingClient client;
  add_service_client(&client);
  const std::uint32_t t0 = clock::ticks();
  client.deadline = clock::monotonic_ms() + 3;
  const std::int64_t expected = client.deadline;
  idle();
  EXPECT_EQ(clock::monotonic_ms(), expected);
  EXPECT_EQ(clock::ticks(), t0);
  remove_service_client(&client);
}

TEST_F(Io, IdleWithAReadyDescriptorDoesNotMoveTheClock) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  CountingClient client;
  client.fd = p[0];
  add_service_client(&client);
  ASSERT_EQ(write(p[1], "x", 1), 1);
  const std::int64_t before = clock::monotonic_ms();
  const int runs = client.runs;
  idle();
  EXPECT_EQ(clock::monotonic_ms(), before);
  EXPECT_GT(client.runs, runs);
  remove_service_client(&client);
  close(p[0]);
  close(p[1]);
}

TEST_F(Io, PollingAnUnchangedTickCountIdles) {
  const std::uint32_t t0 = clock::ticks();
  int reads = 0;
  while (clock::ticks() == t0 && reads < 100) ++reads;
  EXPECT_LT(reads, 100) << "the polling loop was put to sleep until the next tick";

  // A loop that does something between its reads is not idle.
  const std::uint32_t t1 = clock::ticks();
  for (int i = 0; i < 100; ++i) {
    note_activity();
    EXPECT_EQ(clock::ticks(), t1);
  }
}

TEST_F(Io, MultitaskerCallsIdle) {
  struct Call {
    void (*fn)(Registers&);
    std::uint16_t ax;
  };
  for (const Call& c : {Call{int15, 0x1000}, Call{int2f, 0x1680}}) {
    Registers r;
    r.ax = c.ax;
    const std::uint32_t t0 = clock::ticks();
    c.fn(r);
    EXPECT_EQ(clock::ticks(), t0 + 1) << std::hex << c.ax;
  }
}

TEST_F(Io, SystemConfigurationTableComesFromTheBiosModel) {
  EXPECT_EQ(bios_model_byte(), 0xFC);
  set_bios_model(0xF8, true, 0xF8, 0x09);
  EXPECT_EQ(bios_model_byte(), 0xF8);
  Registers r;
  r.ax = 0xC000;
  int15(r);
  ASSERT_FALSE(r.carry);
  ASSERT_NE(r.result_pointer, nullptr);
  const auto* table = static_cast<const std::uint8_t*>(r.result_pointer);
  EXPECT_EQ(table[0] | table[1] << 8, 8);
  EXPECT_EQ(table[2], 0xF8);
  EXPECT_EQ(table[3], 0x09);

  set_bios_model(0xFE, false, 0, 0);
  Registers none;
  none.ax = 0xC000;
  int15(none);
  EXPECT_TRUE(none.carry);
  EXPECT_EQ(none.result_pointer, nullptr);

  reset_io();
  EXPECT_EQ(bios_model_byte(), 0xFC);
}

}  // namespace
