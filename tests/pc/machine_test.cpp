// The machine put together from the environment, and back to power-on.
#include "pc/machine.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "pc/clock.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/fossil.h"
#include "pc/io.h"
#include "pc/keyboard.h"
#include "pc/runtime.h"
#include "pc/terminal.h"

namespace {

using namespace pc;

constexpr std::uint16_t com1 = 0x3F8, com2 = 0x2F8;
constexpr std::uint16_t scratch = 7, thr = 0, lsr = 5;

// The presence test a UART driver makes: the scratch register keeps what is written to it.
bool uart_at(std::uint16_t base) {
  outb(base + scratch, 0x5A);
  return inb(base + scratch) == 0x5A;
}

void exit_procedure() {}

class Machine : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"DROVAN_COM1", "DROVAN_COM2", "DROVAN_COM3", "DROVAN_VIDEO",
                          "DROVAN_DRIVE_Q", "DROVAN_CONSOLE"})
      unsetenv(v);
    machine::reset();
  }
  void TearDown() override {
    for (const char* v :
         {"DROVAN_COM2", "DROVAN_COM3", "DROVAN_VIDEO", "DROVAN_DRIVE_Q", "DROVAN_CONSOLE"})
      unsetenv(v);
    machine::reset();
    terminal::configure("none");
  }
};

TEST_F(Machine, AttachedLineGetsAUartAtThePortsAddress) {
  auto state = std::make_shared<MemoryLineState>();
  EXPECT_FALSE(uart_at(com1));
  machine::attach_line(1, make_memory_line(state));
  ASSERT_TRUE(uart_at(com1));
  EXPECT_EQ(com_line(1) != nullptr, true) << "the FOSSIL reaches the same line";
  outb(com1 + 3, 0x03);  // 8 data bits, DLAB off
  outb(com1 + thr, 'A');
  for (int i = 0; i < 10 && state->to_far.empty(); ++i) service();
  ASSERT_EQ(state->to_far.size(), 1u);
  EXPECT_EQ(state->to_far.front(), 'A');
  EXPECT_FALSE(uart_at(com2));

  machine::detach_line(1);
  EXPECT_FALSE(uart_at(com1));
  EXPECT_EQ(inb(com1 + lsr), 0xFF);
  EXPECT_EQ(com_line(1), nullptr);
}

TEST_F(Machine, UartTypeIsChosenByName) {
  // The 8250 has no scratch register; the 16450 and later have one.
  struct Case {
    const char* type;
    bool scratch_register;
  };
  for (const Case& c :
       {Case{"8250", false}, Case{"16450", true}, Case{"16550A", true}, Case{"nonsense", true}}) {
    machine::attach_line(2, make_memory_line(std::make_shared<MemoryLineState>()), c.type);
    EXPECT_EQ(uart_at(com2), c.scratch_register) << c.type;
  }
}

TEST_F(Machine, InitReadsTheEnvironment) {
  setenv("DROVAN_VIDEO", "mono", 1);
  setenv("DROVAN_DRIVE_Q", "/tmp/drovan-q-drive", 1);
  setenv("DROVAN_CONSOLE", "none", 1);
  setenv("DROVAN_COM2", "pty,uart=16450", 1);
  machine::init();
  EXPECT_EQ(console::video_mode(), 7);
  std::uint16_t cx = 0xFFFF;
  EXPECT_FALSE(console::ega_information(cx)) << "a monochrome adapter";
  EXPECT_EQ(dos::host_path("Q:\\NODE1\\TDLDOOR.DA1").rfind("/tmp/drovan-q-drive/", 0), 0u);
  EXPECT_EQ(terminal::mode(), terminal::Mode::headless);
  EXPECT_TRUE(uart_at(com2));
  EXPECT_FALSE(uart_at(com1));
}

// A loopback listener the test holds, so it sees when the machine connects.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd_); }
  std::string line() const { return "tcp:127.0.0.1:" + std::to_string(port_); }
  // Whether a connection has come (a connect to loopback is queued before it returns).
  bool connected() {
    int c = ::accept(fd_, nullptr, nullptr);
    if (c < 0) return false;
    ::close(c);
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The machine opens a configured line only when the program first uses its port: a register
// access for the UART, the initialisation for the FOSSIL.
TEST_F(Machine, ConfiguredLineIsOpenedWhenThePortIsFirstUsed) {
  Listener uart_side, fossil_side;
  setenv("DROVAN_CONSOLE", "none", 1);
  setenv("DROVAN_COM1", uart_side.line().c_str(), 1);
  setenv("DROVAN_COM2", fossil_side.line().c_str(), 1);
  machine::init();
  unsetenv("DROVAN_COM1");
  EXPECT_FALSE(uart_side.connected());
  EXPECT_FALSE(fossil_side.connected());

  EXPECT_TRUE(uart_at(com1));
  EXPECT_TRUE(uart_side.connected());
  Registers init;
  init.ax = 0x0400;
  init.dx = 1;  // COM2
  int14(init);
  EXPECT_EQ(init.ax, 0x1954);
  EXPECT_TRUE(fossil_side.connected());
  EXPECT_TRUE(uart_at(com2)) << "the UART model is on the same line";
  EXPECT_FALSE(uart_side.connected() || fossil_side.connected()) << "each line opened once";
}

// A line that cannot be set up is said on standard error when the port is first used, once,
// and the port stays empty: no UART answers, and the FOSSIL has no driver for it.
void use_port_three() {
  std::fputs("[init returned]", stderr);
  for (int i = 0; i < 2; ++i) std::fputs(uart_at(0x3E8) ? "[uart]" : "[no uart]", stderr);
  Registers init;
  init.ax = 0x0400;
  init.dx = 2;
  int14(init);
  std::fputs(init.ax == 0x1954 ? "[fossil]" : "[no fossil]", stderr);
  std::fflush(stderr);
  std::_Exit(0);
}

TEST_F(Machine, LineThatCannotBeSetUpLeavesThePortEmpty) {
  struct Case {
    const char* setting;
    const char* message;
  };
  for (const Case& c : {Case{"serial:/nonexistent/ttyS9", "DROVAN_COM3: [^[]*"},
                        Case{"tcp-listen:1,bogus", "DROVAN_COM3: unknown line flag 'bogus'[^[]*"},
                        Case{"carrier-pigeon", "DROVAN_COM3: unknown line 'carrier-pigeon'[^[]*"},
                        Case{"fd:987", "DROVAN_COM3: descriptor 987 is not open[^[]*"}}) {
    EXPECT_EXIT(
        {
          setenv("DROVAN_CONSOLE", "none", 1);
          setenv("DROVAN_COM3", c.setting, 1);
          machine::init();
          use_port_three();
        },
        ::testing::ExitedWithCode(0),
        std::string("^\\[init returned\\]") + c.message +
            "\\[no uart\\]\\[no uart\\]\\[no fossil\\]$")
        << c.setting;
  }
}

TEST_F(Machine, ResetPutsEverythingBackToPowerOn) {
  machine::attach_line(1, make_memory_line(std::make_shared<MemoryLineState>()));
  set_vector(0x0C, exit_procedure);
  outb(0x21, 0x00);
  keyboard::push_key('x');
  console::set_mode(3, true);
  console::set_text_attr(0x4F);
  clock::use_simulated_clock(true);
  runtime::set_exit_procedure(exit_procedure);
  runtime::set_exit_code(3);
  cli();

  machine::reset();
  EXPECT_FALSE(uart_at(com1));
  EXPECT_EQ(get_vector(0x0C), nullptr);
  EXPECT_EQ(inb(0x21), 0xB8);
  EXPECT_TRUE(interrupts_enabled());
  EXPECT_FALSE(keyboard::key_available());
  EXPECT_EQ(console::rows(), 25);
  EXPECT_EQ(console::text_attr(), 0x07);
  EXPECT_FALSE(clock::simulated());
  EXPECT_EQ(runtime::exit_procedure(), nullptr);
  EXPECT_EQ(runtime::exit_code(), 0);
}

}  // namespace
