// Our sender (zsend) and lrzsz's sz side by side, each sending the same 16 MiB file to rz on
// the same kind of link (a socket pair, a pty), random data and text: throughput, the ratio
// ours/sz, and the CPU seconds per MiB of each sender (its own rusage, user + system).
// Then recovery: 1 MiB to an rz that spoils a byte in every 3000 it reads (--errors 3000), the
// time of each sender and the repositions rz asked for (its ZRPOS headers, counted on a relay
// between the two).
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Size of the random and text files, and the divisor behind MiB/s and CPU s/MiB. It must stay at
// least noisy_size, because the noisy file is copied from the first bytes of the random data.
constexpr std::size_t file_size = 16u << 20;
constexpr std::size_t noisy_size = 1u << 20;

struct Run {
  double seconds = 0;      // wall time of the sender
  double cpu_seconds = 0;  // the sender's user + system time
  bool ok = false;
  // Stays -1 when no relay ran, so 0 means a relayed run in which no ZRPOS was seen.
  long restarts = -1;  // ZRPOS headers from rz, when relayed
};

// Passes bytes both ways between the sender's end and rz's, counting rz's ZRPOS hex headers,
// until either side closes.
class Relay {
 public:
  Relay(int sender_fd, int rz_fd) : a_(sender_fd), b_(rz_fd) {
    thread_ = std::thread([this] { run(); });
  }
  // The thread is joined here, so both descriptors must stay open until the destructor returns.
  ~Relay() {
    stop_ = true;
    thread_.join();
  }
  long zrpos_count() const { return count_; }

 private:
  // Writes all n bytes, resuming after partial writes. EAGAIN and EINTR lead to a poll of at most
  // 100 ms and another try; any other error returns false, which ends the relay.
  static bool write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
      ssize_t w = ::write(fd, p, n);
      if (w <= 0) {
        struct pollfd q {
          fd, POLLOUT, 0
        };
        if (w < 0 && errno != EAGAIN && errno != EINTR) return false;
        ::poll(&q, 1, 100);
        continue;
      }
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }
  void run() {
    // The start of a ZMODEM hex header: two pads, ZDLE, 'B', then frame type 09. The literal is
    // split because "\x18B" would be read as one longer hex escape.
    static const std::string zrpos =
        "**\x18"
        "B09";
    std::string tail;
    char buf[65536];
    while (!stop_) {
      struct pollfd p[2] = {{a_, POLLIN, 0}, {b_, POLLIN, 0}};
      // The time-out brings an idle thread back to the stop_ test every 100 ms.
      if (::poll(p, 2, 100) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        // Hang-ups and errors are let through too, so that the read below reports the end of the
        // line.
        if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        ssize_t n = ::read(p[i].fd, buf, sizeof buf);
        if (n <= 0) return;
        if (!write_all(i == 0 ? b_ : a_, buf, static_cast<std::size_t>(n))) return;
        if (i == 1) {
          std::string seen = tail + std::string(buf, static_cast<std::size_t>(n));
          for (std::size_t at = seen.find(zrpos); at != std::string::npos;
               at = seen.find(zrpos, at + 1))
            ++count_;
          // Keeps the last 5 bytes, one less than the 6-byte pattern. A header cut after "**\x18B"
          // is then found when "09" arrives, and one already counted can't be counted again.
          tail = seen.substr(seen.size() - std::min(seen.size(), zrpos.size() - 1));
        }
      }
    }
  }
  // Borrowed descriptors: the relay never closes them.
  int a_, b_;
  std::atomic<bool> stop_{false};
  std::atomic<long> count_{0};
  std::thread thread_;
};

// Starts args[0] in dir with fd as its standard input and output, and returns the child's pid.
// Inside the child, a failed chdir exits with 126 and a failed exec with 127, so the caller sees
// either as a non-zero status.
pid_t spawn(const std::vector<std::string>& args, int fd, const fs::path& dir, bool raw_tty) {
  pid_t pid = fork();
  if (pid == 0) {
    if (raw_tty) {
      // Only a session leader can take a controlling terminal, so setsid comes before TIOCSCTTY.
      // Raw mode then keeps the terminal from echoing or altering the binary stream.
      setsid();
      ioctl(fd, TIOCSCTTY, 0);
      struct termios t;
      tcgetattr(fd, &t);
      cfmakeraw(&t);
      tcsetattr(fd, TCSANOW, &t);
    }
    if (chdir(dir.c_str()) != 0) _exit(126);
    dup2(fd, 0);
    dup2(fd, 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    // Drops the inherited copies of the other line ends; a copy left open in a child would hold
    // back end of file from its peer.
    for (int i = 3; i < 1024; ++i) close(i);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // _exit leaves alone the stdio buffers copied from the parent, which would otherwise be
    // printed twice.
    _exit(127);
  }
  return pid;
}

// One transfer: empties recv_dir, builds the link, starts rz, then the sender, and waits for both.
// With relayed set, the sender talks to a second socket pair and the Relay carries bytes between
// that and the link, even when the link is a pty.
Run send_once(const std::vector<std::string>& sender, bool pty, const fs::path& file,
              const fs::path& recv_dir, std::size_t size = file_size,
              const std::vector<std::string>& rz_args = {}, bool relayed = false) {
  Run run;
  // A file left by an earlier run would otherwise pass the size check at the end.
  fs::remove_all(recv_dir);
  fs::create_directories(recv_dir);
  int sender_fd = -1, receiver_fd = -1;
  if (pty) {
    sender_fd = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(sender_fd);
    unlockpt(sender_fd);
    receiver_fd = open(ptsname(sender_fd), O_RDWR | O_NOCTTY);
  } else {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    sender_fd = sv[0];
    receiver_fd = sv[1];
  }
  std::vector<std::string> rz_argv = {"rz", "-y"};
  rz_argv.insert(rz_argv.end(), rz_args.begin(), rz_args.end());
  pid_t rz = spawn(rz_argv, receiver_fd, recv_dir, pty);
  std::unique_ptr<Relay> relay;
  int relay_end = -1, line_fd = sender_fd;
  if (relayed) {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    line_fd = sv[0];
    relay_end = sv[1];
    relay = std::make_unique<Relay>(relay_end, sender_fd);
  }
  std::vector<std::string> args = sender;
  args.push_back(file.string());
  // The clock starts after rz has been spawned, but the sender's own fork and exec count.
  auto start = std::chrono::steady_clock::now();
  pid_t tx = spawn(args, line_fd, file.parent_path(), false);
  int status = 0;
  struct rusage usage {};
  // wait4 gives the usage of this one child, so the CPU time of rz and the relay thread stays out.
  wait4(tx, &status, 0, &usage);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpu_seconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                    usage.ru_stime.tv_usec / 1e6;
  int rz_status = 0;
  // Gives rz up to 600 × 50 ms, about 30 seconds, to finish by itself.
  for (int i = 0; i < 600 && waitpid(rz, &rz_status, WNOHANG) != rz; ++i) usleep(50000);
  // 0 means rz is still running. If the loop has already reaped it, this call returns -1 and
  // nothing is killed.
  if (waitpid(rz, &rz_status, WNOHANG) == 0) {
    kill(rz, SIGKILL);
    waitpid(rz, &rz_status, 0);
  }
  if (relay) {
    // The count is read before reset destroys the relay, and the relay is gone before the
    // descriptors it uses are closed.
    run.restarts = relay->zrpos_count();
    close(line_fd);
    relay.reset();
  }
  close(sender_fd);
  close(receiver_fd);
  if (relay_end >= 0) close(relay_end);
  std::error_code ec;
  // When the received file is missing, file_size returns the largest uintmax_t instead of
  // throwing, so the comparison fails.
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           fs::file_size(recv_dir / file.filename(), ec) == size;
  return run;
}

}  // namespace

// With the argument "noisy" only the recovery runs.
int main(int argc, char** argv) {
  const bool noisy_only = argc > 1 && std::string(argv[1]) == "noisy";
  if (std::system("command -v rz >/dev/null && command -v sz >/dev/null") != 0) {
    std::printf("rz and sz (lrzsz) are needed\n");
    return 0;
  }
  const fs::path root = fs::temp_directory_path() / ("zmbench_" + std::to_string(getpid()));
  fs::create_directories(root / "send");
  // The fixed seed gives the same bytes on each run, so results can be compared.
  std::mt19937 gen(1);
  std::string random(file_size, '\0');
  for (char& c : random) c = static_cast<char>(gen());
  // The temporary stream closes at the end of the statement, so the file is complete before a
  // sender opens it.
  std::ofstream(root / "send" / "random.bin", std::ios::binary) << random;
  std::string text;
  const std::string line = "The quick brown fox jumps over the lazy dog, 0123456789.\r\n";
  while (text.size() < file_size) text += line;
  // The line has 58 bytes, so the last copy is cut to 20 to reach exactly 16 MiB.
  text.resize(file_size);
  std::ofstream(root / "send" / "text.txt", std::ios::binary) << text;

  // The child changes directory before exec, so a relative path here would be resolved from the
  // folder of the file being sent.
  const std::string zsend = std::string(DROVAN_BIN_DIR) + "/zsend";
  const double mib = file_size / 1048576.0;
  if (!noisy_only)
    std::printf("%-7s %-6s %-6s %9s %9s %9s %12s\n", "link", "data", "sender", "seconds", "MiB/s",
                "ours/sz", "CPU s/MiB");
  for (bool pty : {false, true}) {
    if (noisy_only) break;
    for (const char* name : {"random.bin", "text.txt"}) {
      const fs::path file = root / "send" / name;
      Run ours = send_once({zsend}, pty, file, root / "recv");
      Run theirs = send_once({"sz", "-q"}, pty, file, root / "recv");
      const char* link = pty ? "pty" : "socket";
      const char* data = name[0] == 'r' ? "random" : "text";
      std::printf("%-7s %-6s %-6s %9.3f %9.2f %9s %12.4f%s\n", link, data, "zsend", ours.seconds,
                  mib / ours.seconds, "", ours.cpu_seconds / mib, ours.ok ? "" : "  FAILED");
      // The ratio compares throughput, so the times are inverted: 2 s for ours against 3 s for sz
      // prints 1.50, and above 1 ours is faster.
      std::printf("%-7s %-6s %-6s %9.3f %9.2f %9.2f %12.4f%s\n", link, data, "sz", theirs.seconds,
                  mib / theirs.seconds, theirs.seconds / ours.seconds, theirs.cpu_seconds / mib,
                  theirs.ok ? "" : "  FAILED");
      std::fflush(stdout);
    }
  }

  // Recovery on a noisy line: the same 1 MiB through an rz that damages what it reads.
  std::string noisy(random.begin(), random.begin() + noisy_size);
  std::ofstream(root / "send" / "noisy.bin", std::ios::binary) << noisy;
  const fs::path noisy_file = root / "send" / "noisy.bin";
  const std::vector<std::string> errors = {"--errors", "3000"};
  std::printf("\nrz --errors 3000, 1 MiB random, through a relay that counts rz's ZRPOS\n");
  std::printf("%-7s %-6s %9s %9s %9s\n", "link", "sender", "seconds", "restarts", "ours/sz");
  for (bool pty : {false, true}) {
    const char* link = pty ? "pty" : "socket";
    Run ours = send_once({zsend}, pty, noisy_file, root / "recv", noisy_size, errors, true);
    Run theirs = send_once({"sz", "-q"}, pty, noisy_file, root / "recv", noisy_size, errors, true);
    // Here the ratio compares times: 2 s against 3 s prints 0.67, and below 1 ours is faster.
    std::printf("%-7s %-6s %9.3f %9ld %9.2f%s\n", link, "zsend", ours.seconds, ours.restarts,
                ours.seconds / theirs.seconds, ours.ok ? "" : "  FAILED");
    std::printf("%-7s %-6s %9.3f %9ld %9s%s\n", link, "sz", theirs.seconds, theirs.restarts, "",
                theirs.ok ? "" : "  FAILED");
    std::fflush(stdout);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
