// What the wake-ups of a paced line cost by themselves on this machine: a loop that sleeps in
// ppoll until the next burst is due and writes it to a socket whose reader is another process,
// as a sender held to 115200 bit/s does at the least (a 115-byte burst every 10 ms). Nothing
// of the machine runs in between, so the CPU per wake-up is the floor under the paced-line
// figure: the sleep, the timer, the write and the reader's wake-up that the write causes.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>

namespace {

constexpr std::size_t burst_bytes = 115;
constexpr long burst_interval_ns = 10'000'000;

void BM_PacedWakeUpAndBurst(benchmark::State& state) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
    state.SkipWithError("no socketpair");
    return;
  }
  const pid_t reader = fork();
  if (reader == 0) {
    close(pair[0]);
    char buf[4096];
    while (read(pair[1], buf, sizeof buf) > 0) {
    }
    _exit(0);
  }
  close(pair[1]);
  std::uint8_t burst[burst_bytes] = {};
  const timespec interval{0, burst_interval_ns};
  for (auto _ : state) {
    pollfd p{pair[0], POLLIN, 0};
    benchmark::DoNotOptimize(ppoll(&p, 1, &interval, nullptr));
    benchmark::DoNotOptimize(send(pair[0], burst, sizeof burst, MSG_NOSIGNAL));
  }
  close(pair[0]);
  waitpid(reader, nullptr, 0);
}
BENCHMARK(BM_PacedWakeUpAndBurst)->Iterations(500)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
