/*
 * Runs kelreq in a tmux pane, which is the sysop's screen, while the test plays the remote caller
 * over a loopback TCP connection. SampleBbs lays out the files, TmuxDoor starts the door and reads
 * its pane, and DeskCall combines them with a CallerLine into test steps. CallerLine feeds the
 * door's bytes to a terminal until a ZMODEM request appears, then relays them to a forked rz until
 * that has ended. There is no reader thread: bytes move in pump(), so a wait has to keep calling
 * it. The line must listen before the door starts, because the door is given its port.
 */
#include "door_in_tmux.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

namespace door_e2e {

namespace {

// A ZMODEM hex header starts with two asterisks, the byte 0x18 and a B, followed by the frame type
// in two hex digits: 00 is ZRQINIT, 08 is ZFIN. The literals are split because B00 would otherwise
// be read as more digits of the \x18 escape.
constexpr const char zrqinit[] =
    "**\x18"
    "B00";
constexpr const char zfin[] =
    "**\x18"
    "B08";

}  // namespace

bool have_tool(const std::string& probe) {
  return std::system((probe + " >/dev/null 2>&1").c_str()) == 0;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& p, const std::string& data) {
  std::ofstream(p, std::ios::binary) << data;
}

std::string random_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

// Starts argv without a shell, so arguments need no quoting, and returns its standard output. *rc
// gets the exit code, or -1 if a signal ended it. It is left alone when the pipe can't be made, so
// callers set it to -1 beforehand.
std::string run(const std::vector<std::string>& argv, int* rc) {
  int out[2];
  if (::pipe(out) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0);
    ::dup2(devnull, 2);
    // tmux leaves a server running after new-session. If that inherited the caller's sockets,
    // closing them in the test would not end the connection.
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  // The wait comes after the output has been read to its end; the other way round, a child that
  // fills the pipe would block for ever.
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (rc != nullptr) *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return text;
}

void pause_ms(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SampleBbs::create(const std::string& tag) {
  root_ = fs::temp_directory_path() / ("drovan_" + tag + "_" + std::to_string(::getpid()));
  // Clears what an earlier process with the same pid may have left, since copy_file fails on an
  // existing target.
  fs::remove_all(root_);
  fs::create_directories(root_ / "BBS" / "desk");
  fs::create_directories(root_ / "BBS" / "DISPLAY");
  fs::create_directories(root_ / "FILES");
  fs::create_directories(root_ / "download");
  const fs::path sample = fs::path(DROVAN_SOURCE_DIR) / "examples" / "bbs";
  fs::copy_file(sample / "kel_req.cfg", root_ / "BBS" / "kel_req.cfg");
  for (const char* f : {"LANGUAGE.001", "kel_req.ans", "kel_reqi.ans"})
    fs::copy_file(sample / "desk" / f, root_ / "BBS" / "desk" / f);
  const std::string dropfile = std::string(DROVAN_BIN_DIR) + "/dropfile";
  const std::vector<std::string> caller = {
      "user_name=Sam Spade", "security_level=20", "page_length=23", "time_left=30", "ansi=1",
      "language=1"};
  auto door_file = [&](const std::string& name, std::vector<std::string> fields) {
    std::vector<std::string> argv = {dropfile, "new", "door", (root_ / "BBS" / name).string()};
    argv.insert(argv.end(), caller.begin(), caller.end());
    argv.insert(argv.end(), fields.begin(), fields.end());
    int rc = -1;
    run(argv, &rc);
    EXPECT_EQ(rc, 0) << "dropfile " << name;
  };
  // Node 1: a caller on COM1 at the 9600 bit/s a BIOS leaves the port at. Node 0: local.
  door_file("TDLDOOR.DA1", {"local=0", "node=1", "com_port=1", "baud_rate=9600", "port_driver=0"});
  door_file("TDLDOOR.DA0", {"local=1", "node=0", "com_port=0"});
  // The display directory is a DOS path. TmuxDoor::start points DROVAN_DRIVE_C at root_, where
  // BBS/DISPLAY was made above.
  for (const char* cfg : {"TIDAL.CF1", "TIDAL.CF0"}) {
    int rc = -1;
    run({dropfile, "new", "config", (root_ / "BBS" / cfg).string(), "board_name=The Glyph Board",
         "display_directory=C:\\BBS\\DISPLAY\\"},
        &rc);
    EXPECT_EQ(rc, 0) << "dropfile " << cfg;
  }
}

void SampleBbs::remove() {
  std::error_code ec;
  // root_ is empty when the test was skipped before create().
  if (!root_.empty()) fs::remove_all(root_, ec);
}

CallerLine::~CallerLine() {
  if (rz_pid_ > 0) {
    ::kill(rz_pid_, SIGKILL);
    ::waitpid(rz_pid_, nullptr, 0);
  }
  for (int fd : {rz_fd_, fd_, listener_})
    if (fd >= 0) ::close(fd);
}

// The port in the zeroed address is 0, so the system picks a free one, and getsockname reads it
// back for port(). After a failure the destructor still closes the socket.
bool CallerLine::listen() {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener_, 1) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return false;
  port_ = ntohs(a.sin_port);
  return true;
}

std::string CallerLine::rz_log() const {
  return read_file(download_.parent_path() / "rz.log");
}

// Waits up to wait_ms for the first bytes, then goes on with a timeout of 0 until nothing more is
// ready. Without a usable line it sleeps instead, so that a loop around it doesn't spin. A hung-up
// line is still pumped during a session, to collect the end of rz.
void CallerLine::pump(int wait_ms) {
  if (!connected() || (hung_up_ && !session_)) {
    if (wait_ms > 0) pause_ms(wait_ms);
    return;
  }
  for (int timeout = wait_ms;; timeout = 0) {
    if (session_ && finish_session()) timeout = 0;
    // A line that has hung up polls ready for ever: it is no longer looked at.
    struct pollfd p[2] = {{hung_up_ ? -1 : fd_, POLLIN, 0}, {rz_fd_, POLLIN, 0}};
    const int n = session_ && !rz_closed_ ? 2 : 1;
    // Neither the release time of held bytes nor the exit of rz wakes poll, so the wait is cut to
    // 20 ms while either is due.
    if (session_ && (zfin_seen_ || rz_closed_)) timeout = std::min(timeout, 20);
    if (::poll(p, static_cast<nfds_t>(n), timeout) <= 0) {
      if (session_) release_held();
      return;
    }
    char buf[16384];
    if (p[0].revents & (POLLIN | POLLHUP)) {
      ssize_t got = ::read(fd_, buf, sizeof buf);
      if (got <= 0) {
        hung_up_ = true;
        return;
      }
      if (session_) {
        // During a session the door's bytes go to rz alone: the terminal doesn't see them and
        // received_ doesn't grow.
        write_all(rz_fd_, std::string(buf, static_cast<std::size_t>(got)));
        to_rz_ += static_cast<std::size_t>(got);
      } else {
        take(std::string(buf, static_cast<std::size_t>(got)));
      }
    }
    // n dates from before the poll. If take() has just started a session, p[1] was not polled and
    // is left for the next round.
    if (n == 2 && (p[1].revents & (POLLIN | POLLHUP))) {
      ssize_t got = ::read(rz_fd_, buf, sizeof buf);
      if (got <= 0)
        rz_closed_ = true;
      else
        from_rz(std::string(buf, static_cast<std::size_t>(got)));
    }
    if (session_) release_held();
  }
}

// The caller hangs up: rz is gone and the connection to the door is closed.
void CallerLine::hang_up() {
  // The pid and the descriptors are set to -1 so that the destructor doesn't kill or close them
  // again. A session cut off here is not counted in sessions_done_.
  if (rz_pid_ > 0) {
    ::kill(rz_pid_, SIGKILL);
    ::waitpid(rz_pid_, nullptr, 0);
    rz_pid_ = -1;
  }
  for (int* fd : {&rz_fd_, &fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  ::close(listener_);  // and no second call comes in
  listener_ = -1;
  session_ = false;
  hung_up_ = true;
}

void CallerLine::type(const std::string& keys) {
  ASSERT_TRUE(connected());
  ASSERT_FALSE(session_) << "the line belongs to rz";
  write_all(fd_, keys);
}

void CallerLine::write_all(int fd, const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    // With MSG_NOSIGNAL a closed peer gives an error instead of a SIGPIPE that would end the test
    // program; the remaining bytes are then dropped.
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

bool CallerLine::accept_now() {
  if (listener_ < 0) return false;
  struct pollfd p {
    listener_, POLLIN, 0
  };
  // The zero timeout keeps accept from blocking when no call has come in.
  if (::poll(&p, 1, 0) <= 0) return false;
  fd_ = ::accept(listener_, nullptr, nullptr);
  return fd_ >= 0;
}

// Passes the door's bytes to the terminal and watches for the ZMODEM request, which may be split
// over several reads. pending_ holds the part not yet decided.
void CallerLine::take(const std::string& bytes) {
  received_ += bytes;
  pending_ += bytes;
  const std::string request = zrqinit;
  const std::size_t at = pending_.find(request);
  if (at == std::string::npos) {
    // A start of the request (with the "rz" CR before it) stays for the next read.
    const std::string lead = "rz\r" + request;
    std::size_t keep = 0;
    // The longest matching tail wins. With "Hi rz\r**" pending, the last five characters match the
    // start of lead, so "Hi " is shown and "rz\r**" waits. The second comparison covers a request
    // without the "rz" CR.
    for (std::size_t n = std::min(pending_.size(), lead.size() - 1); n > 0 && keep == 0; --n)
      if (pending_.compare(pending_.size() - n, n, lead, 0, n) == 0 ||
          (n < request.size() && pending_.compare(pending_.size() - n, n, request, 0, n) == 0))
        keep = n;
    terminal.feed(pending_.substr(0, pending_.size() - keep));
    pending_.erase(0, pending_.size() - keep);
    return;
  }
  // The text before the request belongs on the screen, without the "rz" CR. What pending_ holds
  // from the request on goes neither to the terminal nor to rz.
  std::string before = pending_.substr(0, at);
  if (before.ends_with("rz\r")) before.resize(before.size() - 3);
  terminal.feed(before);
  pending_.clear();
  start_rz();
}

// Relays rz's output to the door up to the end of its ZFIN header and holds back what follows for
// 300 ms, so those bytes reach the door late and on their own. Bytes that come meanwhile join
// held_, which keeps their order.
void CallerLine::from_rz(const std::string& bytes) {
  if (!held_.empty() || zfin_seen_) {
    held_ += bytes;
    return;
  }
  scan_ += bytes;
  // A header at position 0 ends at 18: four characters up to the B, then 14 digits.
  const std::size_t at = scan_.find(zfin);
  // The header's type and four bytes and its check: 14 hex digits after the "B".
  const std::size_t check_end = at == std::string::npos ? at : at + 4 + 14;
  if (at == std::string::npos || scan_.size() < check_end) {
    // Only what may be the start of a ZFIN header waits for the next read.
    std::size_t keep = at == std::string::npos ? 0 : scan_.size() - at;
    const std::string lead = zfin;
    // Runs only when no header start was found; an incomplete header has already set keep to its
    // whole length.
    for (std::size_t n = std::min(scan_.size(), lead.size() - 1); n > 0 && keep == 0; --n)
      if (scan_.compare(scan_.size() - n, n, lead, 0, n) == 0) keep = n;
    write_all(fd_, scan_.substr(0, scan_.size() - keep));
    scan_.erase(0, scan_.size() - keep);
    return;
  }
  write_all(fd_, scan_.substr(0, check_end));
  held_ = scan_.substr(check_end);
  scan_.clear();
  zfin_seen_ = true;
  release_at_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
}

// Once held_ is empty and zfin_seen_ is false, from_rz() goes back to scanning, so a later ZFIN is
// held in the same way.
void CallerLine::release_held() {
  if (zfin_seen_ && std::chrono::steady_clock::now() >= release_at_) {
    write_all(fd_, held_);
    held_.clear();
    zfin_seen_ = false;
    release_at_ = std::chrono::steady_clock::time_point::max();
  }
}

// Ends the session in steps, tried again on each pump: rz must be reaped, its output read to end
// of file, and the held bytes released. Setting rz_pid_ to -1 keeps a later try from waiting for
// it twice.
bool CallerLine::finish_session() {
  if (rz_pid_ > 0) {
    int status = 0;
    if (::waitpid(rz_pid_, &status, WNOHANG) != rz_pid_) return false;
    rz_pid_ = -1;
    rz_status_ = status;
  }
  if (!rz_closed_) return false;
  release_held();
  if (zfin_seen_) return false;
  // scan_ may still hold the start of a header that was never completed; it goes out before the
  // session closes.
  write_all(fd_, scan_ + held_);
  scan_.clear();
  held_.clear();
  ::close(rz_fd_);
  rz_fd_ = -1;
  session_ = false;
  ++sessions_done_;
  return true;
}

void CallerLine::start_rz() {
  // Counted before anything can fail, so a failed start shows as one more session started than
  // done.
  ++sessions_started_;
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return;
  const std::string log = (download_.parent_path() / "rz.log").string();
  rz_pid_ = ::fork();
  if (rz_pid_ == 0) {
    if (::chdir(download_.c_str()) != 0) ::_exit(126);
    ::dup2(sv[1], 0);
    ::dup2(sv[1], 1);
    int l = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (l >= 0) ::dup2(l, 2);
    // A copy of sv[0] left in rz would keep it from seeing end of file, and a copy of fd_ would
    // hold the door's connection open after hang_up().
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    ::execlp("rz", "rz", "-v", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(sv[1]);
  rz_fd_ = sv[0];
  rz_closed_ = zfin_seen_ = false;
  session_ = true;
}

void TmuxDoor::start(const SampleBbs& bbs, const std::string& node_switch,
                     const std::string& com1) {
  // A socket name of its own gives each start a separate tmux server, so kill-server in stop()
  // leaves other sessions alone.
  socket_ = "drovan-zwin-" + std::to_string(::getpid()) + "-" + std::to_string(++counter_);
  const fs::path conf = bbs.root() / "tmux.conf";
  // A status line would take one of the 25 rows, and the escape time would delay a lone Esc.
  write_file(conf, "set -g status off\nset -g escape-time 0\n");
  conf_ = conf.string();
  const fs::path script = bbs.root() / "run.sh";
  // The script prints the exit code and then sleeps, which keeps the pane open for reading after
  // the door has ended.
  write_file(script, "cd '" + bbs.root().string() + "'\n" + "export DROVAN_DRIVE_C='" +
                         bbs.root().string() + "'\n" + "export TIDALBBS='C:\\BBS' LANG=C.UTF-8\n" +
                         "export DROVAN_COM1='" + com1 + "'\n" + "'" + std::string(DROVAN_BIN_DIR) +
                         "/kelreq' " + node_switch + "\necho KELREQ-EXIT=$?\nsleep 300\n");
  int rc = -1;
  run({"tmux", "-L", socket_, "-f", conf_, "new-session", "-d", "-x", "80", "-y", "25", "sh",
       script.string()},
      &rc);
  ASSERT_EQ(rc, 0) << "tmux new-session";
  started_ = true;
}

void TmuxDoor::stop() {
  if (started_) run({"tmux", "-L", socket_, "kill-server"});
  started_ = false;
}

// Rows count from 1 as on the screen, with an empty row 0. The resize to 26 makes rows 1 to 25
// valid even if the capture came back short or empty.
std::vector<std::string> TmuxDoor::screen() const {
  std::vector<std::string> rows{""};
  const std::string text = run({"tmux", "-L", socket_, "capture-pane", "-p"});
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    rows.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  rows.resize(26);
  return rows;
}

std::string TmuxDoor::joined(const std::vector<std::string>& rows) {
  std::string s;
  for (std::size_t i = 1; i < rows.size(); ++i) s += rows[i] + "\n";
  return s;
}

void TmuxDoor::keys(const std::string& names) {
  run({"tmux", "-L", socket_, "send-keys", names});
}

void TmuxDoor::literal(const std::string& text) {
  run({"tmux", "-L", socket_, "send-keys", "-l", text});
}

// True once received() has not grown for 300 ms, false when the deadline comes first. Bytes
// relayed to rz don't count as activity.
bool wait_quiet(CallerLine& line, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  auto last = std::chrono::steady_clock::now();
  std::size_t seen = line.received().size();
  while (std::chrono::steady_clock::now() < deadline) {
    line.pump(50);
    const auto now = std::chrono::steady_clock::now();
    if (line.received().size() != seen) {
      seen = line.received().size();
      last = now;
    } else if (now - last >= std::chrono::milliseconds(300)) {
      return true;
    }
  }
  return false;
}

bool row_has(const std::vector<std::string>& rows, int row, const std::string& text) {
  return rows[static_cast<std::size_t>(row)].find(text) != std::string::npos;
}

bool type_at_prompt(TmuxDoor& door, CallerLine& line, const std::string& name) {
  door.literal(name);
  // The middle dot must follow the name directly, so a half-typed name doesn't match: for ABC, row
  // 2 has to start with " [ABC·".
  return eventually(line, [&] { return door.screen()[2].starts_with(" [" + name + "\u00b7"); });
}

// A skip or a failed assertion returns from here, but TearDown still runs, so stop() and remove()
// have to cope with a door or directory that was never set up.
void DeskCall::SetUp() {
  if (!have_tool("command -v rz")) GTEST_SKIP() << "rz (lrzsz) is not installed";
  if (!have_tool("tmux -V")) GTEST_SKIP() << "tmux is not installed";
  for (const char* p : {"kelreq", "dropfile"})
    ASSERT_TRUE(fs::exists(fs::path(DROVAN_BIN_DIR) / p)) << p << " has not been built";
  bbs_.create(::testing::UnitTest::GetInstance()->current_test_info()->name());
  ASSERT_TRUE(line_.listen());
  line_.set_download_dir(bbs_.download());
}

void DeskCall::TearDown() {
  // The door goes first, as it works inside the directory that is removed next.
  door_.stop();
  bbs_.remove();
}

std::string DeskCall::com1(bool paced) const {
  return "tcp:127.0.0.1:" + std::to_string(line_.port()) + (paced ? ",pace" : "");
}

// Both the caller's and the sysop's screen must show the menu, and the line must fall quiet,
// before a test sends keys or compares screens.
void DeskCall::start_remote(bool paced) {
  door_.start(bbs_, "-N1", com1(paced));
  ASSERT_TRUE(eventually(line_, [&] { return line_.terminal.contains("Quit to BBS"); }))
      << "caller:\n"
      << line_.terminal.text() << "\nsysop:\n"
      << sysop_text();
  ASSERT_TRUE(eventually(line_, [&] {
    return sysop_text().find("Quit to BBS") != std::string::npos;
  })) << sysop_text();
  ASSERT_TRUE(wait_quiet(line_));
}

void DeskCall::caller_moves_to_view_infos() {
  // Taken before the key is sent, so that a quick answer still counts as growth.
  const std::size_t drawn = line_.received().size();
  line_.type("\x1b[C");
  ASSERT_TRUE(eventually(line_, [&] { return line_.received().size() > drawn; }));
  ASSERT_TRUE(wait_quiet(line_));
}

void DeskCall::show_page(const std::string& key, const char* mark) {
  door_.keys(key);
  ASSERT_TRUE(eventually(line_, [&] { return door_.screen()[1].starts_with(mark); }))
      << key << "\n"
      << sysop_text();
}

void DeskCall::alt_z(const std::string& name, const std::string& final_key) {
  door_.keys("M-z");
  // The name is typed only once the prompt is on screen; earlier keys would go to whatever the
  // desk was showing.
  ASSERT_TRUE(eventually(line_, [&] { return row_has(door_.screen(), 1, send_prompt_title); }))
      << sysop_text();
  ASSERT_TRUE(type_at_prompt(door_, line_, name)) << sysop_text();
  door_.keys(final_key);
}

void DeskCall::ring_caller() {
  const std::size_t bells = line_.bells();
  door_.keys("S-Home");
  ASSERT_TRUE(eventually(line_, [&] { return line_.bells() > bells; }))
      << "no bell reached the caller; the line's last bytes: "
      << ::testing::PrintToString(line_.received().substr(
             line_.received().size() - std::min<std::size_t>(line_.received().size(), 80)))
      << "\n"
      << sysop_text();
}

void DeskCall::wait_for_rz(int seconds) {
  // Expects exactly one finished session, so it suits a test's first transfer only.
  ASSERT_TRUE(eventually(
      line_, [&] { return line_.sessions_done() == 1; }, seconds))
      << "sessions started " << line_.sessions_started() << "\n"
      << line_.rz_log() << "\n"
      << sysop_text();
}

bool DeskCall::rz_succeeded() const {
  // rz_status() is the raw wait status, so a death by signal is told apart from an exit code of 0.
  return WIFEXITED(line_.rz_status()) && WEXITSTATUS(line_.rz_status()) == 0;
}

void DeskCall::desk_took_no_keys_from_the_transfer(const std::string& caller_before) {
  // The bell comes through the same byte stream after anything the desk drew earlier. Once it has
  // arrived, an unchanged screen shows that no stray byte was taken as a key; Enter then still has
  // to open the About page.
  ring_caller();
  EXPECT_EQ(line_.terminal.text(), caller_before);
  line_.type("\r");
  EXPECT_TRUE(eventually(line_, [&] {
    return line_.terminal.contains("About the KeL_GLYPH request desk");
  })) << line_.terminal.text();
}

}  // namespace door_e2e
