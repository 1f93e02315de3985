// DOS file services on the host: text reading and writing through the file buffer, shared
// opens (each takes and tests its sharing locks), name resolution without regard to case,
// and find-first over a large folder.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "pc/dos.h"

namespace {

namespace dos = pc::dos;

// Gives a benchmark a fresh temporary directory mapped as drive C:, so its files are reached both
// by host path through `path` and by DOS name. The DOS state is reset before the mapping is made
// and again before the directory is deleted. Removal takes an error_code, so a failed delete
// doesn't throw out of the destructor.
struct Scratch {
  std::string path;
  Scratch() {
    char tmpl[] = "/tmp/drovan-bench-XXXXXX";
    path = ::mkdtemp(tmpl);
    dos::reset();
    dos::map_drive('C', path);
  }
  ~Scratch() {
    dos::reset();
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

void BM_TextReadLines(benchmark::State& state) {
  Scratch s;
  const std::string line(78, 'x');
  {
    // The inner scope closes the stream, so all 50000 lines are flushed to disk before the first
    // timed read.
    std::ofstream out(s.path + "/KEL_REQ.REQ", std::ios::binary);
    for (int i = 0; i < 50000; ++i) out << line << "\r\n";
  }
  std::int64_t bytes = 0;
  for (auto _ : state) {
    dos::TextFile f;
    f.assign("C:\\kel_req.req");
    f.set_buffer_size(static_cast<std::size_t>(state.range(0)));
    f.set_open_mode(dos::access_read | dos::share_deny_none);
    f.reset();
    std::string l;
    while (!f.eof()) {
      f.read_line(l);
      // The 2 stands for the CR LF: 78 + 2 = 80 bytes a line, 4,000,000 bytes a pass.
      bytes += static_cast<std::int64_t>(l.size()) + 2;
    }
    f.close();
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_TextReadLines)->Arg(128)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_TextAppendLines(benchmark::State& state) {
  Scratch s;
  const std::string line(78, 'y');
  std::int64_t bytes = 0;
  for (auto _ : state) {
    dos::TextFile f;
    f.assign("C:\\OUT.TXT");
    f.rewrite();
    for (int i = 0; i < 10000; ++i) f.write_line(line);
    f.close();
    bytes += 10000 * 80;
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_TextAppendLines)->Unit(benchmark::kMillisecond);

void BM_SharedOpenClose(benchmark::State& state) {
  Scratch s;
  // The temporary stream is destroyed at the end of this statement, so the 1704 bytes are written
  // out before the opens below.
  std::ofstream(s.path + "/TDLDOOR.DA1") << std::string(1704, 'a');
  int holder = -1;
  // With a reader holding the file deny-none, as another node would.
  dos::open_handle("C:\\TDLDOOR.DA1", dos::access_read | dos::share_deny_none, holder);
  for (auto _ : state) {
    int h;
    int r = dos::open_handle("C:\\TDLDOOR.DA1", dos::access_read_write | dos::share_deny_write, h);
    benchmark::DoNotOptimize(r);
    dos::close_handle(h);
  }
  dos::close_handle(holder);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SharedOpenClose);

void BM_HostPathAnyCase(benchmark::State& state) {
  Scratch s;
  std::filesystem::create_directories(s.path + "/bbs/display");
  for (int i = 0; i < 500; ++i)
    std::ofstream(s.path + "/bbs/display/file" + std::to_string(i) + ".ans");
  // Folders and file are lower case on disk and upper case here, so an exact match fails on a
  // case-sensitive file system.
  for (auto _ : state) benchmark::DoNotOptimize(dos::host_path("C:\\BBS\\DISPLAY\\FILE499.ANS"));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HostPathAnyCase);

void BM_FindAll(benchmark::State& state) {
  Scratch s;
  for (int i = 0; i < 500; ++i) std::ofstream(s.path + "/F" + std::to_string(i) + ".DAT");
  for (auto _ : state) {
    dos::SearchRec rec;
    int n = 0;
    // Any result other than ok ends the walk; a full pass finds the 500 files that the item count
    // assumes.
    for (int r = dos::find_first("C:\\*.DAT", 0, rec); r == dos::ok; r = dos::find_next(rec)) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_FindAll)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
