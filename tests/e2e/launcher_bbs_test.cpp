// bin/drovan-door under stand-in BBSes that write each package's drop file and start the door
// as that package does. A scripted caller (libvterm) sees the desk with the drop file's user,
// places an order that lands in the desk's request file and quits; the BBS then talks to the
// caller again on its own copy of the socket.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <memory>
#include <string>
#include <vector>

#include "sample_desk.h"
#include "standin_bbs.h"

namespace {

namespace fs = std::filesystem;
using standin::read_file;
using standin::Start;
using standin::write_file;

struct Caller {
  std::string real_name, handle;
  int node;
  int minutes;
  int fd;  // the descriptor the package hands over (or names in the file)
};

std::string lines(const std::vector<std::string>& l, const char* eol) {
  std::string out;
  for (const std::string& s : l) out += s + eol;
  return out;
}

std::string door32(const std::string& type, const std::string& handle, const std::string& bbs_id,
                   const Caller& c, const std::string& time, const std::string& emulation,
                   const char* eol) {
  return lines({type, handle, "38400", bbs_id, "1", c.real_name, c.handle, "50", time, emulation,
                std::to_string(c.node)},
               eol);
}

// The 52-line GAP form as Talisman and Synchronet write it.
std::string door_sys(const Caller& c, const char* eol) {
  std::vector<std::string> l = {"COM1:",
                                "38400",
                                "8",
                                std::to_string(c.node),
                                "38400",
                                "Y",
                                "N",
                                "Y",
                                "Y",
                                c.real_name,
                                "Loopback",
                                "555-0100",
                                "555-0101",
                                "SECRET",
                                "50",
                                "12",
                                "12/24/26",
                                std::to_string(c.minutes * 60),
                                std::to_string(c.minutes),
                                "GR",
                                "24",
                                "N",
                                "1",
                                "1",
                                "12/31/99",
                                "7",
                                "Z",
                                "0",
                                "0",
                                "0",
                                "999999",
                                "01/01/80",
                                "C:\\BBS",
                                "C:\\BBS",
                                "Sysop",
                                c.handle,
                                "00:05",
                                "Y",
                                "N",
                                "Y",
                                "7",
                                "0",
                                "12/24/26",
                                "10:00",
                                "09:00",
                                "9999",
                                "0",
                                "0",
                                "0",
                                "",
                                "0",
                                "0"};
  return lines(l, eol);
}

std::string dorinfo(const Caller& c) {
  const std::string first = c.handle.substr(0, c.handle.find(' '));
  const std::string last = c.handle.substr(c.handle.find(' ') + 1);
  return lines({"Stand-in BBS", "Sam", "Sysop", "COM1", "38400 BAUD,N,8,1", "0", first, last,
                "Loopback", "1", "50", std::to_string(c.minutes), "-1"},
               "\r\n");
}

struct Package {
  const char* name;
  const char* drop_name;
  std::string (*drop)(const Caller&);
  Start start;
  std::vector<std::string> extra;  // launcher options the sysop's recipe adds
  bool telnet_caller = false;
};

const Package package_table[] = {
    {"Synchronet socket door",
     "DOOR32.SYS",
     [](const Caller& c) {
       return door32("2", std::to_string(c.fd), "Synchronet BBS for Linux  Version 3.22a", c,
                     std::to_string(c.minutes), "1", "\n");
     },
     Start::passthru,
     {"--line", "fd:{fd}"}},
    {"Synchronet standard I/O",
     "DOOR32.SYS",
     [](const Caller& c) {
       return door32("0", "-1", "Synchronet BBS for Linux  Version 3.22a", c,
                     std::to_string(c.minutes), "1", "\n");
     },
     Start::pty,
     {"--log", "{dir}/door.log"}},
    {"Mystic door32",
     "door32.sys",
     [](const Caller& c) {
       return door32("2", "0", "Mystic 1.12 A48", c, std::to_string(c.minutes), "1", "\n");
     },
     Start::pty,
     {"--log", "{dir}/door.log"}},
    {"Mystic DORINFO",
     "DORINFO1.DEF",
     [](const Caller& c) { return dorinfo(c); },
     Start::pty,
     {"--log", "{dir}/door.log"}},
    {"ENiGMA stdio",
     "door32.sys",
     [](const Caller& c) {
       return door32("2", "-1", "Stand-in Board", c, std::to_string(c.minutes), "1", "\r\n");
     },
     Start::pty,
     {"--log", "{dir}/door.log"}},
    {"ENiGMA socket",
     "door32.sys",
     [](const Caller& c) {
       return door32("2", "-1", "Stand-in Board", c, std::to_string(c.minutes), "1", "\r\n");
     },
     Start::connect_back,
     {"--log", "{dir}/door.log", "--line", "tcp:127.0.0.1:{srvPort}"}},
    {"WWIV",
     "door32.sys",
     [](const Caller& c) {
       return door32("0", std::to_string(c.fd), "WWIV 5.8", c, std::to_string(c.minutes * 60), "1",
                     "\n");
     },
     Start::inherit_caller,
     {"--line", "fd:{fd}", "--telnet"},
     true},
    {"Maximus door32",
     "door32.sys",
     [](const Caller& c) {
       return door32("2", std::to_string(c.fd), "Stand-in Max", c, std::to_string(c.minutes),
                     "ANSI", "\n");
     },
     Start::inherit_caller,
     {}},
    {"Talisman",
     "DOOR.SYS",
     [](const Caller& c) { return door_sys(c, "\r\n"); },
     Start::pty,
     {"--log", "{dir}/door.log"}},
};

class LauncherUnderBbs : public ::testing::Test {
 protected:
  void SetUp() override {
    bin_ = DROVAN_BIN_DIR;
    if (!fs::exists(bin_ + "/kelreq") || !fs::exists(bin_ + "/drovan-door"))
      GTEST_SKIP() << "kelreq or drovan-door not built";
    dir_ = fs::temp_directory_path() / ("drovan_bbs_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "door" / "desk");
    e2e::lay_out_sample_desk(dir_ / "door", dir_ / "door" / "desk");
  }
  void TearDown() override {
    bbses_.clear();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // One node of the BBS: a caller on the line, the drop file written in the node's directory,
  // drovan-door started. The caller's descriptor number is known only once the call is up.
  standin::Bbs& call(const Package& p, Caller c, const std::string& tag,
                     const std::vector<std::string>& more_env = {}) {
    bbses_.push_back(std::make_unique<standin::Bbs>());
    standin::Bbs& bbs = *bbses_.back();
    bbs.telnet_caller = p.telnet_caller;
    EXPECT_TRUE(bbs.answer());
    const fs::path node = dir_ / ("node" + tag);
    fs::create_directories(node);
    drop_ = node / p.drop_name;
    EXPECT_TRUE(bbs.prepare(p.start));
    c.fd = bbs.handed_fd();
    write_file(drop_, p.drop(c));
    std::vector<std::string> argv = {bin_ + "/drovan-door", "--bbs", (dir_ / "door").string()};
    for (std::string a : p.extra) {
      std::size_t at = a.find("{dir}");
      if (at != std::string::npos) a.replace(at, 5, node.string());
      argv.push_back(a);
    }
    argv.insert(argv.end(), {drop_.string(), "--", bin_ + "/kelreq"});
    // The launcher's private node directories go under the test's own folder, so the check
    // for anything left behind sees this test's runs only.
    fs::create_directories(dir_ / "tmp");
    std::vector<std::string> env = {"SBBSNODE=" + node.string(),
                                    "TMPDIR=" + (dir_ / "tmp").string()};
    env.insert(env.end(), more_env.begin(), more_env.end());
    EXPECT_TRUE(bbs.start(argv, env, node / "stderr.txt")) << p.name;
    return bbs;
  }

  // Orders from the desk's main menu, then quits; the request file holds the order.
  void order_and_quit(standin::Bbs& bbs, const std::string& subject, const std::string& text) {
    bbs.settle();
    bbs.type("\r");  // Enter on "Order ascee"
    bbs.settle();
    bbs.type(subject + "\r");
    bbs.type(text + "\r");
    bbs.type("\r");  // an empty line ends the text
    ASSERT_TRUE(bbs.wait_for("Save Request")) << bbs.screen.text();
    bbs.settle();
    bbs.type("\r");  // Save
    bbs.settle();
    bbs.type("\r");  // the highlight is on Quit now
  }

  std::string bin_;
  fs::path dir_, drop_;
  std::vector<std::unique_ptr<standin::Bbs>> bbses_;
};

TEST_F(LauncherUnderBbs, EveryPackageOrdersAndGoesBackToTheBbs) {
  for (const Package& p : package_table) {
    SCOPED_TRACE(p.name);
    const std::string tag = std::to_string(&p - package_table);
    standin::Bbs& bbs = call(p, Caller{"Pat Real", "Pat Caller", 7, 45, -1}, tag);
    ASSERT_TRUE(bbs.wait_for("Quit to BBS"))
        << bbs.screen.text() << "\nstderr: " << read_file(dir_ / ("node" + tag) / "stderr.txt");
    EXPECT_TRUE(bbs.screen.contains("Pat Caller")) << bbs.screen.text();
    order_and_quit(bbs, std::string("From ") + p.name, "line one");
    EXPECT_EQ(bbs.wait_door(), 0) << read_file(dir_ / ("node" + tag) / "door.log");

    const std::string requests = read_file(dir_ / "door" / "desk" / "kel_req.req");
    EXPECT_NE(requests.find(std::string("[ Pat Caller ] \xC4 [ From ") + p.name + " ]"),
              std::string::npos)
        << requests;
    // The caller is still the BBS's.
    bbs.bbs_says("\r\nBack at the BBS\r\n");
    EXPECT_TRUE(bbs.wait_for("Back at the BBS")) << bbs.screen.text();
    EXPECT_FALSE(bbs.caller_disconnected());
    // Under a pty the caller's screen held the door's output only: no sysop's console, no
    // launcher's messages.
    if (p.start == Start::pty) {
      EXPECT_EQ(bbs.pty_output.find("\x1b[?1049h"), std::string::npos);
      EXPECT_EQ(bbs.pty_output.find("drovan-door:"), std::string::npos);
    }
    bbses_.clear();
  }
  // Nothing left behind in the temporary directory.
  for (const fs::directory_entry& e : fs::directory_iterator(dir_ / "tmp"))
    ADD_FAILURE() << "left behind: " << e.path();
}

TEST_F(LauncherUnderBbs, NodesRunAtOnceFromOneDirectory) {
  const Package& maximus = package_table[7];
  struct Node {
    int number;
    const char* handle;
  };
  const Node nodes[] = {{3, "Three Caller"}, {12, "Twelve Caller"}, {112, "Hundred Twelve"}};
  std::vector<standin::Bbs*> calls;
  for (const Node& n : nodes)
    calls.push_back(
        &call(maximus, Caller{"Real Name", n.handle, n.number, 30, -1}, std::to_string(n.number)));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    ASSERT_TRUE(calls[i]->wait_for(nodes[i].handle)) << calls[i]->screen.text();
  }
  for (std::size_t i = 0; i < calls.size(); ++i) {
    ASSERT_TRUE(calls[i]->wait_for("Quit to BBS"));
    for (const Node& other : nodes) {
      if (other.handle != nodes[i].handle) {
        EXPECT_FALSE(calls[i]->screen.contains(other.handle)) << calls[i]->screen.text();
      }
    }
    calls[i]->settle();
    calls[i]->type("\x1b[C\x1b[C\x1b[C\r");  // Right to Quit, Enter
  }
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i]->wait_door(), 0) << nodes[i].handle;
    // Each node's drop file came back with its own node's values.
    const std::string back =
        read_file(dir_ / ("node" + std::to_string(nodes[i].number)) / "door32.sys");
    EXPECT_NE(back.find(nodes[i].handle), std::string::npos) << back;
  }
}

}  // namespace

namespace {

std::string line_of(const std::string& text, int number) {
  std::size_t begin = 0;
  for (int i = 1; i < number && begin != std::string::npos; ++i) {
    begin = text.find('\n', begin);
    if (begin != std::string::npos) ++begin;
  }
  if (begin == std::string::npos) return "";
  std::string line = text.substr(begin, text.find('\n', begin) - begin);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

TEST_F(LauncherUnderBbs, TheTimeLimitHangsTheCallerUpAlthoughTheBbsHoldsTheSocket) {
  // WWIV hands over the caller's own socket and gives the time in seconds; Synchronet a
  // loopback pair of its own, and hangs the caller up on its hangup.now.
  const Package& wwiv = package_table[6];
  const Package& synchronet = package_table[0];
  standin::Bbs& direct = call(wwiv, Caller{"Real One", "Short Time", 4, 1, -1}, "wwiv");
  const fs::path wwiv_drop = drop_;
  standin::Bbs& passthru = call(synchronet, Caller{"Real Two", "Also Short", 5, 1, -1}, "sbbs");
  const fs::path sbbs_drop = drop_;
  ASSERT_TRUE(direct.wait_for("Quit to BBS")) << direct.screen.text();
  ASSERT_TRUE(passthru.wait_for("Quit to BBS")) << passthru.screen.text();

  // The minute ends at the next turn of the clock's minute, at most a minute away.
  const auto budget = std::chrono::seconds(75) + timed::screen_budget;
  EXPECT_TRUE(direct.wait_for("Your time limit has expired", budget)) << direct.screen.text();
  EXPECT_TRUE(direct.pump_until(timed::screen_budget, [&] { return direct.caller_disconnected(); }))
      << "the caller's connection ends, though the BBS still holds its copy of the socket";
  EXPECT_EQ(direct.wait_door(), 0);
  EXPECT_EQ(line_of(read_file(wwiv_drop), 9), "0") << "seconds left, as WWIV wrote them";

  EXPECT_TRUE(passthru.wait_for("Your time limit has expired", budget)) << passthru.screen.text();
  EXPECT_EQ(passthru.wait_door(), 0);
  EXPECT_EQ(line_of(read_file(sbbs_drop), 9), "0");
  ASSERT_TRUE(fs::exists(dir_ / "nodesbbs" / "hangup.now")) << "Synchronet is asked to hang up";
  passthru.bbs_hangs_up();
  EXPECT_TRUE(
      passthru.pump_until(timed::screen_budget, [&] { return passthru.caller_disconnected(); }));
}

TEST_F(LauncherUnderBbs, QuittingNormallyAsksSynchronetForNoHangUp) {
  standin::Bbs& bbs = call(package_table[0], Caller{"Real", "Stays On", 2, 30, -1}, "quit");
  ASSERT_TRUE(bbs.wait_for("Quit to BBS"));
  bbs.settle();
  bbs.type("\x1b[C\x1b[C\x1b[C\r");
  EXPECT_EQ(bbs.wait_door(), 0);
  EXPECT_FALSE(fs::exists(dir_ / "nodequit" / "hangup.now"));
}

TEST_F(LauncherUnderBbs, AnEnigmaHangUpEndsTheDoorThroughItsExitProcedure) {
  // ENiGMA½: DOOR32.SYS with comm type 2 and handle -1, the door on a pty, SIGHUP to the
  // process it started when the caller drops.
  standin::Bbs& bbs = call(package_table[4], Caller{"Real", "Drops Off", 9, 546, -1}, "enigma");
  ASSERT_TRUE(bbs.wait_for("Quit to BBS")) << bbs.screen.text();
  bbs.caller_hangs_up();
  ::kill(bbs.pid(), SIGHUP);
  // The door's own exit code for a stop by the host, and its door file written back: its
  // exit procedure ran.
  EXPECT_EQ(bbs.wait_door(), 255);
  const std::string log = read_file(dir_ / "nodeenigma" / "door.log");
  EXPECT_NE(
      log.find("node 9: the door ended with exit code 255; " + drop_.string() + " written back"),
      std::string::npos)
      << log;
  EXPECT_EQ(bbs.pty_output.find("drovan-door:"), std::string::npos);
  EXPECT_EQ(bbs.pty_output.find("\x1b[?1049h"), std::string::npos) << "no sysop's console";
  EXPECT_EQ(bbs.pty_output.find("Runtime error"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(LauncherUnderBbs, ErrorsReachTheSysopAndNeverTheCaller) {
  struct Case {
    const char* what;
    Start start;
    const char* drop_name;
    std::string drop;                // empty: no drop file at all
    std::vector<std::string> extra;  // {dir} is the node's directory
    const char* where;               // the file the message lands in
    const char* message;
  };
  const Caller caller{"Real", "Error Caller", 6, 30, -1};
  const Case cases[] = {
      {"a handle that is not open",
       Start::inherit_caller,
       "door32.sys",
       door32("2", "250", "Stand-in Max", caller, "30", "1", "\n"),
       {},
       "stderr.txt",
       "comm handle 250 is not an open descriptor"},
      {"no drop file format",
       Start::inherit_caller,
       "caller.txt",
       "hello\n",
       {},
       "stderr.txt",
       "caller.txt"},
      {"no such drop file, on a pty",
       Start::pty,
       "door32.sys",
       "",
       {"--log", "{dir}/door.log"},
       "door.log",
       "cannot open"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bbses_.push_back(std::make_unique<standin::Bbs>());
    standin::Bbs& bbs = *bbses_.back();
    ASSERT_TRUE(bbs.answer());
    ASSERT_TRUE(bbs.prepare(c.start));
    const fs::path node = dir_ / ("error" + std::to_string(n++));
    fs::create_directories(node);
    if (!c.drop.empty()) write_file(node / c.drop_name, c.drop);
    std::vector<std::string> argv = {bin_ + "/drovan-door", "--bbs", (dir_ / "door").string()};
    for (std::string a : c.extra) {
      std::size_t at = a.find("{dir}");
      if (at != std::string::npos) a.replace(at, 5, node.string());
      argv.push_back(a);
    }
    argv.insert(argv.end(), {(node / c.drop_name).string(), "--", bin_ + "/kelreq"});
    ASSERT_TRUE(bbs.start(argv, {}, node / "stderr.txt"));
    EXPECT_EQ(bbs.wait_door(), 2);
    EXPECT_NE(read_file(node / c.where).find(c.message), std::string::npos)
        << read_file(node / c.where);
    bbs.settle();
    EXPECT_EQ(bbs.screen.received(), "") << "the caller's line gets nothing";
    EXPECT_EQ(bbs.pty_output, "");
  }
}

}  // namespace

namespace {

// A stand-in for the system's log daemon: a datagram socket the launcher is pointed at with
// DROVAN_LOG_SOCKET, keeping every message it is sent.
class LogDaemon {
 public:
  explicit LogDaemon(const fs::path& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~LogDaemon() { ::close(fd_); }
  bool bound() const { return bound_; }
  std::string setting() const { return "DROVAN_LOG_SOCKET=" + path_.string(); }
  // Messages until one holds `text` (true) or the budget is spent; all of them, one a line.
  bool wait_for(const std::string& text, timed::Clock::duration budget = timed::screen_budget) {
    const auto deadline = timed::Clock::now() + budget;
    while (received_.find(text) == std::string::npos) {
      struct pollfd p {
        fd_, POLLIN, 0
      };
      if (::poll(&p, 1, timed::poll_ms(deadline, budget)) != 1) return false;
      char message[4096];
      const ssize_t n = ::recv(fd_, message, sizeof message, 0);
      if (n > 0) received_.append(message, static_cast<std::size_t>(n)) += "\n";
    }
    return true;
  }
  const std::string& received() const { return received_; }

 private:
  fs::path path_;
  int fd_ = -1;
  bool bound_ = false;
  std::string received_;
};

// A package that runs the door on a pty gives standard error the caller's screen too. Without
// --log the sysop's messages go to the system log (facility user, tagged drovan-door): the
// launcher's own (a missing drop file; how the run ended) and the door's standard error (here
// the door's word on an unknown DROVAN_VIDEO) alike, and none of them reaches the caller.
TEST_F(LauncherUnderBbs, WithoutALogThePtyPackagesMessagesGoToTheSystemLog) {
  const Package& mystic = package_table[2];
  ASSERT_EQ(mystic.start, Start::pty);
  Package no_log = mystic;
  no_log.extra = {};

  {
    SCOPED_TRACE("no drop file");
    LogDaemon daemon(dir_ / "log-missing.sock");
    ASSERT_TRUE(daemon.bound());
    bbses_.push_back(std::make_unique<standin::Bbs>());
    standin::Bbs& bbs = *bbses_.back();
    ASSERT_TRUE(bbs.answer());
    ASSERT_TRUE(bbs.prepare(Start::pty));
    const fs::path missing = dir_ / "nowhere" / "door32.sys";
    ASSERT_TRUE(bbs.start({bin_ + "/drovan-door", missing.string(), "--", bin_ + "/kelreq"},
                          {daemon.setting()}, dir_ / "stderr-missing.txt"));
    EXPECT_EQ(bbs.wait_door(), 2);
    // <13>: facility user (1 * 8), severity notice (5).
    EXPECT_TRUE(daemon.wait_for("cannot open")) << daemon.received();
    EXPECT_EQ(daemon.received().rfind("<13>", 0), 0u) << daemon.received();
    EXPECT_NE(daemon.received().find(" drovan-door["), std::string::npos) << daemon.received();
    EXPECT_NE(daemon.received().find(missing.string()), std::string::npos) << daemon.received();
    bbs.settle();
    EXPECT_EQ(bbs.pty_output, "") << "the caller's screen gets nothing";
  }
  {
    SCOPED_TRACE("a run with a word from the door");
    LogDaemon daemon(dir_ / "log-run.sock");
    ASSERT_TRUE(daemon.bound());
    standin::Bbs& bbs = call(no_log, Caller{"Pat Real", "Log Caller", 4, 30, -1}, "log",
                             {daemon.setting(), "DROVAN_VIDEO=sepia"});
    ASSERT_TRUE(bbs.wait_for("Quit to BBS")) << bbs.screen.text();
    bbs.settle();
    bbs.type("\x1b[C\x1b[C\x1b[C\r");  // Right to Quit, Enter
    EXPECT_EQ(bbs.wait_door(), 0);
    EXPECT_TRUE(daemon.wait_for("kelreq: DROVAN_VIDEO: unknown setting 'sepia'"))
        << daemon.received();
    EXPECT_TRUE(daemon.wait_for("node 4: the door ended with exit code 0")) << daemon.received();
    EXPECT_EQ(bbs.pty_output.find("DROVAN_VIDEO"), std::string::npos) << bbs.pty_output;
    EXPECT_EQ(bbs.pty_output.find("drovan-door"), std::string::npos) << bbs.pty_output;
    EXPECT_EQ(read_file(dir_ / "nodelog" / "stderr.txt"), "");
  }
}

}  // namespace
