// The line backends with real host ends: a pty the test holds, the pty backend, tcp-listen on
// the loopback interface, and the telnet filter. The UART model is driven through its
// registers as a driver would.
#include "pc/lines.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pc/clock.h"
#include "pc/io.h"
#include "pc/line_backends.h"
#include "pc/line_pacing.h"
#include "pc/telnet_filter.h"
#include "pc/uart16550.h"
#include "support/wait.h"

namespace {

using namespace pc;
using namespace pc::uart_bits;

constexpr std::uint16_t com2_base = 0x2F8;

std::string all_bytes(int rounds) {
  std::string s;
  for (int r = 0; r < rounds; ++r) {
    for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  }
  return s;
}

// Reads what is there on a non-blocking descriptor; false at end of file or hang-up.
bool drain_fd(int fd, std::string& into) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, std::size_t(n));
      continue;
    }
    if (n == 0) return false;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  }
}

void make_raw(int fd) {
  termios t;
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  cfmakeraw(&t);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
}

class LineTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_io(); }
  void TearDown() override {
    uart.reset();
    reset_io();
  }
  void put_uart(std::unique_ptr<Line> line) {
    ASSERT_TRUE(line);
    uart = make_uart(UartType::u16550A, com2_base, 3, std::move(line));
    outb(com2_base + reg_iir_fcr, 0x07);
    outb(com2_base + reg_mcr, mcr_dtr | mcr_rts | mcr_out2);
  }
  // Sends through THR as a polling driver does (waiting for THR empty), servicing the
  // far end between bytes; returns what the far end read.
  void send_through_uart(const std::string& data, int far_fd, std::string& far_got) {
    std::size_t next = 0;
    const auto deadline = timed::Clock::now() + timed::screen_budget;
    for (unsigned turn = 0;
         (next < data.size() || far_got.size() < data.size()) && timed::Clock::now() < deadline;
         ++turn) {
      if (next < data.size() && (inb(com2_base + reg_lsr) & lsr_thr_empty)) {
        outb(com2_base + reg_rbr_thr, static_cast<std::uint8_t>(data[next++]));
      }
      if (turn % 64 == 0 || next == data.size()) {
        drain_fd(far_fd, far_got);
        if (next == data.size()) {
          service();
          pollfd p{far_fd, POLLIN, 0};
          poll(&p, 1, 1);
        }
      }
    }
  }
  std::string receive_from_uart(std::size_t count) {
    std::string got;
    const auto deadline = timed::Clock::now() + timed::screen_budget;
    for (unsigned turn = 0; got.size() < count && timed::Clock::now() < deadline; ++turn) {
      if (inb(com2_base + reg_lsr) & lsr_data_ready) {
        got += static_cast<char>(inb(com2_base + reg_rbr_thr));
      } else if (turn % 16 == 0) {
        idle_briefly();
      }
    }
    return got;
  }
  // Waits a little for host events (a few milliseconds at most; never an assertion on time).
  void idle_briefly() {
    std::vector<pollfd> fds;
    uart->poll_fds(fds);
    poll(fds.data(), fds.size(), 2);
    service();
  }
  bool wait_for(const std::function<bool()>& done) {
    return timed::run_until(timed::screen_budget, done, [&] {
      idle_briefly();
      usleep(500);  // a hung-up descriptor polls ready at once
    });
  }
  bool dcd() {
    service();
    return inb(com2_base + reg_msr) & msr_dcd;
  }

  std::unique_ptr<Uart16550> uart;
};

// The test holds the master; the line is the slave handed over as fd:N, as a BBS would.
TEST_F(LineTest, AHandedOverTtyCarriesBytesAndHangsUp) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  fcntl(master, F_SETFL, O_NONBLOCK);
  make_raw(master);
  std::string error;
  put_uart(open_line("fd:" + std::to_string(slave), error));
  ASSERT_EQ(error, "");
  EXPECT_TRUE(dcd());

  std::string sent = all_bytes(8), got;
  send_through_uart(sent, master, got);
  EXPECT_EQ(got, sent) << "every byte value passes unchanged";

  std::string from_far = all_bytes(4), received;
  for (std::size_t off = 0; off < from_far.size(); off += 256) {
    ASSERT_EQ(write(master, from_far.data() + off, 256), 256);
    received += receive_from_uart(256);
  }
  EXPECT_EQ(received, from_far);

  // DTR low hangs up: the slave closes and the master sees the hang-up.
  outb(com2_base + reg_mcr, mcr_rts | mcr_out2);
  pollfd p{master, POLLIN, 0};
  poll(&p, 1, 1000);
  std::string rest;
  EXPECT_TRUE((p.revents & POLLHUP) || !drain_fd(master, rest));
  EXPECT_FALSE(dcd());
  close(master);
}

TEST_F(LineTest, FarEndClosingDropsCarrier) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  grantpt(master);
  unlockpt(master);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  std::string error;
  put_uart(open_line("fd:" + std::to_string(slave), error));
  EXPECT_TRUE(dcd());
  outb(com2_base + reg_ier, ier_modem_status);
  close(master);
  // The fall shows as a modem-status cause with the delta, so an interrupt-driven driver
  // learns of it.
  EXPECT_TRUE(wait_for([&] { return (inb(com2_base + reg_iir_fcr) & 0x0F) == iir_modem_status; }));
  EXPECT_EQ(inb(com2_base + reg_msr) & (msr_dcd | msr_delta_dcd), msr_delta_dcd);
}

// A descriptor handed over that is neither a socket nor a tty is a plain stream: a FIFO open
// for reading and writing carries the line's output back to its input. Without an RTS wire
// the line itself holds the caller's input while RTS is low, and DTR low ends the connection.
TEST_F(LineTest, AHandedOverFifoIsAStreamThatHoldsInputWhileRtsIsLow) {
  char dir[] = "/tmp/drovan-fifo-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/line";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  std::string error;
  EXPECT_EQ(open_line("fd:" + std::to_string(fd) + ",telnet", error), nullptr);
  EXPECT_NE(error.find("needs a socket"), std::string::npos) << error;
  error.clear();
  put_uart(open_line("fd:" + std::to_string(fd), error));
  ASSERT_EQ(error, "");
  EXPECT_TRUE(dcd());

  for (char c : std::string("ping")) {
    ASSERT_TRUE(wait_for([&] { return (inb(com2_base + reg_lsr) & lsr_thr_empty) != 0; }));
    outb(com2_base + reg_rbr_thr, static_cast<std::uint8_t>(c));
  }
  EXPECT_EQ(receive_from_uart(4), "ping") << "the round trip through the FIFO";

  outb(com2_base + reg_mcr, mcr_dtr | mcr_out2);  // RTS low after having been high
  ASSERT_EQ(write(fd, "held", 4), 4);
  const auto window_end = timed::Clock::now() + std::chrono::milliseconds(50);
  while (timed::Clock::now() < window_end) idle_briefly();
  EXPECT_FALSE(inb(com2_base + reg_lsr) & lsr_data_ready) << "the bytes wait in the kernel";
  outb(com2_base + reg_mcr, mcr_dtr | mcr_rts | mcr_out2);
  EXPECT_EQ(receive_from_uart(4), "held");

  outb(com2_base + reg_mcr, mcr_rts | mcr_out2);
  EXPECT_FALSE(dcd()) << "DTR low ends the connection";
  uart.reset();
  unlink(path.c_str());
  rmdir(dir);
}

// The pty backend: the test opens the slave as a caller's terminal program would.
TEST_F(LineTest, PtyBackendFollowsTheSlave) {
  std::string name, error;
  auto line = open_pty_master(name, error);
  ASSERT_TRUE(line) << error;
  put_uart(std::move(line));
  EXPECT_FALSE(dcd()) << "nobody on the slave yet";
  int slave = open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(slave, 0);
  EXPECT_TRUE(wait_for([&] { return dcd(); }));
  std::string sent = "ATZ\r\n" + all_bytes(2), got;
  send_through_uart(sent, slave, got);
  EXPECT_EQ(got, sent) << "the slave is raw";
  ASSERT_EQ(write(slave, "hello\xff\x00", 7), 7);
  EXPECT_EQ(receive_from_uart(7), std::string("hello\xff\x00", 7));
  close(slave);
  EXPECT_TRUE(wait_for([&] { return !dcd(); }));
  slave = open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(slave, 0);
  EXPECT_TRUE(wait_for([&] { return dcd(); })) << "a caller may come back";
  // DTR low closes the master: the slave sees the hang-up.
  outb(com2_base + reg_mcr, mcr_out2);
  pollfd p{slave, POLLIN, 0};
  poll(&p, 1, 1000);
  EXPECT_TRUE(p.revents & (POLLHUP | POLLERR));
  close(slave);
}

// A pty slave is a tty, so the serial backend can be tried on one: the divisor and LCR become
// termios speed and framing, in-band error marking leaves a data 0xFF intact, and closing
// gives the port its own settings back.
TEST_F(LineTest, SerialBackendProgramsTermiosAndRestoresIt) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  grantpt(master);
  unlockpt(master);
  make_raw(master);
  int keep = open(ptsname(master), O_RDWR | O_NOCTTY);  // holds the slave's settings open
  ASSERT_GE(keep, 0);
  termios before;
  ASSERT_EQ(tcgetattr(keep, &before), 0);
  std::string error;
  put_uart(open_line(std::string("serial:") + ptsname(master), error));
  ASSERT_EQ(error, "");
  struct Case {
    std::uint16_t divisor;
    std::uint8_t lcr;
    speed_t speed;
    tcflag_t cflag;  // size, stop, parity bits expected
  } cases[] = {
      {48, 0x1A, B2400, CS7 | PARENB},
      {1, 0x03, B115200, CS8},
      {12, 0x0F, B9600, CS8 | CSTOPB | PARENB | PARODD},
      {2, 0x2B, B57600, CS8 | PARENB | PARODD | CMSPAR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.divisor);
    outb(com2_base + reg_lcr, 0x80);
    outb(com2_base + reg_rbr_thr, c.divisor & 0xFF);
    outb(com2_base + reg_ier, c.divisor >> 8);
    outb(com2_base + reg_lcr, c.lcr);
    termios t;
    ASSERT_EQ(tcgetattr(keep, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    // A pty keeps CS8 and no PARENB whatever it is told; the other framing bits it keeps.
    EXPECT_EQ(t.c_cflag & (CSTOPB | PARODD | CMSPAR), c.cflag & (CSTOPB | PARODD | CMSPAR));
    EXPECT_TRUE(t.c_iflag & PARMRK);
  }
  outb(com2_base + reg_lcr, 0x03);
  ASSERT_EQ(write(master,
                  "\xff"
                  "a\xff",
                  3),
            3);
  EXPECT_EQ(receive_from_uart(3),
            "\xff"
            "a\xff");
  uart.reset();
  termios after;
  ASSERT_EQ(tcgetattr(keep, &after), 0);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  close(keep);
  close(master);
}

int connect_to(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, O_NONBLOCK);
  return fd;
}

TEST_F(LineTest, TcpListenTakesACallerAndHangsUpOnDtr) {
  for (bool telnet : {false, true}) {
    SCOPED_TRACE(telnet ? "telnet" : "raw");
    std::string error;
    auto line = open_tcp_listen_line_nowait("127.0.0.1:0", LineFlags{telnet, false}, error);
    ASSERT_TRUE(line) << error;
    std::uint16_t port = line_listen_port(*line);
    ASSERT_NE(port, 0);
    uart.reset();
    put_uart(std::move(line));
    EXPECT_FALSE(dcd());
    int client = connect_to(port);
    ASSERT_GE(client, 0);
    EXPECT_TRUE(wait_for([&] { return dcd(); }));

    std::string sent = all_bytes(4), got;
    send_through_uart(sent, client, got);
    std::string expect = sent;
    if (telnet) {
      // The offer first, then data with IAC doubled.
      const std::string offer(
          "\xff\xfb\x00\xff\xfd\x00\xff\xfb\x03\xff\xfd\x03\xff\xfb\x01\xff\xfd\x1f", 18);
      expect.clear();
      for (char c : sent) {
        expect += c;
        if (c == '\xff') expect += c;
      }
      timed::run_until(
          timed::screen_budget, [&] { return got.size() >= offer.size() + expect.size(); },
          [&] {
            idle_briefly();
            drain_fd(client, got);
          });
      ASSERT_GE(got.size(), offer.size());
      EXPECT_EQ(got.substr(0, offer.size()), offer);
      got = got.substr(offer.size());
    }
    EXPECT_EQ(got, expect);

    // The caller's bytes; with telnet a negotiation in the middle is taken out and a doubled
    // IAC is one data byte.
    std::string wire = telnet ? std::string(
                                    "ab\xff\xfd\x18\xff\xff"
                                    "c\xff\xfa\x18\x01\xff\xf0"
                                    "d",
                                    15)
                              : std::string("ab\xff\xfd\x18z", 6);
    std::string data = telnet ? std::string(
                                    "ab\xff"
                                    "cd")
                              : wire;
    ASSERT_EQ(write(client, wire.data(), wire.size()), ssize_t(wire.size()));
    EXPECT_EQ(receive_from_uart(data.size()), data);
    if (telnet) {
      std::string reply;
      timed::run_until(
          timed::screen_budget, [&] { return reply.size() >= 3; },
          [&] {
            idle_briefly();
            drain_fd(client, reply);
          });
      EXPECT_EQ(reply, "\xff\xfc\x18") << "DO TTYPE refused";
    }

    outb(com2_base + reg_mcr, mcr_rts | mcr_out2);
    std::string rest;
    bool open = true;
    timed::run_until(
        timed::screen_budget, [&] { return !open; },
        [&] {
          pollfd p{client, POLLIN, 0};
          poll(&p, 1, 100);
          open = drain_fd(client, rest);
        });
    EXPECT_FALSE(open) << "the caller sees the connection close";
    EXPECT_FALSE(dcd());
    close(client);
  }
}

TEST_F(LineTest, CallerLeavingShowsAsNoCarrier) {
  std::string error;
  auto line = open_tcp_listen_line_nowait("127.0.0.1:0", LineFlags{}, error);
  ASSERT_TRUE(line) << error;
  std::uint16_t port = line_listen_port(*line);
  put_uart(std::move(line));
  int client = connect_to(port);
  ASSERT_GE(client, 0);
  ASSERT_TRUE(wait_for([&] { return dcd(); }));
  close(client);
  EXPECT_TRUE(wait_for([&] { return !dcd(); }));
  // Writing to a line without carrier neither blocks nor fails.
  for (int i = 0; i < 100; ++i) {
    for (int g = 0; g < 100 && !(inb(com2_base + reg_lsr) & lsr_thr_empty); ++g) {
    }
    outb(com2_base + reg_rbr_thr, 'x');
  }
  EXPECT_TRUE(inb(com2_base + reg_lsr) & lsr_thr_empty);
}

// Configured as DROVAN_COMn, tcp-listen holds the start until the caller is there.
TEST_F(LineTest, TcpListenSettingWaitsForTheCaller) {
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len);
  std::uint16_t port = ntohs(a.sin_port);
  close(probe);
  int client = -1;
  std::thread caller([&] {
    timed::wait_until(
        timed::screen_budget,
        [&] {
          client = connect_to(port);
          return client >= 0;
        },
        std::chrono::milliseconds(1));
  });
  std::string error;
  auto line = open_line("tcp-listen:127.0.0.1:" + std::to_string(port), error);
  caller.join();
  ASSERT_TRUE(line) << error;
  ASSERT_GE(client, 0);
  EXPECT_TRUE(line->modem_lines().dcd);
  close(client);
}

// pace holds a socket line to the programmed rate: at 50 bit/s (5 bytes a second) twenty
// bytes cannot all have gone right after they were written; unpaced they go at once.
TEST_F(LineTest, PaceHoldsASocketToTheBitRate) {
  for (bool pace : {true, false}) {
    SCOPED_TRACE(pace ? "paced" : "unpaced");
    std::string error;
    auto line = open_tcp_listen_line_nowait("127.0.0.1:0", LineFlags{false, pace}, error);
    ASSERT_TRUE(line) << error;
    std::uint16_t port = line_listen_port(*line);
    uart.reset();
    put_uart(std::move(line));
    int client = connect_to(port);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(wait_for([&] { return dcd(); }));
    outb(com2_base + reg_lcr, 0x83);
    outb(com2_base + reg_rbr_thr, 2304 & 0xFF);  // divisor 2304: 50 bit/s
    outb(com2_base + reg_ier, 2304 >> 8);
    outb(com2_base + reg_lcr, 0x03);
    // Unpaced, all twenty go into THR; paced, a tenth of a second of trying leaves the
    // line still holding most of them back.
    int written = 0;
    timed::run_until(
        pace ? timed::Clock::duration(std::chrono::milliseconds(100)) : timed::screen_budget,
        [&] { return written == 20; },
        [&] {
          if (inb(com2_base + reg_lsr) & lsr_thr_empty) {
            outb(com2_base + reg_rbr_thr, 'p');
            ++written;
          }
        });
    std::string got;
    timed::run_until(
        timed::screen_budget, [&] { return pace ? !got.empty() : got.size() == 20; },
        [&] {
          idle_briefly();
          drain_fd(client, got);
        });
    if (pace) {
      EXPECT_LT(written + 0u, 20u) << "THR stays full while the line is held back";
      EXPECT_LT(got.size(), 20u);
      EXPECT_GE(got.size(), 1u);
    } else {
      EXPECT_EQ(written, 20);
      EXPECT_EQ(got, std::string(20, 'p'));
    }
    close(client);
  }
}

// tcp:HOST:PORT connects out; the far end closing is a lost carrier.
TEST_F(LineTest, TcpConnectsOut) {
  int server = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(server, 1), 0);
  socklen_t len = sizeof a;
  getsockname(server, reinterpret_cast<sockaddr*>(&a), &len);
  std::string error;
  put_uart(open_line("tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port)), error));
  ASSERT_EQ(error, "");
  int peer = accept(server, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  fcntl(peer, F_SETFL, O_NONBLOCK);
  EXPECT_TRUE(dcd());
  std::string sent = all_bytes(2), got;
  send_through_uart(sent, peer, got);
  EXPECT_EQ(got, sent);
  ASSERT_EQ(write(peer, "BBS", 3), 3);
  EXPECT_EQ(receive_from_uart(3), "BBS");
  close(peer);
  EXPECT_TRUE(wait_for([&] { return !dcd(); }));
  close(server);
}

// stdio: the caller on standard input and output, high until end of input. Run in a child
// whose descriptors 0 and 1 are pipes the test holds.
TEST(StdioLineTest, CarriesBytesAndEndsAtEndOfInput) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    reset_io();
    std::string error;
    auto uart = make_uart(UartType::u16450, com2_base, 3, open_line("stdio", error));
    pc::outb(com2_base + reg_mcr, mcr_dtr | mcr_rts);
    std::string got;
    timed::run_until(
        timed::screen_budget, [&] { return got.size() >= 5; },
        [&] {
          if (inb(com2_base + reg_lsr) & lsr_data_ready)
            got += static_cast<char>(inb(com2_base + reg_rbr_thr));
          else
            usleep(1000);
        });
    for (char c : got) {
      while (!(inb(com2_base + reg_lsr) & lsr_thr_empty)) {
      }
      outb(com2_base + reg_rbr_thr, static_cast<std::uint8_t>(c));
    }
    const bool dropped = timed::wait_until(
        timed::screen_budget, [] { return !(inb(com2_base + reg_msr) & msr_dcd); },
        std::chrono::milliseconds(1));
    uart.reset();
    _exit(got != "hello" ? 3 : dropped ? 0 : 4);
  }
  close(in[0]);
  close(out[1]);
  ASSERT_EQ(write(in[1], "hello", 5), 5);
  std::string echoed;
  char buf[64];
  while (echoed.size() < 5) {
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    echoed.append(buf, std::size_t(n));
  }
  EXPECT_EQ(echoed, "hello");
  close(in[1]);  // end of input: the child sees the carrier drop and exits 0
  close(out[0]);
  const int code = timed::wait_exit(pid, timed::process_end_budget);
  if (code < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  EXPECT_EQ(code, 0);
}

TEST(LinePacerTest, HoldsToTenBitsAByte) {
  struct Case {
    std::uint32_t bps;
    std::size_t burst;
  } cases[] = {{2400, 4}, {300, 1}, {115200, 230}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bps);
    LinePacer p;
    p.set_rate(c.bps);
    EXPECT_EQ(p.allowance(), c.burst) << "a short burst may go at once";
    p.consume(c.burst);
    EXPECT_EQ(p.allowance(), 0u) << "a dry bucket waits for a quantum";
    // The next bytes are due within half the burst's time (one byte time where the burst is a
    // byte or so): never later, and never a wake-up per byte.
    const std::size_t quantum = std::max<std::size_t>(1, c.burst / 2);
    const std::int64_t byte_us = 10'000'000 / c.bps;
    std::int64_t wait = p.wait_us();
    EXPECT_GT(wait, 0);
    EXPECT_LE(wait, std::int64_t(quantum + 1) * byte_us + 1);
    if (c.burst >= 8) {
      EXPECT_GE(wait, std::int64_t(quantum - 1) * byte_us);
    }
  }
  LinePacer unpaced;
  EXPECT_EQ(unpaced.allowance(), SIZE_MAX);
  EXPECT_EQ(unpaced.wait_us(), 0);
}

// A socketpair line whose far end the test reads without blocking.
struct SocketPairLine {
  std::unique_ptr<Line> line;
  int far = -1;
  explicit SocketPairLine(const std::string& flags) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return;
    far = pair[1];
    fcntl(far, F_SETFL, O_NONBLOCK);
    std::string error;
    line = open_line("fd:" + std::to_string(pair[0]) + flags, error);
  }
  ~SocketPairLine() {
    line.reset();
    if (far >= 0) close(far);
  }
};

// A sender faster than a paced line, offering FIFO-loads as a UART does: the burst the pacing
// lets through reaches the far end as the pacing cuts it, with no later service point and no
// poll for room, and the deadline the line gives for the next one is never before the bucket
// has opened again (a wake-up that finds it still shut costs a second one).
TEST(PacedLineTest, EachBurstLeavesAtOnceAndTheNextIsDueNoEarlierThanItMayGo) {
  reset_io();
  SocketPairLine s(",pace");
  ASSERT_TRUE(s.line);
  s.line->set_format(115200, 0x03);  // 11520 bytes a second: 230 at once, 115 a reopening
  const std::string load(16, 'z');
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(load.data());
  std::string got;
  std::size_t taken = 0;
  for (int burst = 0; burst < 5; ++burst) {
    SCOPED_TRACE(burst);
    // Loads until the pacing refuses part of one (a line that never refuses fails below).
    for (std::size_t n = 16; n == 16 && taken < 64 * 1024;) {
      n = s.line->send(bytes, 16);
      taken += n;
    }
    ASSERT_LT(taken, 64 * 1024u) << "the line never held the sender back";
    drain_fd(s.far, got);
    EXPECT_EQ(got.size(), taken) << "accepted bytes waited for a later service point";
    std::vector<pollfd> fds;
    s.line->poll_fds(fds);
    for (const pollfd& p : fds)
      EXPECT_FALSE(p.events & POLLOUT) << "a sleep that would end at once";
    const std::int64_t due = s.line->next_deadline_ms();
    ASSERT_GE(due, 0) << "held bytes make a deadline";
    ASSERT_LE(due, clock::monotonic_ms() + 20) << "the next burst is due within the burst time";
    ASSERT_TRUE(timed::wait_until(
        timed::Clock::now() + std::chrono::milliseconds(100),
        [&] { return clock::monotonic_ms() >= due; }, std::chrono::milliseconds(1)));
    EXPECT_EQ(s.line->send(bytes, 16), 16u) << "the bucket was still shut at the deadline";
    taken += 16;
  }
  reset_io();
}

// Output queued below the size that goes to the kernel at once is written when the program is
// about to sleep: asked for as POLLOUT instead, the sleep would end at once for a wake-up that
// only writes.
TEST(FdLineTest, OutputWaitingBeforeASleepIsWrittenNotPolledFor) {
  reset_io();
  SocketPairLine s("");
  ASSERT_TRUE(s.line);
  const std::string text = "login: ";
  EXPECT_EQ(s.line->send(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
            text.size());
  std::vector<pollfd> fds;
  s.line->poll_fds(fds);
  for (const pollfd& p : fds) EXPECT_FALSE(p.events & POLLOUT);
  std::string got;
  drain_fd(s.far, got);
  EXPECT_EQ(got, text);
  reset_io();
}

TEST(TelnetFilterTest, DecodesAcrossSplitsAndAnswersOnce) {
  struct Case {
    const char* what;
    std::string wire;
    std::string data;
    std::string replies;
  } cases[] = {
      {"plain", "hello", "hello", ""},
      {"doubled IAC",
       std::string("a\xff\xff"
                   "b"),
       std::string("a\xff"
                   "b"),
       ""},
      {"DO of an offered option needs no answer", "\xff\xfd\x03x", "x", ""},
      {"DO of something else is refused", "\xff\xfd\x1f", "", "\xff\xfc\x1f"},
      {"WILL of something else is refused", "\xff\xfb\x18", "", "\xff\xfe\x18"},
      {"DONT ECHO is acknowledged", "\xff\xfe\x01", "", "\xff\xfc\x01"},
      {"subnegotiation dropped", std::string("\xff\xfa\x1f\x00\x50\xff\xff\x00\x18\xff\xf0z", 12),
       "z", ""},
      {"NOP dropped", "\xff\xf1q", "q", ""},
      {"CR NUL stays (binary agreed)", std::string("\r\0", 2), std::string("\r\0", 2), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::size_t split = 0; split <= c.wire.size(); ++split) {
      TelnetFilter f;
      std::vector<std::uint8_t> offer, data, replies;
      f.offer(offer);
      auto* w = reinterpret_cast<const std::uint8_t*>(c.wire.data());
      f.decode(w, split, data, replies);
      f.decode(w + split, c.wire.size() - split, data, replies);
      EXPECT_EQ(std::string(data.begin(), data.end()), c.data) << "split at " << split;
      EXPECT_EQ(std::string(replies.begin(), replies.end()), c.replies) << "split at " << split;
    }
  }
  // Once the peer refuses BINARY, CR NUL is a CR.
  TelnetFilter f;
  std::vector<std::uint8_t> offer, data, replies;
  f.offer(offer);
  const std::uint8_t wire[] = {255, 252, 0, '\r', 0, 'x'};
  f.decode(wire, sizeof wire, data, replies);
  EXPECT_EQ(std::string(data.begin(), data.end()), "\rx");
  EXPECT_EQ(std::string(replies.begin(), replies.end()), std::string("\xff\xfe\x00", 3));
}

TEST(LineSettingTest, ParsesBackendsAndFlags) {
  struct Case {
    const char* setting;
    bool ok;
    const char* backend;
    bool telnet, pace;
    const char* uart;
  } cases[] = {
      {"fd:3", true, "fd:3", false, false, "16550A"},
      {"tcp-listen:127.0.0.1:2323,telnet,pace", true, "tcp-listen:127.0.0.1:2323", true, true,
       "16550A"},
      {"serial:/dev/ttyUSB0,uart=16450", true, "serial:/dev/ttyUSB0", false, false, "16450"},
      {"pty,uart=8250", true, "pty", false, false, "8250"},
      {"pty,uart=16551", false, "", false, false, ""},
      {"pty,fast", false, "", false, false, ""},
      {",telnet", false, "", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    LineSetting s;
    std::string error;
    EXPECT_EQ(parse_line_setting(c.setting, s, error), c.ok) << error;
    if (!c.ok) {
      EXPECT_NE(error, "");
      continue;
    }
    EXPECT_EQ(s.backend, c.backend);
    EXPECT_EQ(s.telnet, c.telnet);
    EXPECT_EQ(s.pace, c.pace);
    EXPECT_EQ(s.uart, c.uart);
  }
}

TEST(LineSettingTest, UnopenableLinesSayWhy) {
  const char* bad[] = {"modem:1",
                       "fd:x",
                       "fd:987",
                       "tcp:nohostport",
                       "tcp:127.0.0.1:0",
                       "serial:",
                       "serial:/nonexistent/tty",
                       "pty,telnet",
                       "tcp-listen:99999"};
  for (const char* setting : bad) {
    std::string error;
    EXPECT_EQ(open_line(setting, error), nullptr) << setting;
    EXPECT_NE(error, "") << setting;
  }
}

TEST(CrossoverTest, EachSideSeesTheOthersOutputs) {
  CrossoverPair p = make_crossover_pair(8);
  p.a->set_dtr_rts(true, false);
  ModemLines b = p.b->modem_lines();
  EXPECT_TRUE(b.dcd);
  EXPECT_TRUE(b.dsr);
  EXPECT_FALSE(b.cts);
  const std::uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(p.a->send(data, 10), 8u) << "the cable holds what the far side has not read";
  std::uint8_t got[10];
  EXPECT_EQ(p.b->receive(got, 10), 8u);
  EXPECT_EQ(got[7], 8);
  EXPECT_EQ(p.a->receive(got, 10), 0u);
}

}  // namespace
