// Register-level throughput of the UART model over a pty, and what idling costs.
//
// 1. A 16550A model on the pty backend; the bench holds the slave and echoes everything back.
//    The "driver" writes THR 16 bytes at a time whenever LSR says THR empty and reads RBR while
//    data is ready, as a polling driver does. Reports bytes per second through the model
//    (sent and echoed back) and CPU seconds per MiB.
// 2. A program waiting 10 s in idle() on the real clock with that port open: CPU seconds used.
//
// Usage: uart_pty_bench [MiB] [idle seconds]   (defaults 16 and 10)
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/io.h"
#include "pc/line_backends.h"
#include "pc/uart16550.h"

namespace {

using namespace pc;
using namespace pc::uart_bits;

constexpr std::uint16_t com1_base = 0x3F8;

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 16;
  int idle_seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  reset_io();

  std::string name, error;
  auto line = open_pty_master(name, error);
  if (!line) {
    std::fprintf(stderr, "uart_pty_bench: %s\n", error.c_str());
    return 1;
  }
  int slave = open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (slave < 0) {
    std::perror("uart_pty_bench: slave");
    return 1;
  }
  termios t;
  tcgetattr(slave, &t);
  cfmakeraw(&t);
  tcsetattr(slave, TCSANOW, &t);

  auto uart = make_uart(UartType::u16550A, com1_base, 4, std::move(line));
  outb(com1_base + reg_iir_fcr, 0xC7);
  outb(com1_base + reg_mcr, mcr_dtr | mcr_rts | mcr_out2);
  for (int i = 0; i < 100 && !(inb(com1_base + reg_msr) & msr_dcd); ++i) usleep(1000);

  const std::size_t total = mib * 1024 * 1024;
  std::size_t sent = 0, received = 0;
  std::vector<char> echo;
  std::size_t echo_pos = 0;
  char buf[65536];
  std::uint8_t pattern = 0, expect = 0;
  bool intact = true;

  double w0 = wall_seconds(), c0 = cpu_seconds();
  for (std::uint64_t loop = 0; received < total; ++loop) {
    std::uint8_t lsr = inb(com1_base + reg_lsr);
    if (sent < total && (lsr & lsr_thr_empty)) {
      for (int i = 0; i < 16 && sent < total; ++i, ++sent) outb(com1_base + reg_rbr_thr, pattern++);
    }
    while (inb(com1_base + reg_lsr) & lsr_data_ready) {
      std::uint8_t b = inb(com1_base + reg_rbr_thr);
      if (b != expect++) intact = false;
      ++received;
    }
    // The far end: echo what arrived, in bulk.
    if ((loop & 63) == 0) {
      ssize_t n = read(slave, buf, sizeof buf);
      if (n > 0) echo.insert(echo.end(), buf, buf + n);
      if (echo_pos < echo.size()) {
        ssize_t w = write(slave, echo.data() + echo_pos, echo.size() - echo_pos);
        if (w > 0) echo_pos += std::size_t(w);
        if (echo_pos == echo.size()) {
          echo.clear();
          echo_pos = 0;
        }
      }
      if (sent == total && n <= 0) {
        std::vector<pollfd> fds;
        uart->poll_fds(fds);
        fds.push_back(pollfd{slave, POLLIN, 0});
        poll(fds.data(), fds.size(), 1);
      }
    }
  }
  double wall = wall_seconds() - w0, cpu = cpu_seconds() - c0;
  std::printf("UART model <-> pty, %zu MiB each way, polling driver, 16-byte FIFO writes\n", mib);
  std::printf("  data intact:            %s\n", intact ? "yes" : "NO");
  std::printf("  throughput:             %.2f MB/s each way (%.0f bytes/s)\n",
              double(total) / wall / 1e6, double(total) / wall);
  std::printf("  CPU per MiB (both ways): %.4f s (whole process, bench's echo included)\n",
              cpu / double(mib));

  double c1 = cpu_seconds(), w1 = wall_seconds();
  std::int64_t until = clock::monotonic_ms() + std::int64_t(idle_seconds) * 1000;
  std::uint64_t idles = 0;
  while (clock::monotonic_ms() < until) {
    idle();
    ++idles;
  }
  double icpu = cpu_seconds() - c1, iwall = wall_seconds() - w1;
  std::printf("idle() with the port open, %.1f s of real clock\n", iwall);
  std::printf("  CPU used:               %.4f s (%.3f %% of one core), %llu wake-ups\n", icpu,
              100.0 * icpu / iwall, static_cast<unsigned long long>(idles));
  uart.reset();
  close(slave);
  return intact ? 0 : 1;
}
