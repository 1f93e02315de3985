/*
 * Runs the door inside the test process, or in a forked child, with a simulated caller and sysop
 * around it. SampleBbs supplies the files and environment the door starts from, and Session sets
 * up the virtual PC and the line. At service points Session::service() passes line output to the
 * caller's terminal and then lets the Script act on what can be seen. Screen is a snapshot of
 * either side for comparing. run_to_exit() is for paths that end the program: the child writes a
 * binary report, which the parent reads back into a SessionEnd.
 */
#include "support/session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "door/door_state.h"
#include "door/key_reader.h"
#include "door/kit_init.h"
#include "door/startup.h"
#include "output/ansi_interpreter.h"
#include "output/colour_codes.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/io.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/runtime.h"
#include "pc/terminal.h"
#include "serial/com_port.h"
#include "serial/drivers.h"
#include "serial/memory.h"
#include "serial/port_layer.h"
#include "serial/timers.h"
#include "support/wait.h"

namespace session {

namespace fs = std::filesystem;

// ---- Screen ----------------------------------------------------------------------------------

std::string Screen::row_text(int row) const {
  std::string s;
  for (int c = 1; c <= columns; ++c) s += static_cast<char>(char_at(c, row));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string Screen::text() const {
  std::string all;
  for (int r = 1; r <= rows; ++r) all += row_text(r) + "\n";
  while (!all.empty() && all.back() == '\n') all.pop_back();
  return all;
}

int Screen::find_row(std::string_view cp437_text) const {
  // Rows count from 1, which leaves 0 free to mean not found.
  for (int r = 1; r <= rows; ++r)
    if (row_text(r).find(cp437_text) != std::string::npos) return r;
  return 0;
}

bool Screen::contains(std::string_view cp437_text) const {
  return find_row(cp437_text) != 0;
}

// Copies the cells, so the snapshot stays as it is while the terminal goes on receiving.
Screen Screen::of(const CallerTerminal& terminal) {
  Screen s;
  s.rows = terminal.rows();
  s.columns = terminal.columns();
  s.cells.resize(static_cast<std::size_t>(s.rows * s.columns));
  for (int r = 1; r <= s.rows; ++r)
    for (int c = 1; c <= s.columns; ++c)
      s.cells[(r - 1) * s.columns + (c - 1)] = {terminal.char_at(c, r), terminal.attr_at(c, r)};
  s.cursor_column = terminal.cursor_column();
  s.cursor_row = terminal.cursor_row();
  return s;
}

Screen Screen::of_console() {
  Screen s;
  s.rows = pc::console::rows();
  s.columns = pc::console::columns;
  s.cells.resize(static_cast<std::size_t>(s.rows * s.columns));
  for (int r = 1; r <= s.rows; ++r)
    for (int c = 1; c <= s.columns; ++c) {
      pc::console::Cell cell = pc::console::cell(c, r);
      s.cells[(r - 1) * s.columns + (c - 1)] = {cell.ch, cell.attr};
    }
  // The console's cursor is fetched through the BIOS call, straight into the snapshot's fields.
  pc::console::bios_get_cursor(s.cursor_column, s.cursor_row);
  return s;
}

// ---- SampleBbs -------------------------------------------------------------------------------

SampleBbs::SampleBbs() {
  // mkdtemp() replaces the X's in place, so this has to be a writable array and not a pointer to a
  // literal.
  char templ[] = "/tmp/drovan-bbs-XXXXXX";
  const char* made = mkdtemp(templ);
  dir_ = std::string(made ? made : "/tmp") + "/";
  fs::create_directories(display_dir());

  door_file.set_user_name("Sam Spade");
  door_file.set_location("San Francisco, CA");
  door_file.set_phone_number("415-555-0100");
  door_file.set_last_time("09:15");
  door_file.set_last_date("12/22/26");
  door_file.set_first_date("01/05/98");
  door_file.set_security_level(100);
  door_file.set_calls(42);
  door_file.set_messages_posted(7);
  door_file.set_messages_received(3);
  door_file.set_page_length(25);
  door_file.set_time_per_day(90);
  door_file.set_computer_type(1);
  door_file.set_com_port(1);
  door_file.set_baud_rate(38400);
  door_file.set_lock_rate(115200);
  door_file.set_node(1);
  door_file.set_time_left(60);
  door_file.set_ansi(true);
  door_file.set_local(false);
  door_file.set_port_driver(0);

  config.set_board_name("The Glyph Board");
  config.set_sysop_name("Kel Glyph");
  config.set_bbs_location("Bergen, Norway");
  config.set_display_directory(display_dir());
  config.set_computer_type_name(0, "IBM PC");
  config.set_computer_type_name(1, "Amiga 500");
  config.set_host_colour_1("\x1b[0;37m");
  config.set_host_colour_2("\x1b[0;1;34m");
  config.set_host_colour_3("\x1b[0;1;37m");
  config.set_host_colour_4("\x1b[0;34m");
  config.set_chat_colour_sysop("\x1b[0;1;33m");
  config.set_chat_colour_user("\x1b[0;1;36m");
  // The setters above fill the records in memory. A test that changes a field afterwards has to
  // call write() again before the door can read it.
  write();
}

SampleBbs::~SampleBbs() {
  std::error_code ec;
  // When no directory could be made dir_ is plain /tmp/, and the prefix test keeps the recursive
  // removal away from it.
  if (dir_.rfind("/tmp/drovan-bbs-", 0) == 0) fs::remove_all(dir_, ec);
}

void SampleBbs::write() {
  // The number at the end of both file names comes from this member and not from the node stored
  // in the door file: 1 gives TDLDOOR.DA1 and TIDAL.CF1.
  std::string n = std::to_string(node);
  write_file("TDLDOOR.DA" + n, std::string_view(reinterpret_cast<const char*>(door_file.bytes),
                                                kit::DoorFileRecord::size));
  write_file("TIDAL.CF" + n, std::string_view(reinterpret_cast<const char*>(config.bytes),
                                              kit::BbsConfigRecord::size));
}

void SampleBbs::write_file(const std::string& relative, std::string_view contents) {
  fs::path path = fs::path(dir_) / relative;
  // A relative name may contain directories, which are made here as needed.
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

std::string SampleBbs::read_file(const std::string& relative) const {
  // A file that is missing or cannot be opened reads as an empty string, so a test that cares must
  // check for it separately.
  std::ifstream in(fs::path(dir_) / relative, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void SampleBbs::remove_file(const std::string& relative) {
  std::error_code ec;
  fs::remove(fs::path(dir_) / relative, ec);
}

void SampleBbs::set_env() const {
  // The variable is set twice, once for the host process and once in the virtual PC's own program
  // environment.
  setenv("TIDALBBS", dir_.c_str(), 1);
  pc::dos::set_program_env("TIDALBBS", dir_);
}

// ---- Script ----------------------------------------------------------------------------------

Script::Step& Script::last() {
  // Actions belong to the step added last. One scripted before any condition gets a step that
  // waits 0 ms, so it runs at the first look at the script.
  if (steps_.empty()) steps_.push_back(Step{Step::Kind::after, {}, 0, {}, {}});
  return steps_.back();
}

Script& Script::when_caller_sees(std::string cp437_text) {
  steps_.push_back(Step{Step::Kind::caller_sees, std::move(cp437_text), 0, {}, {}});
  return *this;
}
Script& Script::when_caller_gets(std::string bytes) {
  steps_.push_back(Step{Step::Kind::caller_gets, std::move(bytes), 0, {}, {}});
  return *this;
}
Script& Script::when_sysop_sees(std::string cp437_text) {
  steps_.push_back(Step{Step::Kind::sysop_sees, std::move(cp437_text), 0, {}, {}});
  return *this;
}
Script& Script::after_ms(std::int64_t ms) {
  steps_.push_back(Step{Step::Kind::after, {}, ms, {}, {}});
  return *this;
}
Script& Script::when(std::function<bool(Session&)> condition) {
  steps_.push_back(Step{Step::Kind::condition, {}, 0, std::move(condition), {}});
  return *this;
}
Script& Script::caller_types(std::string bytes) {
  // The bytes are captured by value, because the action runs long after this call has returned.
  last().actions.push_back([bytes](Session& s) { s.caller_types(bytes); });
  return *this;
}
Script& Script::sysop_presses(std::uint16_t bios_key, std::uint8_t shift_flags) {
  last().actions.push_back(
      [bios_key, shift_flags](Session& s) { s.sysop_presses(bios_key, shift_flags); });
  return *this;
}
Script& Script::drop_carrier() {
  last().actions.push_back([](Session& s) { s.drop_carrier(); });
  return *this;
}
Script& Script::then(Action action) {
  last().actions.push_back(std::move(action));
  return *this;
}

// A step waits for what comes after it was scripted: bytes that reach the caller at the same
// service point as the first look count as new.
void Script::arm(Session& session) {
  // Sets the starting marks for the first step. Later steps get theirs in run(), when the step
  // before them fires.
  if (armed_ || next_ >= steps_.size()) return;
  armed_ = true;
  armed_at_ms_ = pc::clock::monotonic_ms();
  armed_at_byte_ = session.caller_.received().size();
}

void Script::run(Session& session) {
  // Looping lets several steps fire at one service point when their conditions already hold; the
  // first that does not ends the call.
  while (next_ < steps_.size()) {
    Step& step = steps_[next_];
    std::int64_t now = pc::clock::monotonic_ms();
    arm(session);
    bool fire = false;
    switch (step.kind) {
      case Step::Kind::caller_sees:
        // Searching the screen is costly, so it is repeated just when bytes have been fed since
        // the last look.
        if (session.checked_caller_generation_ != session.fed_generation_) {
          session.checked_caller_generation_ = session.fed_generation_;
          fire = session.caller_.contains(step.text);
        }
        break;
      case Step::Kind::caller_gets:
        // The search starts at the mark, so text received before this step was armed does not
        // count. A caller_sees step differs: it also matches what is still on the screen from
        // earlier.
        fire = session.caller_.received().find(step.text, armed_at_byte_) != std::string::npos;
        break;
      case Step::Kind::sysop_sees:
        if (session.checked_console_generation_ != pc::console::generation()) {
          // The same saving for the sysop's side, with the console's own change counter.
          session.checked_console_generation_ = pc::console::generation();
          fire = Screen::of_console().contains(step.text);
        }
        break;
      case Step::Kind::after:
        // A step armed at 1000 ms with a wait of 250 fires at the first look at 1250 ms or later.
        fire = now - armed_at_ms_ >= step.ms;
        break;
      case Step::Kind::condition:
        fire = step.condition(session);
        break;
    }
    if (!fire) return;
    // The position and marks move on before the actions run, and now was read at the top of the
    // loop, so time spent in the actions counts towards a following wait.
    ++next_;
    armed_at_ms_ = now;
    armed_at_byte_ = session.caller_.received().size();
    // The next step looks at the screens afresh.
    session.checked_caller_generation_ = ~0ull;
    session.checked_console_generation_ = ~0ull;
    for (auto& action : step.actions) action(session);
  }
}

// ---- Session ---------------------------------------------------------------------------------

class Session::Client : public pc::ServiceClient {
 public:
  explicit Client(Session* s) : s_(s) {}
  void service() override { s_->service(); }
  // Reports when a timed step falls due, so an idle wait need not sleep past it. Steps that wait
  // for output or a condition have no known time and give -1.
  std::int64_t next_deadline_ms() override {
    Script& sc = s_->script_;
    if (sc.done() || !sc.armed_) return -1;
    const auto& step = sc.steps_[sc.next_];
    if (step.kind != Script::Step::Kind::after) return -1;
    return sc.armed_at_ms_ + step.ms;
  }

 private:
  Session* s_;
};

void init_kit_modules() {
  kit::init_door_kit();
}

namespace {
// Kept at namespace scope because the run-time is given pointers into these strings, which must
// stay valid after the constructor returns.
std::vector<std::string> command_line;

// The test binary's own process, taken before main runs.
const pid_t main_test_pid = getpid();

bool in_death_test_child() {
  // A death test child started as a new program runs the static initialisers again, so its process
  // number equals main_test_pid. GoogleTest's internal flag on the command line tells it apart.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return all.find("internal_run_death_test") != std::string::npos;
}

// The door ended the program inside the test's own process: say so and fail, rather than let
// the test binary end with the door's exit code (0 would look like success).
void guard_test_process() {
  // A forked child has another process number, so run_to_exit() and forked death tests may end the
  // program as they like.
  if (getpid() != main_test_pid || in_death_test_child()) return;
  // At the end of the test binary itself the run-time's exit handling runs too.
  if (::testing::UnitTest::GetInstance()->current_test_info() == nullptr) return;
  std::fprintf(stderr,
               "\nsession: the door ended the program (exit code %d) inside the test process; "
               "run such paths with session::run_to_exit or EXPECT_EXIT\n",
               pc::runtime::exit_code());
  std::fflush(nullptr);
  // Leaves at once, without the remaining exit handlers, so that nothing can replace the failing
  // code.
  _exit(1);
}
std::vector<char*> command_argv;
}  // namespace

Session::Session(SampleBbs& bbs, SessionOptions options)
    : bbs_(bbs),
      options_(std::move(options)),
      line_(std::make_shared<pc::MemoryLineState>()),
      caller_(options_.caller_rows, options_.caller_columns, options_.caller_charset) {
  // Earlier sessions in the same process may have left ports and state behind, so each one begins
  // with a machine reset.
  pc::machine::reset();
  if (!options_.com1_setting.empty()) {
    // The caller is then reached through the port named in the setting, so no memory line is
    // attached to COM1. The variables have to be set before init() is called.
    options_.line_on_com1 = false;
    setenv("DROVAN_COM1", options_.com1_setting.c_str(), 1);
    setenv("DROVAN_CONSOLE", "none", 1);
    pc::machine::init();
  }
  pc::terminal::configure("none");
  // The clock is switched before start_ms_ is read, otherwise elapsed_ms() would subtract times
  // from two different clocks.
  if (options_.simulated_clock) {
    pc::clock::use_simulated_clock(true);
    pc::clock::set_simulated(options_.year, options_.month, options_.day, options_.hour,
                             options_.minute, options_.second);
  }
  start_ms_ = pc::clock::monotonic_ms();
  if (options_.line_on_com1) {
    pc::machine::attach_line(
        1, pc::make_charset_line(pc::make_memory_line(line_), options_.line_charset),
        options_.uart_type);
    // The host BBS hands the door a line that is up: DTR and RTS raised on COM1.
    pc::outb(0x3F8 + 4, 0x03);
  }
  init_kit_modules();
  bbs_.set_env();

  command_line.assign({"kelreq"});
  for (const auto& a : options_.args) command_line.push_back(a);
  command_argv.clear();
  // Pointers are taken after the last argument has been added, as a growing vector could move the
  // strings.
  for (auto& a : command_line) command_argv.push_back(a.data());
  // argv ends with a null pointer, as in a C program; the count passed below leaves it out.
  command_argv.push_back(nullptr);
  pc::runtime::init(static_cast<int>(command_line.size()), command_argv.data());

  client_ = std::make_unique<Client>(this);
  // Registered once the set-up is done, so the script cannot act on a half-built session.
  pc::add_service_client(client_.get());
  pc::runtime::add_shutdown_hook(&guard_test_process);
}

Session::~Session() {
  // The client points back to this session, so it is removed before anything else is taken down.
  pc::remove_service_client(client_.get());
  if (options_.line_on_com1) pc::machine::detach_line(1);
  pc::machine::reset();
}

void Session::start() {
  kit::door_startup();
}

std::int64_t Session::elapsed_ms() const {
  return pc::clock::monotonic_ms() - start_ms_;
}

void Session::caller_types(std::string_view bytes) {
  // Typing just queues the bytes on the far side of the line; the door sees them when the port
  // next takes them in.
  for (unsigned char b : bytes) line_->from_far.push_back(b);
}

void Session::drop_carrier() {
  line_->far_lines.dcd = false;
  line_->far_lines.dsr = false;
}

void Session::sysop_presses(std::uint16_t bios_key, std::uint8_t shift_flags) {
  pc::keyboard::push_key(bios_key, shift_flags);
}

void Session::service() {
  // A script action can itself reach a service point, for example through pump(). The flag stops
  // that inner call from running the script again in the middle of a step.
  if (in_service_) return;
  in_service_ = true;
  // Arming comes before the feed, so output delivered in this very call lies after the mark and
  // can satisfy the first step.
  script_.arm(*this);
  if (!line_->to_far.empty()) {
    std::string bytes(line_->to_far.begin(), line_->to_far.end());
    line_->to_far.clear();
    caller_.feed(bytes);
    // Tells the script that the caller's screen may have changed.
    ++fed_generation_;
  }
  // Answers are collected even when they are not sent back, so they do not pile up in the
  // terminal.
  std::string answers = caller_.take_answers();
  if (options_.caller_answers) caller_types(answers);
  script_.run(*this);
  in_service_ = false;
}

void Session::pump() {
  // A real line drains at its own pace: between service points the test then sleeps a little
  // instead of spinning. The deadline only bounds a line that never drains.
  const bool real_line = !options_.com1_setting.empty();
  const auto deadline = timed::Clock::now() + timed::screen_budget;
  // Fifty service points in a row must pass with nothing received, queued or on the line. Any
  // movement starts the count again, since bytes may need several rounds to get through the port.
  for (int quiet = 0; quiet < 50 && timed::Clock::now() < deadline;) {
    const std::size_t had = caller_.received().size();
    pc::service();
    // A door without a port, or in local mode, has no output queue to wait for.
    bool queued =
        kit::door.port != nullptr && !kit::door.local_mode && output_count(kit::door.port) != 0;
    if (caller_.received().size() == had && !queued && line_->to_far.empty()) {
      ++quiet;
    } else {
      quiet = 0;
      if (real_line) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

// ---- run_to_exit -----------------------------------------------------------------------------

namespace {

// A shutdown hook takes no arguments, so the session and the report's path reach it through these
// two variables.
Session* child_session = nullptr;
std::string child_report_path;

void put_int(std::string& out, std::int64_t v) {
  // Numbers are written as eight bytes in the machine's own order, which suits a report read by
  // the parent of the same fork.
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}
void put_text(std::string& out, const std::string& s) {
  // The length goes first because received bytes can hold any value, including NUL, and so no
  // terminator would do.
  put_int(out, static_cast<std::int64_t>(s.size()));
  out += s;
}
// Four numbers, then two bytes per cell: an 80x25 screen takes 32 + 4000 = 4032 bytes.
// get_screen() relies on this order.
void put_screen(std::string& out, const Screen& s) {
  put_int(out, s.rows);
  put_int(out, s.columns);
  put_int(out, s.cursor_column);
  put_int(out, s.cursor_row);
  for (const auto& c : s.cells) {
    out += static_cast<char>(c.ch);
    out += static_cast<char>(c.attr);
  }
}

// Reads the report in the order it was written. It holds a reference, so the string must outlive
// it.
struct Reader {
  const std::string& in;
  std::size_t at = 0;
  std::int64_t get_int() {
    std::int64_t v = 0;
    if (at + sizeof v <= in.size()) std::memcpy(&v, in.data() + at, sizeof v);
    // The position moves on even when too few bytes were left, so after a short report the later
    // numbers come out as 0 too.
    at += sizeof v;
    return v;
  }
  std::string get_text() {
    auto n = static_cast<std::size_t>(get_int());
    std::string s = at + n <= in.size() ? in.substr(at, n) : std::string();
    at += n;
    return s;
  }
  Screen get_screen() {
    Screen s;
    s.rows = static_cast<int>(get_int());
    s.columns = static_cast<int>(get_int());
    s.cursor_column = static_cast<int>(get_int());
    s.cursor_row = static_cast<int>(get_int());
    std::size_t n = static_cast<std::size_t>(s.rows * s.columns);
    // Sizes that are not positive or do not fit the remaining bytes give an empty screen, before
    // memory is set aside for cells.
    if (s.rows <= 0 || s.columns <= 0 || at + 2 * n > in.size()) return Screen{};
    s.cells.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      s.cells[i].ch = static_cast<std::uint8_t>(in[at++]);
      s.cells[i].attr = static_cast<std::uint8_t>(in[at++]);
    }
    return s;
  }
};

// ended tells the two ways here apart: true from the shutdown hook, when the door ended the
// program, false when the body returned. The order of the fields must match the reads in
// run_to_exit().
void write_child_report(bool ended) {
  Session& s = *child_session;
  // What is still in the UART or on the line reaches the caller before the screens are taken.
  for (int i = 0; i < 2000; ++i) pc::service();
  s.service();
  std::string out;
  put_int(out, ended ? 1 : 0);
  put_screen(out, Screen::of(s.caller()));
  put_screen(out, Screen::of_console());
  put_int(out, s.caller().bells());
  put_text(out, s.caller().received());
  put_int(out, s.line().hangups);
  put_int(out, s.elapsed_ms());
  std::ofstream(child_report_path, std::ios::binary | std::ios::trunc) << out;
  // Puts buffered output into the captured file now, as _exit() would discard it.
  std::fflush(stdout);
}

void child_shutdown_hook() {
  if (child_session != nullptr) write_child_report(true);
}

}  // namespace

SessionEnd run_to_exit(SampleBbs& bbs, SessionOptions options,
                       const std::function<void(Session&)>& body,
                       const std::function<void()>& parent_side) {
  std::string report = bbs.dir() + ".session-report";
  std::string out_path = bbs.dir() + ".session-stdout";
  // A report left from an earlier run must not be taken for this one's if the child dies before
  // writing.
  std::remove(report.c_str());
  // Output still buffered at the fork would exist in both processes and be printed twice.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // The child's standard output goes to a file, which the parent returns as standard_output.
    int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::close(fd);
    }
    child_report_path = report;
    static Session* s = new Session(bbs, options);  // lives until the process ends
    child_session = s;
    // Added after the session has been built, so the report is written from a complete session if
    // the body ends the program.
    pc::runtime::add_shutdown_hook(&child_shutdown_hook);
    body(*s);
    write_child_report(false);
    std::fflush(nullptr);
    // The child is a copy of the test program, so it must not return into the test or run the
    // parent's exit handlers.
    _exit(0);
  }
  SessionEnd end;
  // When the fork fails there is no child to wait for, and the caller gets a result with its
  // default values.
  if (pid < 0) return end;
  // Runs in the parent while the child is at work, for tests that play the other end of a
  // connection.
  if (parent_side) parent_side();
  const std::optional<int> status = timed::wait_status(pid, timed::program_run_budget);
  if (!status) {
    // A session that never ends is a failure of the test, not a hang of the test program.
    ADD_FAILURE()
        << "the session's child did not end within "
        << std::chrono::duration_cast<std::chrono::seconds>(timed::program_run_budget).count()
        << " s; killed";
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Set by hand, because the status of the killed child is collected without being looked at.
    end.signal = SIGKILL;
  } else if (WIFSIGNALED(*status)) {
    end.signal = WTERMSIG(*status);
  } else {
    end.exit_code = WEXITSTATUS(*status);
  }
  std::ifstream in(report, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  std::string bytes = all.str();
  // No report means the child ended before it could write one, for instance by a signal. The
  // screens and counts then keep their defaults, but the exit code or signal is still set.
  if (!bytes.empty()) {
    Reader r{bytes};
    // The reads follow write_child_report() field by field; the format has no tags, so a field
    // added on one side shifts what comes after it on the other.
    end.ended = r.get_int() != 0;
    end.caller = r.get_screen();
    end.sysop = r.get_screen();
    end.caller_bells = static_cast<int>(r.get_int());
    end.caller_received = r.get_text();
    end.hangups = static_cast<int>(r.get_int());
    end.elapsed_ms = r.get_int();
  }
  std::ifstream so(out_path, std::ios::binary);
  std::ostringstream sot;
  sot << so.rdbuf();
  end.standard_output = sot.str();
  // Both files lie in the BBS directory, so they are removed here to leave it as the door left it.
  std::remove(report.c_str());
  std::remove(out_path.c_str());
  return end;
}

}  // namespace session
