// How fast the local ANSI interpreter puts text and sequences on the console (texts of the
// output path and a display file's bulk), and how fast the screen is turned into the terminal's
// text.
#include <benchmark/benchmark.h>

#include <string>

#include "output/ansi_interpreter.h"
#include "pc/console.h"
#include "pc/terminal.h"

namespace {

std::string colourful_screen() {
  std::string s = "\x1b[0m\x1b[2J";
  for (int row = 1; row <= 24; ++row) {
    s += "\x1b[" + std::to_string(row) + ";1H";
    for (int i = 0; i < 8; ++i)
      s += "\x1b[1;" + std::to_string(30 + i) + ";4" + std::to_string(7 - i) +
           "m\xC9\xCD\xCD\xBB ok ";
  }
  return s;
}

void feed(benchmark::State& state, const std::string& bytes) {
  pc::console::reset();
  output::init_ansi_interpreter();
  for (auto _ : state) {
    for (std::size_t at = 0; at < bytes.size(); at += 255)
      output::local_write(PString(std::string_view(bytes).substr(at, 255)));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_PlainText(benchmark::State& state) {
  std::string line(78, 'x');
  std::string text;
  for (int i = 0; i < 50; ++i) text += line + "\r\n";
  feed(state, text);
}
BENCHMARK(BM_PlainText);

void BM_ColourSequences(benchmark::State& state) {
  feed(state, colourful_screen());
}
BENCHMARK(BM_ColourSequences);

// A display file's bulk as the door feeds it: 64 KiB at a time of lines of 79 characters, each
// character in a colour of its own, CR LF at each line's end.
void BM_DisplayFileInBulk(benchmark::State& state) {
  std::string file;
  for (int n = 0; file.size() < 64 * 1024;) {
    for (int column = 0; column < 79; ++column, ++n)
      file += "\x1b[" + std::to_string(30 + n % 8) + ";" + std::to_string(40 + n / 8 % 8) + "m" +
              char(33 + n % 90);
    file += "\x1b[0m\r\n";
  }
  pc::console::reset();
  output::init_ansi_interpreter();
  for (auto _ : state)
    output::ansi_feed_bytes(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_DisplayFileInBulk);

void BM_ScreenAsColouredText(benchmark::State& state) {
  pc::console::reset();
  output::init_ansi_interpreter();
  std::string s = colourful_screen();
  for (std::size_t at = 0; at < s.size(); at += 255)
    output::local_write(PString(std::string_view(s).substr(at, 255)));
  for (auto _ : state) benchmark::DoNotOptimize(pc::terminal::screen_text(true));
}
BENCHMARK(BM_ScreenAsColouredText);

}  // namespace

BENCHMARK_MAIN();
