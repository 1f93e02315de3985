// The serial stack on a real pty: bytes per second and CPU seconds per MiB from
// put_block_direct through the UART driver and the 16550A model to a pty whose far end echoes
// everything back (read again through the interrupt handler and get_char), and the CPU that a
// port idling in get_char_timed for 10 s costs.
//
//   serial_pty_bench [MiB]      (default 4)
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "pc/clock.h"
#include "pc/io.h"
#include "pc/line_backends.h"
#include "pc/uart16550.h"
#include "serial/com_port.h"
#include "serial/drivers.h"
#include "serial/port_layer.h"
#include "serial/uart_driver.h"

namespace {

double thread_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double wall_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::uint8_t pattern(std::uint64_t i) {
  return static_cast<std::uint8_t>(i * 131 + (i >> 10));
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 4;
  const std::uint64_t total = mib << 20;

  pc::reset_io();
  serial::init_serial();
  std::string slave_name, error;
  auto line = pc::open_pty_master(slave_name, error);
  if (!line) {
    std::fprintf(stderr, "no pty: %s\n", error.c_str());
    return 1;
  }
  int slave = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY);
  auto uart = pc::make_uart(pc::UartType::u16550A, 0x3F8, 4, std::move(line));
  serial::set_fifo(0x3F8, true, 8);
  serial::ComPort* port = nullptr;
  serial::open_port(port, 0, 115200, 0, 8, 1, 5000, 5000, serial::default_port_options);
  if (serial::port_status != 0) {
    std::fprintf(stderr, "open failed: %u\n", serial::port_status);
    return 1;
  }
  serial::enable_hw_flow(port, 4000, 500, 0x0A);
  for (int i = 0; i < 10000 && !serial::carrier_detect(port); ++i) pc::idle();

  // Throughput. The caller's end runs in a thread of its own, as a real caller would: for
  // "out" it only reads and checks; for "round trip" it echoes everything, which comes back
  // through the interrupt handler and get_char and is checked as well. The door's side idles
  // whenever a poll found nothing to do; its CPU is measured on its own thread.
  for (bool round_trip : {false, true}) {
    pc::service();
    std::atomic<std::uint64_t> far_bad{0}, far_got{0}, door_received{0};
    std::thread far([&] {
      std::vector<std::uint8_t> buf(65536);
      std::deque<std::uint8_t> pending;  // read, not yet echoed
      std::uint64_t got = 0, echoed = 0;
      while (round_trip ? echoed < total : got < total) {
        // A pty has no RTS for the caller to obey, so the echo keeps to a window of 3000
        // bytes the door has not read yet, as a windowed protocol would; the door's
        // 5000-byte ring then never overflows. Reading goes on meanwhile.
        std::size_t window = 0;
        if (round_trip && !pending.empty() && echoed < door_received.load() + 3000)
          window = std::min<std::size_t>(pending.size(), door_received.load() + 3000 - echoed);
        pollfd p{slave, static_cast<short>(POLLIN | (window ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, round_trip && !pending.empty() ? 1 : 100) < 0) continue;
        if (p.revents & POLLIN) {
          ssize_t r = ::read(slave, buf.data(), buf.size());
          if (r > 0) {
            if (round_trip) {
              pending.insert(pending.end(), buf.begin(), buf.begin() + r);
            } else {
              for (ssize_t k = 0; k < r; ++k)
                if (buf[std::size_t(k)] != pattern(got + std::uint64_t(k))) ++far_bad;
            }
            got += std::uint64_t(r);
            far_got = got;
          }
        }
        if (window && (p.revents & POLLOUT)) {
          std::vector<std::uint8_t> chunk(pending.begin(),
                                          pending.begin() + std::ptrdiff_t(window));
          ssize_t w = ::write(slave, chunk.data(), chunk.size());
          if (w > 0) {
            pending.erase(pending.begin(), pending.begin() + w);
            echoed += std::uint64_t(w);
          }
        }
      }
    });
    std::vector<std::uint8_t> block(4096);
    std::uint64_t sent = 0, received = 0, bad = 0, idles = 0, overflows = 0;
    double cpu0 = thread_cpu_seconds(), wall0 = wall_seconds();
    while (round_trip ? received < total : (sent < total || port->out_count > 0)) {
      bool progress = false;
      if (sent < total) {
        std::uint16_t room = serial::output_free(port);
        std::uint64_t n = std::min<std::uint64_t>({room, total - sent, block.size()});
        // Refill in blocks, as a transfer protocol does, and idle while the ring drains.
        if (n >= std::min<std::uint64_t>(1024, total - sent) && n > 0) {
          for (std::uint64_t i = 0; i < n; ++i) block[i] = pattern(sent + i);
          std::uint16_t written = 0;
          serial::put_block_direct(port, block.data(), static_cast<std::uint16_t>(n), written);
          sent += written;
          progress = written > 0;
        }
      }
      std::uint8_t c;
      while (round_trip && serial::char_ready(port)) {
        serial::get_char(port, c);
        if (serial::port_status == serial::status::warning(serial::status::buffer_full))
          ++overflows;
        if (c != pattern(received)) ++bad;
        door_received = ++received;
        progress = true;
      }
      if (!progress) {
        ++idles;
        pc::idle();
      }
    }
    double door_cpu = thread_cpu_seconds() - cpu0;
    // The caller's end has the last bytes once the UART model has handed them to the pty.
    while (!round_trip && far_got < total) pc::idle();
    far.join();
    double wall = wall_seconds() - wall0;
    bad += far_bad;
    std::printf("%s: %llu MiB in %.2f s\n",
                round_trip ? "put_block_direct -> UART -> pty -> echoed back -> get_char"
                           : "put_block_direct -> UART -> pty",
                static_cast<unsigned long long>(mib), wall);
    std::printf("  throughput      %.0f bytes/s\n", double(total) / wall);
    std::printf("  CPU             %.3f s per MiB on the door's thread\n", door_cpu / double(mib));
    std::printf("  idle waits      %llu\n", static_cast<unsigned long long>(idles));
    if (round_trip)
      std::printf("  overflows       %llu\n", static_cast<unsigned long long>(overflows));
    std::printf("  bytes wrong     %llu\n", static_cast<unsigned long long>(bad));
    if (bad != 0) return 1;
  }

  // Idling: a door waiting 10 s for a key that does not come.
  double cpu0 = thread_cpu_seconds(), wall0 = wall_seconds();
  std::uint8_t c;
  serial::get_char_timed(port, c, 182);
  double cpu = thread_cpu_seconds() - cpu0, wall = wall_seconds() - wall0;
  std::printf("get_char_timed idling %.1f s: %.4f CPU s (%.3f %% of one core), status %u\n", wall,
              cpu, 100.0 * cpu / wall, serial::port_status);

  serial::close_port(port);
  ::close(slave);
  return 0;
}
