// zsend to zmodem.js, the receiver of browser terminals, a second ZMODEM peer none of us wrote:
// over a socket, a batch of files of every kind arrives byte for byte. zmodem.js comes from npm
// (scripts/setup puts it under .cache/npm); without node or the package the test is skipped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/wait.h"

namespace fs = std::filesystem;

namespace {

const fs::path zmodemjs_dir =
    fs::path(DROVAN_SOURCE_DIR) / ".cache" / "npm" / "node_modules" / "zmodem.js";

// A file that cannot be opened reads as an empty string, so the failure messages below can quote
// an error file that was never written.
std::string read_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Runs argv in dir with fd as standard input and output and stderr into err_file.
pid_t spawn(const std::vector<std::string>& args, int fd, const fs::path& dir,
            const fs::path& err_file) {
  // The child leaves through _exit when it cannot go on, so the test program's exit handlers and
  // buffered output do not run a second time. 126 tells of a failed chdir, 127 of a failed exec.
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    dup2(fd, 0);
    dup2(fd, 1);
    int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err >= 0) dup2(err, 2);
    // Closes the inherited copies of both socket ends. If the child kept the peer's end open, it
    // would not see the stream end when the peer exits.
    for (int i = 3; i < 1024; ++i) close(i);
    unsetenv("DROVAN_COM1");
    setenv("ZMODEMJS_PATH", zmodemjs_dir.c_str(), 1);
    std::vector<char*> argv;
    // The pointers lead into args, which stays alive in the child until execvp replaces the
    // process.
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Gives the exit code, or a negative value once the time is up. The process is then killed and
// reaped, so none outlives the test.
int wait_bounded(pid_t pid) {
  const int code = timed::wait_exit(pid, timed::process_end_budget);
  if (code < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return code;
}

TEST(ZsendToZmodemJs, FilesArriveByteForByte) {
  if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  if (!fs::exists(zmodemjs_dir / "package.json"))
    GTEST_SKIP() << "zmodem.js is not installed (scripts/setup)";
  const fs::path root = fs::temp_directory_path() / ("zsend_js_" + std::to_string(getpid()));
  const fs::path out = root / "out", in = root / "in";
  fs::create_directories(out);
  fs::create_directories(in);

  // The fixed seed gives the same bytes on each run.
  std::mt19937 gen(21);
  std::string random(300000, '\0'), every_byte, text;
  for (char& c : random) c = static_cast<char>(gen());
  // 64 rounds of the 256 byte values make 16384 bytes, so control characters and bytes with the
  // high bit set all cross the line.
  for (int r = 0; r < 64; ++r)
    for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
  while (text.size() < 20000) text += "@\r\nThe quick brown fox @ jumps over the lazy dog\r\n";
  const std::vector<std::pair<std::string, std::string>> files = {
      {"random.bin", random}, {"bytes.bin", every_byte}, {"text.txt", text}, {"empty.dat", ""}};
  for (const auto& [name, data] : files) std::ofstream(out / name, std::ios::binary) << data;

  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  const std::string script = std::string(DROVAN_SOURCE_DIR) + "/tests/e2e/zmodemjs_receive.js";
  pid_t js = spawn({"node", script, in.string()}, sv[1], in, root / "js.err");
  // No shell is involved, so the "*.bin" pattern reaches zsend unexpanded and must match
  // random.bin and bytes.bin there; the other two files go by name.
  pid_t zs = spawn({std::string(DROVAN_BIN_DIR) + "/zsend", out.string() + "/*.bin",
                    out.string() + "/text.txt", out.string() + "/empty.dat"},
                   sv[0], out, root / "zsend.err");
  // The children hold their own copies by now. With the test's copies closed, the end of one
  // program is seen by the other as the end of the stream.
  close(sv[0]);
  close(sv[1]);
  EXPECT_EQ(wait_bounded(zs), 0) << read_text(root / "zsend.err");
  EXPECT_EQ(wait_bounded(js), 0) << read_text(root / "js.err");
  for (const auto& [name, data] : files) {
    ASSERT_TRUE(fs::exists(in / name)) << name << "\n" << read_text(root / "js.err");
    // Comparing inside EXPECT_TRUE keeps up to 300000 raw bytes out of a failure message; the
    // file's name is printed instead.
    EXPECT_TRUE(read_text(in / name) == data) << name;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
