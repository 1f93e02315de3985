// Idling: an idle cut short by an interrupt lets the program look before the PC sleeps, but a
// device that interrupts at every service point cannot keep the PC from sleeping (on the
// simulated clock: from moving on).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "pc/clock.h"
#include "pc/fossil.h"
#include "pc/io.h"
#include "pc/keyboard.h"
#include "pc/lines.h"
#include "pc/runtime.h"
#include "pc/uart16550.h"
#include "support/wait.h"

namespace {

using namespace pc;

int handled = 0;
void count_and_end() {
  ++handled;
  outb(0x20, 0x20);
}

// Raises IRQ 4 anew at every service point, as a device that never stops asking would.
class Chatterbox : public ServiceClient {
 public:
  void service() override {
    set_irq_line(4, false);
    set_irq_line(4, true);
  }
};

class Idle : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_io();
    clock::use_simulated_clock(true);
    handled = 0;
    set_vector(irq_vector(4), count_and_end);
    outb(0x21, inb(0x21) & ~(1 << 4));
    sti();
  }
  void TearDown() override {
    remove_service_client(&chatterbox_);
    reset_io();
    clock::use_simulated_clock(false);
  }
  Chatterbox chatterbox_;
};

TEST_F(Idle, AnInterruptingDeviceCannotHoldTheClockStill) {
  add_service_client(&chatterbox_);
  const std::uint32_t start = clock::ticks();
  for (int i = 0; i < 30; ++i) idle();
  EXPECT_GT(handled, 0);
  EXPECT_GE(clock::ticks() - start, 10u) << "at most two idles in a row return without waiting";
}

TEST_F(Idle, WithNothingHappeningEveryIdleWaitsForTheNextTick) {
  const std::uint32_t start = clock::ticks();
  for (int i = 0; i < 5; ++i) idle();
  EXPECT_EQ(clock::ticks() - start, 5u);
}

// On the host clock: input that reaches a buffer the program reads has left its descriptor, so
// an idle that sleeps after taking it in (at its own service point before the wait, or at one
// of the program's own since it last looked) sleeps with it unread until its deadline.

// Hands a key to the BIOS buffer at the next service point, as the terminal does with a key
// it reads from the sysop's tty.
class KeyAtNextService : public ServiceClient {
 public:
  void service() override {
    if (armed) keyboard::push_key(0x011B);  // Esc
    armed = false;
  }
  bool armed = false;
};

// What a source needs while it is open.
struct Rig {
  std::shared_ptr<MemoryLineState> far = std::make_shared<MemoryLineState>();
  std::unique_ptr<Line> line;
  std::unique_ptr<Uart16550> uart;
  KeyAtNextService key;
};

Registers fossil_call(std::uint16_t ax) {
  Registers r;
  r.ax = ax;
  r.dx = 0;  // port 0: COM1
  int14(r);
  return r;
}

// Where the input comes from, and how the program sees and takes what is unread.
struct Source {
  const char* name;
  void (*open)(Rig&);
  void (*send)(Rig&);  // input the next service point takes in
  bool (*unread)();
  void (*take)();
};

const Source sources[] = {
    {"a key from the terminal", [](Rig& r) { add_service_client(&r.key); },
     [](Rig& r) { r.key.armed = true; }, [] { return keyboard::free_slots() < 16; },
     [] { keyboard::flush(); }},
    {"bytes on a FOSSIL port",
     [](Rig& r) {
       r.line = make_memory_line(r.far);
       set_com_line(1, r.line.get());
       fossil_call(0x0400);  // initialise
     },
     [](Rig& r) { r.far->from_far.push_back('x'); },
     [] { return (fossil_call(0x0300).ax & 0x0100) != 0; },  // status: data ready
     [] { fossil_call(0x0200); }},                           // receive a character
    {"bytes at a polled UART",
     [](Rig& r) {
       r.uart = make_uart(UartType::u16550A, 0x3F8, 4, make_memory_line(r.far));
       outb(0x3F9, 0x00);  // no interrupts: the program polls LSR
     },
     [](Rig& r) { r.far->from_far.push_back('x'); }, [] { return (inb(0x3FD) & 0x01) != 0; },
     [] { inb(0x3F8); }},
};

class IdleOnTheHostClock : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_io();
    keyboard::reset();
    fossil::reset();
  }
  void TearDown() override {
    fossil::reset();
    set_com_line(1, nullptr);
    reset_io();
    keyboard::reset();
  }
  // How long an idle lasts whose program would wait ten seconds.
  static std::chrono::milliseconds idle_with_far_deadline(std::int64_t deadline_ms = 10000) {
    const auto start = std::chrono::steady_clock::now();
    wake_by_ms(clock::monotonic_ms() + deadline_ms);
    idle();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  }
};

TEST_F(IdleOnTheHostClock, InputTakenInBeforeTheWaitEndsTheIdleAtOnce) {
  // Well under any sleep the idle could choose, well over a sanitized service point.
  constexpr std::chrono::milliseconds at_once{1500};
  for (const Source& source : sources) {
    SCOPED_TRACE(source.name);
    Rig rig;
    source.open(rig);
    ASSERT_FALSE(source.unread());

    // At the idle's own service point, after the program looked and found nothing.
    source.send(rig);
    EXPECT_LT(idle_with_far_deadline(), at_once);
    EXPECT_TRUE(source.unread());
    source.take();

    // At one of the program's own service points after it looked.
    source.send(rig);
    service();
    EXPECT_LT(idle_with_far_deadline(), at_once);
    EXPECT_TRUE(source.unread());
    source.take();

    // Seen once, the input wakes nobody again: the next idle sleeps until its deadline.
    EXPECT_GE(idle_with_far_deadline(300), std::chrono::milliseconds(250));

    remove_service_client(&rig.key);
    fossil::reset();
    set_com_line(1, nullptr);
  }
}

// A stop request from the host that arrives after the last service point looked, while the idle
// gathers what to wait for, ends the wait at once: the door halts through its exit procedure
// at once, not at the program's deadline (ten seconds here) nor at the idle's longest sleep.
class StopRequestJustBeforeTheWait : public ServiceClient {
 public:
  void service() override {}
  void poll_fds(std::vector<struct pollfd>&) override { ::kill(::getpid(), SIGTERM); }
};

TEST_F(IdleOnTheHostClock, AStopRequestJustBeforeTheWaitEndsItAtOnce) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char name[] = "idle";
    char* argv[] = {name, nullptr};
    runtime::init(1, argv);
    static StopRequestJustBeforeTheWait stop;
    add_service_client(&stop);
    wake_by_ms(clock::monotonic_ms() + 10000);
    idle();
    ::_exit(3);  // the idle came back without the halt
  }
  const int code = timed::wait_exit(child, timed::process_end_budget);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  if (code < 0) ::kill(child, SIGKILL);
  ASSERT_GE(code, 0) << "the door never ended";
  EXPECT_EQ(code, 255);
  // Well under the idle's longest sleep (5 s), well over a sanitized exit.
  EXPECT_LT(took, std::chrono::milliseconds(1500));
}

}  // namespace
