// The sysop's terminal module on a real pty: what it draws is rendered by libvterm, and the
// keys written to the pty come out of the BIOS keyboard.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vterm.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "pc/clock.h"
#include "pc/console.h"
#include "pc/cp437.h"
#include "pc/io.h"
#include "pc/keyboard.h"
#include "pc/speaker.h"
#include "pc/terminal.h"
#include "support/wait.h"

namespace con = pc::console;

namespace {

class PtyTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    struct winsize ws = {25, 80, 0, 0};
    char name[256];
    ASSERT_EQ(::openpty(&master_, &slave_, name, nullptr, &ws), 0);
    name_ = name;
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    ::setenv("TERM", "xterm-256color", 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    vt_ = vterm_new(25, 80);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
    con::reset();
    pc::keyboard::reset();
  }
  void TearDown() override {
    pc::terminal::shutdown();
    stop_background_reading();
    pump_once();
    pc::terminal::configure("none");
    ::unsetenv("LC_ALL");
    vterm_free(vt_);
    ::close(master_);
    ::close(slave_);
  }

  // Takes what the terminal module wrote to the pty into libvterm.
  void pump_once() {
    std::lock_guard<std::mutex> lock(read_mutex_);
    take_from_pty();
    raw_ += background_;
    vterm_input_write(vt_, background_.data(), background_.size());
    background_.clear();
  }
  // A frame larger than the pty holds blocks its writer until it is read: a thread reads the
  // pty meanwhile, in order with pump_once's own reads.
  void read_in_background() {
    reader_ = std::thread([this] {
      while (!stop_reading_) {
        struct pollfd p = {master_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        std::lock_guard<std::mutex> lock(read_mutex_);
        take_from_pty();
      }
    });
  }
  void stop_background_reading() {
    stop_reading_ = true;
    if (reader_.joinable()) reader_.join();
  }
  void take_from_pty() {
    char buf[8192];
    ssize_t n;
    while ((n = ::read(master_, buf, sizeof buf)) > 0)
      background_.append(buf, static_cast<std::size_t>(n));
  }
  // One service point and what it drew, then a short sleep.
  void service_and_pump() {
    pc::service();
    pump_once();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Runs service points until the condition holds; bounded by the clock, never a statement
  // about time.
  bool pump_until(const std::function<bool()>& done) {
    pc::service();
    pump_once();
    return timed::run_until(timed::screen_budget, done, [&] { service_and_pump(); });
  }
  // Service points for a while (well past the terminal's 25 ms ESC wait and its 10 ms between
  // drawings), however slow the machine.
  void service_for(std::chrono::milliseconds period) {
    timed::run_until(
        timed::Clock::now() + period, [] { return false; }, [&] { service_and_pump(); });
  }
  void settle() { service_for(std::chrono::milliseconds(100)); }

  VTermScreenCell cell(int column, int row) {
    VTermScreenCell c;
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &c);
    return c;
  }
  char32_t glyph(int column, int row) { return cell(column, row).chars[0]; }
  std::string row_text(int row) {
    std::string s;
    for (int c = 1; c <= 80; ++c) {
      char32_t g = glyph(c, row);
      pc::terminal::append_utf8(s, g ? g : U' ');
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  VTermPos cursor() {
    VTermPos p;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    return p;
  }
  void write_master(const std::string& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  int master_ = -1, slave_ = -1;
  std::string name_, raw_;
  std::mutex read_mutex_;
  std::string background_;  // read from the pty, not yet given to libvterm
  std::thread reader_;
  std::atomic<bool> stop_reading_{false};
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
};

int index_of(const VTermColor& c) {
  return VTERM_COLOR_IS_INDEXED(&c) ? c.indexed.idx : -1;
}

TEST_F(PtyTerminal, TakesTheTerminalAtTheFirstDrawingAndShowsCellsAndCursor) {
  pc::terminal::configure(name_);
  EXPECT_EQ(pc::terminal::mode(), pc::terminal::Mode::tty);
  for (int i = 0; i < 5; ++i) pc::service();
  pump_once();
  EXPECT_TRUE(raw_.empty()) << "nothing drawn, nothing sent";
  EXPECT_FALSE(pc::terminal::active());

  con::set_text_attr(0x1E);
  con::write("\xC9\xCD\xBB Hi");
  con::put_cell(80, 24, {0x01, 0x4F});
  con::put_cell(1, 3, {'B', 0x87});
  con::bios_set_cursor(10, 5);
  ASSERT_TRUE(pump_until([&] { return glyph(1, 1) == U'\u2554' && cursor().row == 4; }))
      << row_text(1);
  EXPECT_TRUE(pc::terminal::active());
  EXPECT_EQ(row_text(1), "\u2554\u2550\u2557 Hi");
  EXPECT_EQ(index_of(cell(1, 1).fg), 11);  // bright yellow
  EXPECT_EQ(index_of(cell(1, 1).bg), 4);   // on blue
  EXPECT_EQ(glyph(80, 24), U'\u263A');
  EXPECT_EQ(index_of(cell(80, 24).fg), 15);
  EXPECT_EQ(index_of(cell(80, 24).bg), 1);  // PC red is ANSI 1
  EXPECT_TRUE(cell(1, 3).attrs.blink);
  EXPECT_EQ(index_of(cell(1, 3).fg), 7);
  EXPECT_EQ(cursor().col, 9);

  // Later changes reach the terminal too; a hidden cursor shape hides it there.
  con::put_cell(5, 10, {'Q', 0x07});
  con::set_cursor_shape(0x20, 0);
  ASSERT_TRUE(pump_until([&] { return glyph(5, 10) == U'Q'; }));
  EXPECT_NE(raw_.find("\x1b[?25l"), std::string::npos);

  // A tone starting on the speaker rings the terminal's bell.
  std::size_t mark = raw_.size();
  pc::speaker::sound(400);
  pc::speaker::no_sound();
  pump_once();
  EXPECT_NE(raw_.find('\a', mark), std::string::npos);
}

TEST_F(PtyTerminal, KeysBecomeBiosKeysWithTheirShiftFlags) {
  using namespace pc::keyboard;
  pc::terminal::configure(name_);
  con::write("keys");
  ASSERT_TRUE(pump_until([&] { return row_text(1) == "keys"; }));
  struct Row {
    const char* bytes;
    std::uint16_t code;
    std::uint8_t flags;
  };
  const Row rows[] = {
      {"\x1bOA", 0x4800, 0},              // the terminal description's Up
      {"\x1b[A", 0x4800, 0},              // an Up it does not list
      {"\x1b[1;2A", 0x4800, left_shift},  // Shift+Up
      {"\x1b[1;3A", 0x9800, alt},         // Alt+Up
      {"\x1b[1;5D", 0x7300, ctrl},        // Ctrl+Left
      {"\x1b[3;2~", 0x5300, left_shift},  // Shift+Del
      {"\x1b[5;2~", 0x4900, left_shift},  // Shift+PgUp
      {"\x1b[2;2~", 0x5200, left_shift},  // Shift+Ins
      {"\x1b[1;2F", 0x4F00, left_shift},  // Shift+End
      {"\x1bOP", 0x3B00, 0},              // F1
      {"\x1b[21~", 0x4400, 0},            // F10
      {"\x1b[1;2P", 0x5400, left_shift},  // Shift+F1
      {"\x1bx", 0x2D00, alt},             // Alt+X
      {"\x1bq", 0x1000, alt},             // Alt+Q
      {"a", 0x1E61, 0},
      {"A", 0x1E41, left_shift},
      {"\r", 0x1C0D, 0},
      {"\x7f", 0x0E08, 0},
      {"\x03", 0x2E03, ctrl},
      {"\xc3\xa9", 0x0082, 0},  // é typed on a UTF-8 terminal
      {"\x1b", 0x011B, 0},      // ESC on its own
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string("bytes ") + (r.bytes[0] == 0x1b ? "ESC" : "") +
                 (r.bytes[0] == 0x1b ? r.bytes + 1 : r.bytes));
    write_master(r.bytes);
    ASSERT_TRUE(pump_until([] { return key_available(); }));
    EXPECT_EQ(read_key(), r.code);
    EXPECT_EQ(shift_flags(), r.flags);
    settle();  // a sequence taken apart would leave a second key behind
    EXPECT_FALSE(key_available()) << "one key per row";
    while (key_available()) read_key();
  }
}

TEST_F(PtyTerminal, AChildGetsTheTerminalAndTheScreenComesBack) {
  pc::terminal::configure(name_);
  con::write("before");
  ASSERT_TRUE(pump_until([&] { return row_text(1) == "before"; }));
  pc::terminal::suspend();
  EXPECT_FALSE(pc::terminal::active());
  pump_once();
  EXPECT_NE(raw_.find("\x1b[?1049l"), std::string::npos) << "back on the normal screen";
  std::size_t mark = raw_.size();
  con::write(" during");
  service_for(std::chrono::milliseconds(50));
  EXPECT_EQ(raw_.find("during", mark), std::string::npos) << "nothing drawn for the child";
  // The child writes on the terminal; the door's screen replaces it afterwards.
  write_master("");  // nothing from the keyboard
  vterm_input_write(vt_, "child output", 12);
  pc::terminal::resume();
  EXPECT_TRUE(pc::terminal::active());
  ASSERT_TRUE(pump_until([&] { return row_text(1) == "before during"; })) << row_text(1);
}

TEST_F(PtyTerminal, AtTheEndTheLastScreenStaysWithTheCursorBelowIt) {
  pc::terminal::configure(name_);
  con::set_text_attr(0x0A);
  con::write("No drop file found.\r\n\r\n\xC4\xC4 bye");
  con::goto_xy(1, 10);
  ASSERT_TRUE(pump_until([&] { return row_text(3) == "\u2500\u2500 bye"; }));
  pc::terminal::shutdown();
  pump_once();
  EXPECT_FALSE(pc::terminal::active());
  EXPECT_EQ(row_text(1), "No drop file found.");
  EXPECT_EQ(row_text(2), "");
  EXPECT_EQ(row_text(3), "\u2500\u2500 bye");
  EXPECT_EQ(index_of(cell(1, 1).fg), 10);  // still in its colour
  EXPECT_EQ(cursor().row, 3);              // the line below the screen's last text
  EXPECT_EQ(cursor().col, 0);
}

TEST_F(PtyTerminal, AProgramThatNeverDrawsLeavesTheTerminalAlone) {
  pc::terminal::configure(name_);
  // Setting the video mode and clearing the screen show nothing new yet.
  con::set_mode(3);
  con::clear_window();
  con::bios_set_cursor(1, 1);
  service_for(std::chrono::milliseconds(60));
  EXPECT_FALSE(pc::terminal::active());
  pc::terminal::shutdown();
  pump_once();
  EXPECT_TRUE(raw_.empty());
}

TEST_F(PtyTerminal, AResizeRedrawsForTheNewSize) {
  pc::terminal::configure(name_);
  con::write("resize me");
  con::put_cell(1, 25, {'L', 0x07});
  ASSERT_TRUE(pump_until([&] { return row_text(1) == "resize me"; }));
  struct winsize ws = {30, 100, 0, 0};
  ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &ws), 0);
  vterm_set_size(vt_, 30, 100);
  vterm_screen_reset(screen_, 1);  // a blank terminal: everything must come again
  std::raise(SIGWINCH);            // the pty is not our controlling terminal
  ASSERT_TRUE(pump_until([&] { return row_text(1) == "resize me" && glyph(1, 25) == U'L'; }))
      << row_text(1);
}

TEST_F(PtyTerminal, AResizeSignalledWhileTheProgramIdlesIsDrawnAtOnce) {
  pc::terminal::configure(name_);
  con::write("resize me");
  ASSERT_TRUE(pump_until([&] { return row_text(1) == "resize me"; }));
  settle();
  struct winsize ws = {30, 100, 0, 0};
  ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &ws), 0);
  vterm_set_size(vt_, 30, 100);
  vterm_screen_reset(screen_, 1);
  // After the program's last look and before the idle's wait: the signal wakes no poll. The
  // redraw must reach the terminal at once, whether the idle's own look draws it and then sleeps
  // or the idle returns to draw it: a watcher notes when the first bytes arrive.
  std::raise(SIGWINCH);
  const auto start = timed::Clock::now();
  std::atomic<bool> arrived{false};
  timed::Clock::time_point first_bytes{};
  std::thread watcher([&] {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, 12000) > 0) {
      first_bytes = timed::Clock::now();
      arrived = true;
    }
  });
  pc::wake_by_ms(pc::clock::monotonic_ms() + 10000);
  while (!arrived && timed::Clock::now() - start < std::chrono::seconds(11)) pc::idle();
  watcher.join();
  ASSERT_TRUE(arrived);
  EXPECT_LT(first_bytes - start, std::chrono::milliseconds(1500));
  ASSERT_TRUE(pump_until([&] { return row_text(1) == "resize me"; }));
}

TEST_F(PtyTerminal, WithoutUnicodeTheBoxesComeFromTheLineDrawingSet) {
  ::setenv("LC_ALL", "C", 1);
  pc::terminal::configure(name_);
  con::write("\xC9\xCD\xBB ok \xB0");
  ASSERT_TRUE(pump_until([&] { return row_text(1).find("ok") != std::string::npos; }));
  // libvterm shows the DEC line-drawing set as Unicode; double lines become single ones.
  EXPECT_EQ(glyph(1, 1), U'\u250C');
  EXPECT_EQ(glyph(2, 1), U'\u2500');
  EXPECT_EQ(glyph(3, 1), U'\u2510');
  EXPECT_EQ(glyph(8, 1), U'\u2592');
}

// A terminal smaller than the console shows one line with the size needed, not a cropped
// picture that looks whole; made large enough, it shows the picture again.
TEST_F(PtyTerminal, ATerminalTooSmallSaysTheSizeNeededInOneLine) {
  struct winsize small = {20, 70, 0, 0};
  ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &small), 0);
  vterm_set_size(vt_, 20, 70);
  pc::terminal::configure(name_);
  con::write("the picture");
  con::put_cell(1, 25, {'L', 0x07});
  const std::string notice = "The door's screen needs a terminal of 80x25 (this one is 70x20).";
  auto shows = [&](auto done) {
    return timed::wait_until(timed::screen_budget, [&] {
      pc::service();
      pump_once();
      return done();
    });
  };
  ASSERT_TRUE(shows([&] { return row_text(1) == notice; })) << row_text(1);
  for (int row = 2; row <= 20; ++row) EXPECT_EQ(row_text(row), "") << "row " << row;
  con::write(" changed");
  EXPECT_TRUE(shows([&] { return row_text(1) == notice; }));

  struct winsize large = {25, 80, 0, 0};
  ASSERT_EQ(::ioctl(master_, TIOCSWINSZ, &large), 0);
  vterm_set_size(vt_, 25, 80);
  std::raise(SIGWINCH);
  ASSERT_TRUE(shows([&] { return row_text(1) == "the picture changed" && glyph(1, 25) == U'L'; }))
      << row_text(1);
}

// The first cell, counted from the top left, where the terminal does not show what the console
// holds (glyph, colours, blink), or "" when every cell agrees.
std::string first_difference(const std::function<VTermScreenCell(int, int)>& cell_at) {
  constexpr int pc_to_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  for (int row = 1; row <= con::rows(); ++row)
    for (int column = 1; column <= con::columns; ++column) {
      const con::Cell want = con::cell(column, row);
      const VTermScreenCell got = cell_at(column, row);
      const char32_t glyph = got.chars[0] != 0 ? got.chars[0] : U' ';
      const int fg = pc_to_ansi[want.attr & 7] + (want.attr & 8);
      const int bg = pc_to_ansi[(want.attr >> 4) & 7];
      if (glyph != pc::terminal::cp437_to_unicode(want.ch) || index_of(got.fg) != fg ||
          index_of(got.bg) != bg || bool(got.attrs.blink) != bool(want.attr & 0x80))
        return "column " + std::to_string(column) + " row " + std::to_string(row);
    }
  return "";
}

// Frame after frame the terminal is sent only what changed; whatever changed, it ends up
// showing every cell of the console as it is: a whole colourful screen, then scattered cells
// whose colours alone change (the short colour changes), blink switched on and off, the last
// column and the bottom right corner, and a scroll.
TEST_F(PtyTerminal, EveryFrameLeavesTheTerminalShowingTheConsoleCellForCell) {
  read_in_background();
  pc::terminal::configure(name_);
  auto cell_at = [&](int column, int row) { return cell(column, row); };
  std::uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) & 0xFFFF;
  };
  for (int row = 1; row <= 25; ++row)
    for (int column = 1; column <= 80; ++column)
      con::put_cell(column, row,
                    {static_cast<std::uint8_t>(next()), static_cast<std::uint8_t>(next())});
  ASSERT_TRUE(pump_until([&] { return first_difference(cell_at).empty(); }))
      << "whole screen: " << first_difference(cell_at);

  struct Step {
    const char* what;
    std::function<void()> change;
  };
  const Step steps[] = {
      {"colours alone, scattered",
       [&] {
         for (int i = 0; i < 200; ++i) {
           const int column = 1 + int(next() % 80), row = 1 + int(next() % 25);
           con::Cell c = con::cell(column, row);
           c.attr = static_cast<std::uint8_t>((c.attr & 0x80) | (next() & 0x7F));
           con::put_cell(column, row, c);
         }
       }},
      {"blink on and off in a row",
       [&] {
         for (int column = 1; column <= 80; ++column) {
           con::Cell c = con::cell(column, 7);
           c.attr ^= column % 3 == 0 ? 0x80 : 0x08;
           con::put_cell(column, 7, c);
         }
       }},
      {"last column and corner",
       [&] {
         for (int row = 1; row <= 25; ++row) con::put_cell(80, row, {'|', 0x1E});
         con::put_cell(1, 25, {'<', 0x4F});
         con::put_cell(79, 25, {'>', 0x4F});
       }},
      {"a scroll",
       [&] {
         con::set_text_attr(0x2F);
         con::goto_xy(1, 25);
         con::write("\r\nscrolled in at the bottom\xDB");
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    ASSERT_TRUE(pump_until([&] { return first_difference(cell_at).empty(); }))
        << first_difference(cell_at);
  }
}

// The monochrome adapter's looks: reverse, underline, bright, blink, and the attributes that
// show nothing at all.
TEST_F(PtyTerminal, AMonochromeScreenShowsTheAdaptersLooks) {
  pc::terminal::configure(name_);
  con::set_power_on(7, con::Adapter::mda);
  con::reset();
  struct Look {
    std::uint8_t attr;
    bool reverse, underline, bold, blink, shown;
  };
  const Look looks[] = {
      {0x07, false, false, false, false, true}, {0x70, true, false, false, false, true},
      {0x01, false, true, false, false, true},  {0x0F, false, false, true, false, true},
      {0x87, false, false, false, true, true},  {0x00, false, false, false, false, false},
      {0x88, false, false, true, true, false},  {0x09, false, true, true, false, true},
  };
  for (int i = 0; i < int(std::size(looks)); ++i) con::put_cell(1 + i, 1, {'X', looks[i].attr});
  ASSERT_TRUE(pump_until([&] { return glyph(1, 1) == U'X'; }));
  for (int i = 0; i < int(std::size(looks)); ++i) {
    const Look& look = looks[i];
    SCOPED_TRACE("attribute " + std::to_string(look.attr));
    const VTermScreenCell c = cell(1 + i, 1);
    EXPECT_EQ(bool(c.attrs.reverse), look.reverse);
    EXPECT_EQ(c.attrs.underline != 0, look.underline);
    EXPECT_EQ(bool(c.attrs.bold), look.bold);
    EXPECT_EQ(bool(c.attrs.blink), look.blink);
    EXPECT_EQ(c.chars[0] == U'X', look.shown);
  }
  con::set_power_on(3, con::Adapter::vga);
}

// A program busy at work makes service points as fast as it can and never idles: the keys typed
// meanwhile still reach the BIOS keyboard, and what it draws still reaches the terminal.
TEST_F(PtyTerminal, WhileTheProgramIsBusyKeysAndDrawingStillGetThrough) {
  pc::terminal::configure(name_);
  con::write("busy");
  ASSERT_TRUE(pump_until([&] { return row_text(1) == "busy"; }));
  auto work = [&] {
    for (int i = 0; i < 1000; ++i) pc::service();
    pump_once();
  };
  auto busy = [&](const std::function<bool()>& done) {
    return timed::run_until(timed::screen_budget, done, work);
  };
  // A spell of work first, so the terminal has found how fast the service points come.
  timed::run_until(
      timed::Clock::now() + std::chrono::milliseconds(50), [] { return false; }, work);
  write_master("k");
  // Looked for without a keyboard poll, which would let the program idle.
  const int free = pc::keyboard::free_slots();
  ASSERT_TRUE(busy([&] { return pc::keyboard::free_slots() < free; }));
  EXPECT_EQ(pc::keyboard::read_key() & 0xFF, 'k');
  con::write(" and drawn");
  EXPECT_TRUE(busy([&] { return row_text(1) == "busy and drawn"; })) << row_text(1);
}

}  // namespace
