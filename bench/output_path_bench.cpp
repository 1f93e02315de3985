// What the door's output and input paths cost, whole: texts through write_line (pipe codes,
// macros, @X codes, the UART driver's output ring, a 16550A model, an in-memory line) and the
// local copy through the ANSI interpreter; a display file the same way; and the CPU a door
// waiting in wait_key for a key costs on the real clock.
//
// Usage: output_path_bench [MiB] [idle seconds]   (defaults 8 and 5)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "door/door_state.h"
#include "door/key_reader.h"
#include "door/kit_init.h"
#include "output/display_file.h"
#include "output/output_path.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/io.h"
#include "pc/lines.h"
#include "pc/machine.h"
#include "pc/terminal.h"
#include "serial/com_port.h"
#include "serial/port_layer.h"

namespace {

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The caller's end: takes everything the door sends, and types one key when told to.
class FarEnd : public pc::ServiceClient {
 public:
  explicit FarEnd(std::shared_ptr<pc::MemoryLineState> line) : line_(std::move(line)) {}
  void service() override {
    received += line_->to_far.size();
    line_->to_far.clear();
    if (key_at_ms >= 0 && pc::clock::monotonic_ms() >= key_at_ms) {
      line_->from_far.push_back('k');
      key_at_ms = -1;
    }
  }
  std::int64_t next_deadline_ms() override { return key_at_ms; }
  std::size_t received = 0;
  std::int64_t key_at_ms = -1;

 private:
  std::shared_ptr<pc::MemoryLineState> line_;
};

void drain(FarEnd& far) {
  for (int quiet = 0; quiet < 50;) {
    std::size_t had = far.received;
    pc::service();
    quiet = (far.received == had && output_count(kit::door.port) == 0) ? quiet + 1 : 0;
  }
}

void report(const char* what, std::size_t bytes, double wall, double cpu) {
  double mib = double(bytes) / (1024.0 * 1024.0);
  std::printf("%-34s %8.2f MiB  %10.0f bytes/s  %6.3f CPU s/MiB\n", what, mib, double(bytes) / wall,
              cpu / mib);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 8;
  int idle_seconds = argc > 2 ? std::atoi(argv[2]) : 5;

  pc::machine::reset();
  pc::terminal::configure("none");
  auto line = std::make_shared<pc::MemoryLineState>();
  pc::machine::attach_line(1, pc::make_memory_line(line));
  pc::outb(0x3F8 + 4, 0x03);
  kit::init_door_kit();
  kit::door.local_mode = false;
  kit::door.ansi_enabled = true;
  kit::door.carrier_check = true;
  kit::door.time_limit_enforced = false;
  kit::door_file.set_user_name("Sam Spade");
  open_port_keep_line(kit::door.port, 0, 5000, 5000);
  if (kit::door.port == nullptr) {
    std::fprintf(stderr, "output_path_bench: COM1 did not open\n");
    return 1;
  }
  set_dtr(kit::door.port, true);
  set_rts(kit::door.port, true);
  FarEnd far(line);
  pc::add_service_client(&far);

  // 1. Texts with codes and a macro, as the desk writes its screens.
  const PString text("|14Hello |07@USERNAME@, @X1Fthis is a line of the desk's screen|07 ...");
  std::size_t target = mib * 1024 * 1024;
  double w0 = wall_seconds(), c0 = cpu_seconds();
  while (far.received < target) output::write_line(text);
  drain(far);
  report("write_line (codes, macro)", far.received, wall_seconds() - w0, cpu_seconds() - c0);

  // 2. A display file, sent as it stands.
  std::string path = "/tmp/drovan-output-bench.ans";
  {
    std::ofstream out(path, std::ios::binary);
    std::string row =
        "\x1b[1;33;44m\xC4\xC4\xCD\xB0\xB1\xB2\xDB Row of an ANSI screen \x1b[0m|14\r\n";
    for (std::size_t n = 0; n < target; n += row.size()) out << row;
  }
  far.received = 0;
  w0 = wall_seconds();
  c0 = cpu_seconds();
  output::display_file(PString(path), false);
  drain(far);
  report("display_file (ANSI, no paging)", far.received, wall_seconds() - w0, cpu_seconds() - c0);
  std::remove(path.c_str());

  // 3. Waiting for a key that comes after idle_seconds.
  kit::door.inactivity_warning = 3600;
  kit::door.inactivity_limit = 3600;
  far.key_at_ms = pc::clock::monotonic_ms() + idle_seconds * 1000;
  w0 = wall_seconds();
  c0 = cpu_seconds();
  std::uint8_t k = kit::wait_key();
  double wall = wall_seconds() - w0, cpu = cpu_seconds() - c0;
  std::printf("wait_key idle %.1f s (key %c)          %.4f CPU s (%.3f %% of one core)\n", wall, k,
              cpu, 100.0 * cpu / wall);
  pc::remove_service_client(&far);
  return 0;
}
