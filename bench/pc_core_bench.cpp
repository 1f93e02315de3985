// The virtual PC's hot paths: port dispatch, tick reads, CRT output, and what waiting for a key
// costs (CPU time while idle, and how soon a key that arrives is seen).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "pc/clock.h"
#include "pc/console.h"
#include "pc/io.h"
#include "pc/keyboard.h"

namespace {

class Register : public pc::IoDevice {
 public:
  std::uint8_t value = 0x60;
  std::uint8_t io_read(std::uint16_t) override { return value; }
  void io_write(std::uint16_t, std::uint8_t v) override { value = v; }
};

void BM_InbMapped(benchmark::State& state) {
  pc::reset_io();
  Register dev;
  pc::map_io(0x3F8, 8, &dev);
  for (auto _ : state) benchmark::DoNotOptimize(pc::inb(0x3FD));
  pc::reset_io();
}
BENCHMARK(BM_InbMapped);

void BM_InterruptDelivery(benchmark::State& state) {
  pc::reset_io();
  static int taken;
  taken = 0;
  pc::set_vector(0x0C, [] {
    ++taken;
    pc::set_irq_line(4, false);
    pc::outb(0x20, 0x20);
  });
  pc::outb(0x21, pc::inb(0x21) & ~0x10);
  for (auto _ : state) {
    pc::set_irq_line(4, true);
    pc::service();
  }
  state.counters["handled_per_iteration"] = double(taken) / double(state.iterations());
  pc::reset_io();
}
BENCHMARK(BM_InterruptDelivery);

void BM_TickRead(benchmark::State& state) {
  pc::reset_io();
  pc::clock::use_simulated_clock(false);
  for (auto _ : state) {
    pc::note_activity();  // a busy loop, not a poll: measure the read itself
    benchmark::DoNotOptimize(pc::clock::ticks());
  }
}
BENCHMARK(BM_TickRead);

void BM_CrtWriteScreenful(benchmark::State& state) {
  pc::console::reset();
  std::string text;
  for (int i = 0; i < 25; ++i) text += std::string(78, char('A' + i % 26)) + "\r\n";
  for (auto _ : state) pc::console::write(text);
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}
BENCHMARK(BM_CrtWriteScreenful);

// A key typed on the host side of a pipe, read by a service client into the BIOS buffer, while
// the program sits in read_key. Reports the CPU time the wait cost and the wake-up latency.
class PipeKeys : public pc::ServiceClient {
 public:
  int fd;
  explicit PipeKeys(int f) : fd(f) {}
  void service() override {
    char c;
    while (read(fd, &c, 1) == 1) pc::keyboard::push_key(std::uint8_t(c));
  }
  void poll_fds(std::vector<pollfd>& fds) override { fds.push_back({fd, POLLIN, 0}); }
};

double thread_cpu_ms() {
  rusage ru;
  getrusage(RUSAGE_THREAD, &ru);
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
         (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

void BM_WaitForKey(benchmark::State& state) {
  pc::reset_io();
  pc::clock::use_simulated_clock(false);
  int p[2];
  if (pipe2(p, O_NONBLOCK) != 0) {
    state.SkipWithError("pipe");
    return;
  }
  PipeKeys keys(p[0]);
  pc::add_service_client(&keys);
  const auto wait = std::chrono::milliseconds(state.range(0));
  double cpu = 0, latency_us = 0;
  for (auto _ : state) {
    std::atomic<std::int64_t> written_ns{0};
    std::thread typist([&] {
      std::this_thread::sleep_for(wait);
      written_ns = std::chrono::steady_clock::now().time_since_epoch().count();
      (void)!write(p[1], "k", 1);
    });
    const double cpu0 = thread_cpu_ms();
    pc::keyboard::read_key();
    const std::int64_t seen_ns = std::chrono::steady_clock::now().time_since_epoch().count();
    cpu += thread_cpu_ms() - cpu0;
    latency_us += double(seen_ns - written_ns.load()) / 1e3;
    typist.join();
  }
  state.counters["cpu_ms_per_wait"] = cpu / double(state.iterations());
  state.counters["wake_latency_us"] = latency_us / double(state.iterations());
  pc::remove_service_client(&keys);
  close(p[0]);
  close(p[1]);
}
BENCHMARK(BM_WaitForKey)->Arg(200)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

// A loop that polls the tick count until it moves (a delay_ticks): CPU spent per tick waited.
void BM_TickPollingLoop(benchmark::State& state) {
  pc::reset_io();
  pc::clock::use_simulated_clock(false);
  double cpu = 0;
  for (auto _ : state) {
    const double cpu0 = thread_cpu_ms();
    const std::uint32_t t0 = pc::clock::ticks();
    while (pc::clock::ticks() == t0) {
    }
    cpu += thread_cpu_ms() - cpu0;
  }
  state.counters["cpu_ms_per_tick"] = cpu / double(state.iterations());
}
BENCHMARK(BM_TickPollingLoop)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
