// What the caller's character set costs on the line: the UTF-8 translation alone, both ways,
// and a whole line (a socket with the translation in front) against the same line without it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pc/lines.h"
#include "pc/utf8_translator.h"

namespace {

// A screen's worth of CP437 as an ANSI art file has it: box lines, shades, text, colours.
std::vector<std::uint8_t> art(std::size_t size) {
  const std::string line =
      "\x1b[1;34m\xC9\xCD\xCD\xCD\xCD\xBB\x1b[0m \xB0\xB1\xB2\xDB Order ascee \xDB\xB2\xB1\xB0 "
      "\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4 requests \xFA\xFA\r\n";
  std::vector<std::uint8_t> out;
  while (out.size() < size) out.insert(out.end(), line.begin(), line.end());
  out.resize(size);
  return out;
}

void BM_EncodeCp437ToUtf8(benchmark::State& state) {
  const auto in = art(1 << 20);
  std::vector<std::uint8_t> wire;
  for (auto _ : state) {
    wire.clear();
    pc::Utf8Translator::encode(in.data(), in.size(), wire);
    benchmark::DoNotOptimize(wire.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(in.size()));
}
BENCHMARK(BM_EncodeCp437ToUtf8);

void BM_DecodeUtf8ToCp437(benchmark::State& state) {
  const auto cp437 = art(1 << 20);
  std::vector<std::uint8_t> wire, back;
  pc::Utf8Translator::encode(cp437.data(), cp437.size(), wire);
  pc::Utf8Translator decoder;
  for (auto _ : state) {
    back.clear();
    decoder.decode(wire.data(), wire.size(), back);
    benchmark::DoNotOptimize(back.data());
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(wire.size()));
}
BENCHMARK(BM_DecodeUtf8ToCp437);

// 16-byte sends, as the UART model's FIFO hands them over, into a socket whose far end is
// read in bulk; arg 0: CP437 line, 1: UTF-8 line.
void BM_LineSend(benchmark::State& state) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  fcntl(sv[1], F_SETFL, O_NONBLOCK);
  std::string error;
  auto line = pc::open_line("fd:" + std::to_string(sv[0]) + (state.range(0) ? ",utf8" : ""), error);
  const auto text = art(64 * 1024);
  std::vector<char> sink(256 * 1024);
  for (auto _ : state) {
    for (std::size_t at = 0; at < text.size();) {
      std::size_t n = line->send(text.data() + at, std::min<std::size_t>(16, text.size() - at));
      at += n;
      if (n == 0) {
        line->service();
        while (read(sv[1], sink.data(), sink.size()) > 0) {
        }
      }
    }
    line->service();
    while (read(sv[1], sink.data(), sink.size()) > 0) {
    }
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
  line.reset();
  close(sv[1]);
}
BENCHMARK(BM_LineSend)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
