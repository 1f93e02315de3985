// zsend, the door's sender as a program, on standard input and output, with rz on the other
// end of a socket: the files arrive, and the exit code and standard error tell what happened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/wait.h"
#include "transfer/support/zmodem_headers.h"

namespace fs = std::filesystem;

namespace {

// Frame types a receiver sends.
constexpr std::uint8_t zrinit_type = 1, zrpos_type = 9;

std::string read_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Runs argv in dir with fd as standard input and output and stderr into err_file; the line is
// standard input and output unless com1 names another.
pid_t spawn(const std::vector<std::string>& args, int fd, const fs::path& dir,
            const fs::path& err_file, const char* com1 = nullptr) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    dup2(fd, 0);
    dup2(fd, 1);
    int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err >= 0) dup2(err, 2);
    for (int i = 3; i < 1024; ++i) close(i);
    unsetenv("DROVAN_COM1");
    if (com1 != nullptr) setenv("DROVAN_COM1", com1, 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Waits at most a minute by the clock and gives the exit code; -1 when the program had to be
// killed.
int wait_bounded(pid_t pid) {
  const int code = timed::wait_exit(pid, timed::process_end_budget);
  if (code < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return code;
}

struct Case {
  const char* name;
  std::vector<std::string> args;  // relative to the send directory
  std::vector<std::string> expected_files;
  int exit_code;
  const char* message;  // expected in zsend's standard error
};

TEST(Zsend, SendsToRzOverASocket) {
  if (std::system("command -v rz >/dev/null 2>&1") != 0) GTEST_SKIP() << "rz is not installed";
  const fs::path root = fs::temp_directory_path() / ("zsend_" + std::to_string(getpid()));
  const fs::path out = root / "out";
  fs::create_directories(out);
  std::mt19937 gen(9);
  std::string big(400000, '\0'), small = "a few words\r\n@\r\n";
  for (char& c : big) c = static_cast<char>(gen());
  std::ofstream(out / "big.bin", std::ios::binary) << big;
  std::ofstream(out / "small.txt", std::ios::binary) << small;

  const std::string zsend = std::string(DROVAN_BIN_DIR) + "/zsend";
  const std::vector<Case> cases = {
      {"wildcard and a plain name",
       {out.string() + "/*.bin", out.string() + "/small.txt"},
       {"big.bin", "small.txt"},
       0,
       "2 of 2 file(s) sent"},
      {"a name that matches nothing",
       {out.string() + "/none.*", out.string() + "/small.txt"},
       {"small.txt"},
       1,
       "no such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path in = root / "in";
    std::error_code ec;
    fs::remove_all(in, ec);
    fs::create_directories(in);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    pid_t rz = spawn({"rz"}, sv[1], in, root / "rz.err");
    std::vector<std::string> args = {zsend};
    args.insert(args.end(), c.args.begin(), c.args.end());
    pid_t zs = spawn(args, sv[0], in, root / "zsend.err");
    close(sv[0]);
    close(sv[1]);
    int zsend_code = wait_bounded(zs);
    int rz_code = wait_bounded(rz);
    std::string errors = read_text(root / "zsend.err");
    EXPECT_EQ(zsend_code, c.exit_code) << errors;
    EXPECT_EQ(rz_code, 0) << read_text(root / "rz.err");
    EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
    for (const std::string& name : c.expected_files)
      EXPECT_EQ(read_text(in / name), read_text(out / name)) << name;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
}

// A receiver that hangs up (its end of the socket closed) before its first answer or in the
// middle of the data: zsend notices at once, not after a minute's wait for an answer, and
// ends with exit code 1 and says so.
TEST(Zsend, AReceiverThatHangsUpEndsTheTransferAtOnce) {
  const fs::path root = fs::temp_directory_path() / ("zsend_hup_" + std::to_string(getpid()));
  fs::create_directories(root);
  std::mt19937 gen(10);
  std::string big(4 << 20, '\0');
  for (char& c : big) c = static_cast<char>(gen());
  std::ofstream(root / "big.bin", std::ios::binary) << big;
  const std::string zsend = std::string(DROVAN_BIN_DIR) + "/zsend";

  struct HangUp {
    const char* when;
    bool after_data;  // else right after the sender's ZRQINIT
  };
  for (const HangUp& c :
       {HangUp{"before the first answer", false}, HangUp{"in the middle of the data", true}}) {
    SCOPED_TRACE(c.when);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    pid_t zs = spawn({zsend, (root / "big.bin").string()}, sv[0], root, root / "zsend.err");
    close(sv[0]);
    std::string seen;
    const timed::Sink take = [&](std::string_view bytes) { seen.append(bytes); };
    auto has = [&](const std::string& what) { return seen.find(what) != std::string::npos; };
    ASSERT_TRUE(timed::read_until(sv[1], timed::screen_budget, take, [&] {
      return has(
          "**\x18"
          "B00");
    }));
    if (c.after_data) {
      const std::string zrinit = zmtest::hex_header(zrinit_type, 0, 0, 0, 0x23);
      ASSERT_EQ(write(sv[1], zrinit.data(), zrinit.size()), static_cast<ssize_t>(zrinit.size()));
      // The file information ends with ZCRCW; then the data from 0 is asked for.
      ASSERT_TRUE(
          timed::read_until(sv[1], timed::screen_budget, take, [&] { return has("\x18k"); }));
      const std::string zrpos = zmtest::hex_header(zrpos_type);
      ASSERT_EQ(write(sv[1], zrpos.data(), zrpos.size()), static_cast<ssize_t>(zrpos.size()));
      const std::size_t from = seen.size();
      ASSERT_TRUE(timed::read_until(sv[1], timed::screen_budget, take,
                                    [&] { return seen.size() - from >= 65536; }));
    }
    close(sv[1]);
    const auto hung_up = std::chrono::steady_clock::now();
    const int code = wait_bounded(zs);
    const auto took = std::chrono::steady_clock::now() - hung_up;
    const std::string errors = read_text(root / "zsend.err");
    EXPECT_EQ(code, 1) << errors;
    EXPECT_LT(took, std::chrono::seconds(20)) << "the hang-up was noticed only by a time-out";
    EXPECT_NE(errors.find("carrier lost"), std::string::npos) << errors;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
}

// --baud sets the rate that a paced line keeps: the transfer takes no less than the rate
// allows. Unset, the UART's 9600 bit/s would need 4.3 s at the least for what takes 0.4 s at
// 115200, and the FOSSIL would leave the line unpaced. The FOSSIL offers 38400 bit/s at most
// and says so for more.
TEST(Zsend, BaudSetsTheRateOfAPacedLine) {
  if (std::system("command -v rz >/dev/null 2>&1") != 0) GTEST_SKIP() << "rz is not installed";
  const fs::path root = fs::temp_directory_path() / ("zsend_baud_" + std::to_string(getpid()));
  fs::create_directories(root / "out");
  std::mt19937 gen(11);
  std::string data(4096, '\0');
  for (char& c : data) c = static_cast<char>(gen());
  std::ofstream(root / "out" / "rate.bin", std::ios::binary) << data;
  const std::string zsend = std::string(DROVAN_BIN_DIR) + "/zsend";
  const double unset_rate_least_s = double(data.size()) * 10 / 9600;

  struct RateCase {
    const char* name;
    std::vector<std::string> options;
    int exit_code;
    double bits_per_second;  // 0: nothing is sent
    bool unset_is_slower;    // without --baud the line would be slower (the UART's 9600)
    const char* message;
  };
  const RateCase cases[] = {
      {"the UART at 115200", {"--baud", "115200"}, 0, 115200, true, "1 of 1 file(s) sent"},
      {"the FOSSIL at 38400", {"--fossil", "--baud=38400"}, 0, 38400, false, "1 of 1 file(s) sent"},
      {"the FOSSIL has no 115200",
       {"--fossil", "--baud", "115200"},
       3,
       0,
       false,
       "cannot be set to 115200 bit/s by the FOSSIL driver"},
  };
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path in = root / "in";
    std::error_code ec;
    fs::remove_all(in, ec);
    fs::create_directories(in);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    pid_t rz = c.exit_code == 0 ? spawn({"rz"}, sv[1], in, root / "rz.err") : -1;
    std::vector<std::string> args = {zsend};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back((root / "out" / "rate.bin").string());
    const auto start = std::chrono::steady_clock::now();
    pid_t zs = spawn(args, sv[0], in, root / "zsend.err", "fd:0,pace");
    close(sv[0]);
    const int code = wait_bounded(zs);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(sv[1]);
    const std::string errors = read_text(root / "zsend.err");
    EXPECT_EQ(code, c.exit_code) << errors;
    EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
    if (rz > 0) {
      // On a loaded machine rz may ask again for the next file before the ZFIN reaches it;
      // the sender then sends ZFIN twice, as it must, and ends after the first answer, and rz's
      // answer to the second finds the socket gone. The transfer itself is whole either way.
      const int rz_code = wait_bounded(rz);
      const std::string rz_said = read_text(root / "rz.err");
      const bool answered_after_the_end =
          rz_code == 128 + SIGPIPE && rz_said.find("4096/   4096") != std::string::npos;
      EXPECT_TRUE(rz_code == 0 || answered_after_the_end) << rz_code << " " << rz_said;
      EXPECT_EQ(read_text(in / "rate.bin"), data);
    }
    if (c.bits_per_second > 0) {
      EXPECT_GE(took, 0.8 * double(data.size()) * 10 / c.bits_per_second) << "not paced";
      if (c.unset_is_slower) {
        EXPECT_LT(took, unset_rate_least_s) << "the rate was not set";
      }
    }
  }
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
