// What one frame of the sysop's screen costs the door: the console's cells turned into what the
// terminal is sent, on a pty whose other side a thread reads and throws away. A screen where
// every cell has a colour of its own (a colourful display file) is the dearest frame; one cell
// changed is the commonest.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "pc/console.h"
#include "pc/terminal.h"

namespace con = pc::console;

namespace {

class PtySink {
 public:
  PtySink() {
    struct winsize ws = {25, 80, 0, 0};
    char name[256];
    if (::openpty(&master_, &slave_, name, nullptr, &ws) != 0) std::abort();
    name_ = name;
    reader_ = std::thread([this] {
      char buf[1 << 16];
      while (!stop_) {
        struct pollfd p = {master_, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0 && ::read(master_, buf, sizeof buf) <= 0) break;
      }
    });
  }
  ~PtySink() {
    stop_ = true;
    reader_.join();
    ::close(master_);
    ::close(slave_);
  }
  const std::string& name() const { return name_; }

 private:
  int master_ = -1, slave_ = -1;
  std::string name_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// Every cell a glyph of its own in a colour of its own; `shift` moves both along.
void fill_colourful(int shift) {
  for (int row = 1; row <= 25; ++row)
    for (int column = 1; column <= con::columns; ++column) {
      const int n = row * con::columns + column + shift;
      con::put_cell(column, row,
                    {static_cast<std::uint8_t>(33 + n % 200), static_cast<std::uint8_t>(n % 128)});
    }
}

void frames(benchmark::State& state, bool whole_screen) {
  ::setenv("TERM", "xterm-256color", 1);
  ::setenv("LC_ALL", "C.UTF-8", 1);
  PtySink sink;
  con::reset();
  pc::terminal::configure(sink.name());
  fill_colourful(0);
  pc::terminal::refresh();
  int shift = 0;
  for (auto _ : state) {
    ++shift;
    if (whole_screen)
      fill_colourful(shift);
    else
      con::put_cell(1 + shift % 80, 10, {static_cast<std::uint8_t>('a' + shift % 26), 0x1E});
    pc::terminal::refresh();
  }
  pc::terminal::shutdown();
  pc::terminal::configure("none");
}

void BM_FrameEveryCellChanged(benchmark::State& state) {
  frames(state, true);
}
BENCHMARK(BM_FrameEveryCellChanged);

void BM_FrameOneCellChanged(benchmark::State& state) {
  frames(state, false);
}
BENCHMARK(BM_FrameOneCellChanged);

}  // namespace

BENCHMARK_MAIN();
