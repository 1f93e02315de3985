// The ZMODEM sender against lrzsz's rz, a receiver none of us wrote: over a socket and over a
// pty, clean and through a line that corrupts and drops bytes. Every file is compared byte for
// byte with what rz stored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "serial/port_status.h"
#include "support/fd_link.h"
#include "support/wait.h"
#include "transfer/support/line_filter.h"
#include "transfer/zmodem.h"

namespace fs = std::filesystem;

namespace {

bool have_rz() {
  return std::system("command -v rz >/dev/null 2>&1") == 0;
}

std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(gen());
  return v;
}

std::vector<std::uint8_t> every_byte(std::size_t repeats) {
  std::vector<std::uint8_t> v;
  for (std::size_t r = 0; r < repeats; ++r)
    for (int b = 0; b < 256; ++b) v.push_back(static_cast<std::uint8_t>(b));
  return v;
}

std::vector<std::uint8_t> text_bytes(std::size_t n) {
  std::string line = "@\r\nThe quick brown fox @ jumps over the lazy dog 0123456789\r\n";
  std::vector<std::uint8_t> v;
  while (v.size() < n) v.insert(v.end(), line.begin(), line.end());
  v.resize(n);
  return v;
}

void write_file(const fs::path& p, const std::vector<std::uint8_t>& data) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::vector<std::uint8_t> read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// A DOS name for a host path: the framework splits directories at backslashes.
std::string dos_name(const fs::path& p) {
  std::string s = p.string();
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

enum class LineKind { socket, pty };

struct Receiver {
  pid_t pid = -1;
  int sender_fd = -1;  // our end
};

// Starts rz in dir with the line on its standard input and output.
Receiver start_rz(LineKind kind, const fs::path& dir, const std::vector<std::string>& args) {
  Receiver r;
  int child_fd = -1;
  std::string slave_name;
  if (kind == LineKind::socket) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return r;
    r.sender_fd = sv[0];
    child_fd = sv[1];
  } else {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return r;
    slave_name = ptsname(master);
    r.sender_fd = master;
  }
  std::vector<std::string> argv_s = {"rz"};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  r.pid = fork();
  if (r.pid == 0) {
    if (kind == LineKind::pty) {
      setsid();
      child_fd = open(slave_name.c_str(), O_RDWR);
      struct termios t;
      tcgetattr(child_fd, &t);
      cfmakeraw(&t);
      tcsetattr(child_fd, TCSANOW, &t);
    }
    if (chdir(dir.c_str()) != 0) _exit(126);
    dup2(child_fd, 0);
    dup2(child_fd, 1);
    int log = open((dir / "rz.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (log >= 0) dup2(log, 2);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("rz", argv.data());
    _exit(127);
  }
  if (child_fd >= 0) close(child_fd);
  return r;
}

// Waits (up to a minute by the clock) for rz to end and gives its exit code; kills it when it
// will not end (-1).
int finish_rz(Receiver& r) {
  const int code = timed::wait_exit(r.pid, timed::process_end_budget);
  if (code < 0) {
    kill(r.pid, SIGKILL);
    waitpid(r.pid, nullptr, 0);
  }
  return code;
}

struct SendResult {
  std::uint16_t status = 0;
  std::int32_t initial_offset = -1;
  std::uint16_t total_errors = 0;
  std::uint16_t smallest_block = 0;
  int rz_exit = -1;  // -1: rz did not end
};

// Sends mask to rz over the given line, optionally through a damaging filter.
SendResult send_to_rz(LineKind kind, const fs::path& recv_dir, const std::string& mask,
                      const std::vector<std::string>& rz_args, bool damaged) {
  SendResult out;
  Receiver rz = start_rz(kind, recv_dir, rz_args);
  if (rz.pid <= 0) return out;
  int link_fd = rz.sender_fd;
  std::unique_ptr<testline::LineFilter> filter;
  int filter_end = -1;
  if (damaged) {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    link_fd = sv[0];
    filter_end = sv[1];
    filter = std::make_unique<testline::LineFilter>(filter_end, rz.sender_fd, 20000, 50000);
  }
  static std::int32_t offset_seen;
  static std::uint16_t smallest_block;
  offset_seen = -1;
  smallest_block = 0xFFFF;
  {
    FdLink link(link_fd, link_fd);
    transfer::TransferProtocol* p = nullptr;
    transfer::zmodem_create(p, &link);
    if (p == nullptr) return out;
    transfer::set_file_mask(*p, PString(mask));
    p->log_hook = [](transfer::TransferProtocol& pr, std::uint16_t event) {
      if (event == transfer::log_file_received && offset_seen < 0) offset_seen = pr.initial_offset;
    };
    // The status hook runs after every queued block: it sees each block size in use.
    transfer::set_status_hook(*p, [](transfer::TransferProtocol& pr, bool, bool) {
      if (pr.block_size < smallest_block) smallest_block = pr.block_size;
    });
    transfer::zmodem_send_files(*p);
    out.status = serial::port_status;
    out.total_errors = p->total_errors;
    out.smallest_block = smallest_block;
    transfer::zmodem_destroy(p);
    link.drain_output(36);
  }
  out.initial_offset = offset_seen;
  if (damaged) {
    shutdown(link_fd, SHUT_RDWR);
    filter.reset();
    close(link_fd);
    close(filter_end);
  }
  // rz ends by itself after the session; a pty closed under it first would look like a
  // hang-up to it.
  out.rz_exit = finish_rz(rz);
  close(rz.sender_fd);
  return out;
}

class ZmodemToRz : public ::testing::TestWithParam<LineKind> {
 protected:
  void SetUp() override {
    if (!have_rz()) GTEST_SKIP() << "rz (lrzsz) is not installed";
    transfer::init_time_base();
    root_ = fs::temp_directory_path() /
            ("zmrz_" + std::to_string(getpid()) + "_" + std::to_string(counter_++));
    fs::create_directories(root_ / "out");
    fs::create_directories(root_ / "in");
  }
  void TearDown() override {
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }
  fs::path out_dir() const { return root_ / "out"; }
  fs::path in_dir() const { return root_ / "in"; }
  std::string rz_log() const {
    auto v = read_file(in_dir() / "rz.log");
    return std::string(v.begin(), v.end());
  }

  fs::path root_;
  static inline int counter_ = 0;
};

struct FileCase {
  const char* name;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
  const char* mask;  // relative to the send directory
  std::vector<std::string> rz_args;
  bool damaged;
  bool restarts = false;  // the receiver is bound to ask for repositions
};

std::vector<FileCase> file_cases() {
  return {
      {"one_mib_random", {{"random.bin", random_bytes(1 << 20, 1)}}, "random.bin", {}, false},
      {"wildcard_batch",
       {{"a.dat", random_bytes(70000, 2)},
        {"b.dat", text_bytes(5000)},
        {"c.dat", random_bytes(1, 3)},
        {"skip.txt", text_bytes(100)}},
       "*.dat",
       {},
       false},
      {"zero_bytes", {{"empty.bin", {}}}, "empty.bin", {}, false},
      {"every_byte_value", {{"bytes.bin", every_byte(256)}}, "bytes.bin", {}, false},
      {"every_byte_value_escctl", {{"bytes.bin", every_byte(64)}}, "bytes.bin", {"-e"}, false},
  };
}

std::vector<FileCase> damaged_cases() {
  return {{"damaged_line",
           {{"random.bin", random_bytes(512 << 10, 4)}, {"text.txt", text_bytes(200000)}},
           "*.*",
           {},
           true,
           true},
          // rz itself spoils a byte in every 3000 it reads: hundreds of repositions in a row.
          {"receiver_errors",
           {{"random.bin", random_bytes(512 << 10, 8)}},
           "random.bin",
           {"--errors", "3000"},
           false,
           true}};
}

class ZmodemToRzCases : public ZmodemToRz {
 protected:
  void run_cases(const std::vector<FileCase>& cases);
};

TEST_P(ZmodemToRzCases, FilesArriveByteForByte) {
  run_cases(file_cases());
}

// One byte in 20,000 corrupted and one in 50,000 dropped on the way to rz: ZRPOS and the
// smaller blocks still bring every file over intact.
TEST_P(ZmodemToRzCases, FilesArriveThroughADamagedLine) {
  run_cases(damaged_cases());
}

void ZmodemToRzCases::run_cases(const std::vector<FileCase>& cases) {
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    for (auto& e : fs::directory_iterator(out_dir())) fs::remove(e.path(), ec);
    for (auto& e : fs::directory_iterator(in_dir())) fs::remove(e.path(), ec);
    for (auto& [name, data] : c.files) write_file(out_dir() / name, data);

    SendResult r =
        send_to_rz(GetParam(), in_dir(), dos_name(out_dir() / c.mask), c.rz_args, c.damaged);
    EXPECT_EQ(r.status, 0) << rz_log();
    ASSERT_GE(r.rz_exit, 0) << "rz did not end\n" << rz_log();
    EXPECT_EQ(r.rz_exit, 0) << rz_log();
    for (auto& [name, data] : c.files) {
      bool wanted = std::string(c.mask) == "*.*" || name.ends_with(".dat") || name == c.mask;
      if (!wanted) {
        EXPECT_FALSE(fs::exists(in_dir() / name)) << name;
        continue;
      }
      ASSERT_TRUE(fs::exists(in_dir() / name)) << name << "\n" << rz_log();
      const std::vector<std::uint8_t> got = read_file(in_dir() / name);
      std::size_t at = 0;
      while (at < got.size() && at < data.size() && got[at] == data[at]) ++at;
      EXPECT_TRUE(got == data) << name << ": " << got.size() << " bytes of " << data.size()
                               << ", the first difference at " << at << "\n"
                               << rz_log();
    }
    if (c.restarts) {
      // The line did its damage and the sender answered it with smaller blocks.
      EXPECT_GT(r.total_errors, 0u);
      EXPECT_LT(r.smallest_block, 1024u);
    }
  }
}

// rz without -y keeps a file that exists (ZSKIP); the next file of the batch still arrives.
TEST_P(ZmodemToRz, RefusedFileIsSkippedAndTheNextArrives) {
  auto first = random_bytes(5000, 5), second = random_bytes(9000, 6);
  auto kept = text_bytes(1234);
  write_file(out_dir() / "a.bin", first);
  write_file(out_dir() / "b.bin", second);
  write_file(in_dir() / "a.bin", kept);
  // The receiver's copy is the newer one, so no management rule lets rz replace it.
  auto now = fs::file_time_type::clock::now();
  fs::last_write_time(out_dir() / "a.bin", now - std::chrono::hours(48));
  fs::last_write_time(in_dir() / "a.bin", now + std::chrono::hours(48));
  SendResult r = send_to_rz(GetParam(), in_dir(), dos_name(out_dir() / "*.bin"), {}, false);
  EXPECT_EQ(r.status, 0) << rz_log();
  EXPECT_TRUE(read_file(in_dir() / "a.bin") == kept) << rz_log();
  EXPECT_TRUE(read_file(in_dir() / "b.bin") == second) << rz_log();
}

// rz -r resumes a partial file: the data starts at its length, which is the initial offset
// (what a throughput display leaves out).
TEST_P(ZmodemToRz, ResumedFileStartsAtTheReceiversOffset) {
  auto data = random_bytes(300000, 7);
  write_file(out_dir() / "big.bin", data);
  write_file(in_dir() / "big.bin", std::vector<std::uint8_t>(data.begin(), data.begin() + 100000));
  SendResult r = send_to_rz(GetParam(), in_dir(), dos_name(out_dir() / "big.bin"), {"-r"}, false);
  EXPECT_EQ(r.status, 0) << rz_log();
  // rz restarts at a whole number of its blocks at or below what it has.
  EXPECT_GT(r.initial_offset, 0);
  EXPECT_LE(r.initial_offset, 100000);
  EXPECT_TRUE(read_file(in_dir() / "big.bin") == data) << rz_log();
}

INSTANTIATE_TEST_SUITE_P(Lines, ZmodemToRzCases, ::testing::Values(LineKind::socket, LineKind::pty),
                         [](const auto& info) {
                           return info.param == LineKind::socket ? "socket" : "pty";
                         });
INSTANTIATE_TEST_SUITE_P(Lines, ZmodemToRz, ::testing::Values(LineKind::socket, LineKind::pty),
                         [](const auto& info) {
                           return info.param == LineKind::socket ? "socket" : "pty";
                         });

}  // namespace
