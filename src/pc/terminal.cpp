// The sysop's terminal through ncursesw. The console's cells are the truth; this module only
// shows them (rows the console marks dirty, at most every 10 ms) and feeds the keyboard.
#include "pc/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

#define NCURSES_WIDECHAR 1
#include "pc/curses_library.h"
#undef refresh  // the curses macro would swallow pc::terminal::refresh

#include "pc/clock.h"
#include "pc/console.h"
#include "pc/cp437.h"
#include "pc/io.h"
#include "pc/keyboard.h"
#include "pc/runtime.h"
#include "pc/speaker.h"
#include "pc/terminal_frame.h"
#include "pc/terminal_keys.h"

namespace pc::terminal {

namespace {

using Clock = std::chrono::steady_clock;
// A screen that keeps changing (a display file streaming to the caller) is drawn about 30 times
// a second, which the eye takes for smooth and which costs the door little beside the output
// itself; the first change after a quiet spell is drawn at once.
constexpr auto draw_interval = std::chrono::milliseconds(33);
constexpr auto input_interval = std::chrono::milliseconds(1);
constexpr auto look_interval = std::chrono::microseconds(1000);

class TerminalClient : public ServiceClient {
 public:
  void service() override;
  void poll_fds(std::vector<struct pollfd>& fds) override;
  std::int64_t next_deadline_ms() override;
};

struct State {
  Mode mode = Mode::headless;
  std::string device;  // a tty named by DROVAN_CONSOLE; empty: standard output
  bool active = false, suspended = false, shut = false;
  SCREEN* screen = nullptr;
  FILE* out = nullptr;
  FILE* in = nullptr;
  int out_fd = -1, in_fd = -1;
  bool utf8 = true, colours = false, sixteen = false;
  std::uint64_t drawn_generation = 0;
  int drawn_rows = 0;
  bool full_redraw = true;  // every row, not only the dirty ones
  bool repaint = false;     // the terminal's contents are unknown (after a child, a resize)
  bool input_dead = false;
  int cursor_visibility = -1;
  Clock::time_point last_draw{}, last_input{}, last_look{};
  // Service points go by between two looks at the clock, as many as take about a millisecond.
  unsigned points_per_look = 1, points_to_look = 0;
  bool idle_looked = false;  // idle() is about to wait: its service point looks in full
  // Frames written straight to the terminal, from its description's strings (null: through
  // curses, for a terminal that is not UTF-8 or lacks what the frames need).
  std::unique_ptr<FrameWriter> frames;
  std::string frame_bytes;
};

State st;
TerminalClient client;
volatile std::sig_atomic_t resized = 0;

void on_sigwinch(int) {
  resized = 1;
}

constexpr short pc_to_curses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                   COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
// ANSI colour number of each PC colour, for the SGR codes of the screen left behind.
constexpr int pc_to_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

short pair_of(int fg, int bg) {
  return st.sixteen ? static_cast<short>(1 + bg * 16 + fg)
                    : static_cast<short>(1 + bg * 8 + (fg & 7));
}

void init_colours() {
  st.colours = has_colors();
  if (!st.colours) return;
  start_color();
  st.sixteen = COLORS >= 16 && COLOR_PAIRS >= 1 + 16 * 8;
  int fgs = st.sixteen ? 16 : 8;
  for (int bg = 0; bg < 8; ++bg)
    for (int fg = 0; fg < fgs; ++fg)
      init_pair(pair_of(fg, bg), static_cast<short>(pc_to_curses[fg & 7] + (fg & 8)),
                pc_to_curses[bg]);
}

// A string of the terminal's description, or empty when it has none.
std::string capability(const char* name) {
  const char* s = tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return std::string();
  return s;
}

std::string parameterised(const std::string& format, int a, int b = 0) {
  const char* s = tiparm(format.c_str(), a, b);
  return s != nullptr ? std::string(s) : std::string();
}

std::string cursor_address;  // the description's cup, where it is not the ANSI one

std::string move_by_description(int row, int column) {
  return parameterised(cursor_address, row, column);
}

// The frames' strings from the terminal's description, or null where curses must draw: a
// terminal that is not UTF-8 (curses knows its line-drawing set), one that scrolls when its last
// cell is written, or one without cursor addressing or ANSI colours.
std::unique_ptr<FrameWriter> frames_for_this_terminal() {
  if (!st.utf8) return nullptr;
  if (tigetflag("am") > 0 && tigetflag("xenl") <= 0) return nullptr;
  const std::string cup = capability("cup");
  FrameStrings f;
  f.clear = capability("clear");
  if (cup.empty() || f.clear.empty()) return nullptr;
  if (cup != "\x1b[%i%p1%d;%p2%dH") {
    cursor_address = cup;
    f.move = &move_by_description;
  }
  f.reset = capability("sgr0");
  f.bold = capability("bold");
  f.blink = capability("blink");
  f.reverse = capability("rev");
  f.underline = capability("smul");
  if (st.colours) {
    const std::string setaf = capability("setaf"), setab = capability("setab");
    if (setaf.empty() || setab.empty()) return nullptr;
    f.colours = true;
    f.sixteen = st.sixteen;
    for (int fg = 0; fg < 16; ++fg)
      f.foreground[fg] = parameterised(setaf, pc_to_curses[fg & 7] + (st.sixteen ? (fg & 8) : 0));
    for (int bg = 0; bg < 8; ++bg) f.background[bg] = parameterised(setab, pc_to_curses[bg]);
  }
  return std::make_unique<FrameWriter>(std::move(f));
}

bool mono_screen() {
  return console::video_mode() == 7 || !st.colours;
}

// What a cell looks like on this terminal: attributes and colour pair.
void cell_style(std::uint8_t attr, attr_t& a, short& pair, bool& invisible) {
  a = (attr & 0x80) ? A_BLINK : A_NORMAL;
  invisible = false;
  if (mono_screen()) {
    // The monochrome adapter's rules: 00h/08h/80h/88h blank, 70h reverse, x1h underline.
    pair = st.colours ? pair_of(7, 0) : 0;
    if ((attr & 0x77) == 0x00)
      invisible = true;
    else if ((attr & 0x77) == 0x70)
      a |= A_REVERSE;
    else if ((attr & 0x07) == 0x01)
      a |= A_UNDERLINE;
    if (attr & 0x08) a |= A_BOLD;
    return;
  }
  int fg = attr & 0x0F, bg = (attr >> 4) & 7;
  pair = pair_of(fg, bg);
  if (!st.sixteen && (fg & 8)) a |= A_BOLD;
}

// Box-drawing and block glyphs for a terminal that cannot show Unicode.
const cchar_t* line_drawing(std::uint8_t ch) {
  switch (ch) {
    case 0xC4:
    case 0xCD:
      return WACS_HLINE;
    case 0xB3:
    case 0xBA:
      return WACS_VLINE;
    case 0xDA:
    case 0xC9:
    case 0xD5:
    case 0xD6:
      return WACS_ULCORNER;
    case 0xBF:
    case 0xBB:
    case 0xB8:
    case 0xB7:
      return WACS_URCORNER;
    case 0xC0:
    case 0xC8:
    case 0xD4:
    case 0xD3:
      return WACS_LLCORNER;
    case 0xD9:
    case 0xBC:
    case 0xBE:
    case 0xBD:
      return WACS_LRCORNER;
    case 0xC3:
    case 0xCC:
    case 0xC6:
    case 0xC7:
      return WACS_LTEE;
    case 0xB4:
    case 0xB9:
    case 0xB5:
    case 0xB6:
      return WACS_RTEE;
    case 0xC2:
    case 0xCB:
    case 0xD1:
    case 0xD2:
      return WACS_TTEE;
    case 0xC1:
    case 0xCA:
    case 0xCF:
    case 0xD0:
      return WACS_BTEE;
    case 0xC5:
    case 0xCE:
    case 0xD7:
    case 0xD8:
      return WACS_PLUS;
    case 0xB0:
    case 0xB1:
    case 0xB2:
      return WACS_CKBOARD;
    case 0xDB:
    case 0xDC:
    case 0xDD:
    case 0xDE:
    case 0xDF:
      return WACS_BLOCK;
    case 0xF8:
      return WACS_DEGREE;
    case 0xF1:
      return WACS_PLMINUS;
    case 0x07:
    case 0xF9:
    case 0xFA:
      return WACS_BULLET;
    case 0x18:
    case 0x1E:
      return WACS_UARROW;
    case 0x19:
    case 0x1F:
      return WACS_DARROW;
    case 0x1A:
    case 0x10:
      return WACS_RARROW;
    case 0x1B:
    case 0x11:
      return WACS_LARROW;
    default:
      return nullptr;
  }
}

void make_cell(console::Cell c, cchar_t& out) {
  attr_t a;
  short pair;
  bool invisible;
  cell_style(c.attr, a, pair, invisible);
  wchar_t wc[2] = {L' ', 0};
  if (!invisible) {
    char32_t u = cp437_to_unicode(c.ch);
    if (st.utf8 || u < 0x80) {
      wc[0] = static_cast<wchar_t>(u);
    } else if (const cchar_t* acs = line_drawing(c.ch)) {
      attr_t acs_attr;
      short acs_pair;
      wchar_t acs_wc[CCHARW_MAX + 1] = {};
      getcchar(acs, acs_wc, &acs_attr, &acs_pair, nullptr);
      setcchar(&out, acs_wc, a | acs_attr, pair, nullptr);
      return;
    } else {
      char mb[MB_LEN_MAX];
      std::mbstate_t ps{};
      wc[0] = std::wcrtomb(mb, static_cast<wchar_t>(u), &ps) != static_cast<std::size_t>(-1)
                  ? static_cast<wchar_t>(u)
                  : L'?';
    }
  }
  setcchar(&out, wc, a, pair, nullptr);
}

int cursor_visibility() {
  std::uint8_t start, end;
  console::get_cursor_shape(start, end);
  if (!console::cursor_visible() || (start & 0x20)) return 0;
  return end >= start + 3 ? 2 : 1;  // block and half block stand out; the underline is normal
}

void push(const BiosKey& k) {
  pc::keyboard::push_key(k.code, k.shift_flags);
}

void push_chars(const std::u32string& chars) {
  for (char32_t c : chars) {
    BiosKey k;
    if (decode_char(c, k)) push(k);
  }
}

void handle_curses_key(int key) {
  if (key == KEY_RESIZE) {
    resized = 1;
    return;
  }
  BiosKey k;
  const char* name = keyname(key);
  if (decode_curses_key(key, name ? name : "", k)) push(k);
}

// ESC came on its own from ncurses: what follows at once is Alt+key or a sequence the
// terminal description did not list.
void handle_escape() {
  std::string seq = "\x1b";
  std::u32string rest;  // what came after the ESC
  int pending_key = -1;
  BiosKey k;
  for (int n = 0; n < 16; ++n) {
    wint_t wc;
    int r = wget_wch(stdscr, &wc);
    if (r == ERR) break;
    if (r == KEY_CODE_YES) {
      pending_key = static_cast<int>(wc);
      break;
    }
    rest.push_back(static_cast<char32_t>(wc));
    if (wc >= 0x80) break;
    seq.push_back(static_cast<char>(wc));
    SequenceResult res = decode_sequence(seq, k);
    if (res == SequenceResult::key) {
      push(k);
      rest.clear();
      seq.clear();
      break;
    }
    if (res == SequenceResult::unknown) break;
  }
  if (!seq.empty()) {
    if (rest.size() == 1 && decode_alt_char(rest[0], k)) {
      push(k);
    } else {
      // A lone ESC, or ESC and characters that make no key: each as typed.
      if (decode_char(0x1B, k)) push(k);
      push_chars(rest);
    }
  }
  if (pending_key >= 0) handle_curses_key(pending_key);
}

void read_input() {
  struct pollfd p = {st.in_fd, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return;
  if (!(p.revents & POLLIN)) {
    st.input_dead = true;  // hung up: stop waiting on it
    return;
  }
  bool got = false;
  // Keys beyond the BIOS buffer's room stay in the terminal until the program takes some, so
  // a pasted line arrives whole.
  for (int n = 0; n < 64 && pc::keyboard::free_slots() > 0; ++n) {
    wint_t wc;
    int r = wget_wch(stdscr, &wc);
    if (r == ERR) break;
    got = true;
    if (r == KEY_CODE_YES) {
      handle_curses_key(static_cast<int>(wc));
    } else if (wc == 0x1B) {
      handle_escape();
    } else {
      BiosKey k;
      if (decode_char(static_cast<char32_t>(wc), k)) push(k);
    }
  }
  if (!got && pc::keyboard::free_slots() > 0 && (p.revents & (POLLHUP | POLLERR)))
    st.input_dead = true;
}

void handle_resize() {
  resized = 0;
  struct winsize ws;
  if (::ioctl(st.out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
    resizeterm(ws.ws_row, ws.ws_col);
  st.full_redraw = st.repaint = true;
  if (st.frames) {
    // Curses takes the terminal back into its mode after a child and marks its window changed on
    // a resize: drawn now, it will not draw over the frames later when it reads a key.
    werase(stdscr);  // not a size notice shown before
    clearok(curscr, TRUE);
    wnoutrefresh(stdscr);
    doupdate();
    st.frames->invalidate();
  }
}

bool open_files() {
  if (st.device.empty()) {
    st.out = stdout;
    st.out_fd = STDOUT_FILENO;
    if (::isatty(STDIN_FILENO)) {
      st.in = stdin;
      st.in_fd = STDIN_FILENO;
    } else {
      // Output on a terminal, input redirected: read the keys from the same terminal.
      const char* name = ::ttyname(STDOUT_FILENO);
      int fd = name ? ::open(name, O_RDONLY | O_NOCTTY | O_CLOEXEC) : -1;
      if (fd < 0) return false;
      st.in = ::fdopen(fd, "r");
      st.in_fd = fd;
    }
    return st.in != nullptr;
  }
  int fd = ::open(st.device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  int fd2 = ::dup(fd);
  st.out = ::fdopen(fd, "w");
  st.in = fd2 >= 0 ? ::fdopen(fd2, "r") : nullptr;
  st.out_fd = fd;
  st.in_fd = fd2;
  return st.out != nullptr && st.in != nullptr;
}

bool take_over() {
  if (!open_files()) {
    st.mode = Mode::headless;
    return false;
  }
  std::setlocale(LC_CTYPE, "");
  st.utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  std::fflush(stdout);
  const char* term = std::getenv("TERM");
  st.screen = newterm(term && *term ? term : "xterm", st.out, st.in);
  if (st.screen == nullptr) {
    st.mode = Mode::headless;
    return false;
  }
  set_term(st.screen);
  raw();  // Ctrl-C and friends are keys, as the BIOS has them
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  nodelay(stdscr, TRUE);
  meta(stdscr, TRUE);
  scrollok(stdscr, FALSE);
  set_escdelay(25);
  init_colours();
  st.frames = frames_for_this_terminal();
  if (st.frames) {
    // Curses puts the terminal in its mode and blanks it; the frames take over from there.
    wnoutrefresh(stdscr);
    doupdate();
  }
  struct sigaction sa {};
  sa.sa_handler = on_sigwinch;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGWINCH, &sa, nullptr);
  st.active = true;
  st.full_redraw = true;
  st.cursor_visibility = -1;
  st.input_dead = false;
  st.drawn_rows = 0;
  // The speaker's tones ring this terminal's bell from now on.
  pc::speaker::set_bell_hook(bell);
  pc::speaker::set_audible(true);
  return true;
}

// A terminal smaller than the console would show a cropped picture that looks whole: it
// gets one line that says the size needed instead, until it is made large enough.
void draw_size_notice(int rows) {
  werase(stdscr);
  // What curses last drew may have been drawn over by frames since.
  if (st.frames) clearok(curscr, TRUE);
  const std::string notice = "The door's screen needs a terminal of " +
                             std::to_string(console::columns) + "x" + std::to_string(rows) +
                             " (this one is " + std::to_string(COLS) + "x" + std::to_string(LINES) +
                             ").";
  mvwaddnstr(stdscr, 0, 0, notice.c_str(), COLS);
  if (st.cursor_visibility != 0) {
    curs_set(0);
    st.cursor_visibility = 0;
  }
  wnoutrefresh(stdscr);
  doupdate();
  console::clear_dirty();
  // Whatever the console holds is drawn whole once the terminal is large enough.
  st.drawn_rows = rows;
  st.full_redraw = true;
  st.repaint = false;
  st.drawn_generation = console::generation();
  st.last_draw = Clock::now();
}

// False when the terminal did not take it all (it went away): what it shows is then unknown.
// A signal that interrupts the write (a resize, a child's end) does not cut the frame short.
bool write_all(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t w = ::write(fd, s.data() + done, s.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}

// The cursor as the terminal shows it: its look, or hidden.
void show_cursor(int visibility) {
  if (visibility != st.cursor_visibility) {
    curs_set(visibility);
    st.cursor_visibility = visibility;
  }
}

void finish_drawing(int rows) {
  st.drawn_rows = rows;
  st.full_redraw = st.repaint = false;
  st.drawn_generation = console::generation();
  st.last_draw = Clock::now();
}

// What changed since the last frame, in one write.
void draw_frame(int rows) {
  if (rows != st.drawn_rows || st.full_redraw || st.repaint) st.frames->invalidate();
  std::string& out = st.frame_bytes;
  out.clear();
  st.frames->draw(mono_screen(), COLS, out);
  console::clear_dirty();
  int cx, cy;
  console::bios_get_cursor(cx, cy);
  int vis = cursor_visibility();
  if (cx < 1 || cy < 1 || cx > COLS || cy > LINES) vis = 0;
  if (vis) st.frames->move_cursor(cx, cy, out);
  const bool whole = write_all(st.out_fd, out);
  show_cursor(vis);
  finish_drawing(rows);
  if (!whole) st.repaint = true;  // drawn whole at the next frame
}

void draw() {
  int term_rows = LINES, term_cols = COLS;
  int rows = console::rows();
  if (term_cols < console::columns || term_rows < rows) {
    draw_size_notice(rows);
    return;
  }
  if (st.frames) {
    draw_frame(rows);
    return;
  }
  if (rows != st.drawn_rows) st.full_redraw = true;
  if (st.full_redraw) werase(stdscr);
  if (st.repaint) clearok(curscr, TRUE);
  const console::Cell* vm = console::video_memory();
  int n = term_cols < console::columns ? term_cols : console::columns;
  cchar_t line[console::columns];
  for (int r = 1; r <= rows && r <= term_rows; ++r) {
    if (!st.full_redraw && !console::row_dirty(r)) continue;
    const console::Cell* row = vm + (r - 1) * console::columns;
    for (int c = 0; c < n; ++c) make_cell(row[c], line[c]);
    mvwadd_wchnstr(stdscr, r - 1, 0, line, n);
  }
  console::clear_dirty();
  int cx, cy;
  console::bios_get_cursor(cx, cy);
  int vis = cursor_visibility();
  if (cx < 1 || cy < 1 || cx > term_cols || cy > term_rows) vis = 0;
  show_cursor(vis);
  if (vis) wmove(stdscr, cy - 1, cx - 1);
  wnoutrefresh(stdscr);
  doupdate();
  finish_drawing(rows);
}

bool blank_cell(console::Cell c, bool colour) {
  bool blank_char = c.ch == ' ' || c.ch == 0 || c.ch == 0xFF;
  return blank_char && (!colour || (c.attr & 0x70) == 0);
}

void append_sgr(std::string& out, std::uint8_t attr, bool mono) {
  out += "\x1b[0";
  if (mono) {
    if ((attr & 0x77) == 0x70)
      out += ";7";
    else if ((attr & 0x07) == 0x01)
      out += ";4";
    if (attr & 0x08) out += ";1";
  } else {
    int fg = attr & 0x0F, bg = (attr >> 4) & 7;
    // Appended piece by piece: GCC 12 at -O3 warns falsely about a literal + std::string.
    out += ';';
    out += std::to_string((fg & 8 ? 90 : 30) + pc_to_ansi[fg & 7]);
    out += ';';
    out += std::to_string(40 + pc_to_ansi[bg]);
  }
  if (attr & 0x80) out += ";5";
  out += 'm';
}

std::string render(bool colour, int max_columns) {
  int rows = console::rows();
  int columns = max_columns < console::columns ? max_columns : console::columns;
  const console::Cell* vm = console::video_memory();
  bool mono = console::video_mode() == 7;
  auto row_end = [&](int r) {
    int end = columns;
    while (end > 0 && blank_cell(vm[r * console::columns + end - 1], colour)) --end;
    return end;
  };
  int last_row = rows;
  while (last_row > 0 && row_end(last_row - 1) == 0) --last_row;
  std::string out;
  for (int r = 0; r < last_row; ++r) {
    int end = row_end(r);
    int current = -1;
    for (int c = 0; c < end; ++c) {
      console::Cell cell = vm[r * console::columns + c];
      if (colour && cell.attr != current) {
        append_sgr(out, cell.attr, mono);
        current = cell.attr;
      }
      bool hidden = mono && (cell.attr & 0x77) == 0;
      char32_t u = hidden ? U' ' : cp437_to_unicode(cell.ch);
      append_utf8(out, u);
    }
    if (colour && current != -1) out += "\x1b[0m";
    out += '\n';
  }
  return out;
}

// Every cell a blank in grey on black, as at power-on.
bool screen_blank() {
  const console::Cell* vm = console::video_memory();
  for (int i = 0, n = console::rows() * console::columns; i < n; ++i)
    if ((vm[i].ch != ' ' && vm[i].ch != 0) || vm[i].attr != 0x07) return false;
  return true;
}

// A program at work makes millions of service points a second, and keys and drawing need no
// finer grain than about a millisecond: the looks at the clock are spaced by a count of
// service points that follows how fast they come.
void looked_at(Clock::time_point now) {
  const auto gap = now - st.last_look;
  st.last_look = now;
  constexpr unsigned most_points = 256;  // a slowing program is seen again soon
  if (gap < look_interval / 4 && st.points_per_look < most_points) {
    st.points_per_look *= 2;
  } else if (gap > look_interval) {
    // Service points come slower now (a wait, heavier work): as few as take half a millisecond.
    const auto slower = static_cast<unsigned>(gap / (look_interval / 2));
    st.points_per_look = std::max(1u, st.points_per_look / slower);
  }
  st.points_to_look = st.points_per_look - 1;
}

}  // namespace

void TerminalClient::service() {
  // Between two looks a service point costs a count down, and the one after an idle wait on the
  // terminal looks at once.
  const bool after_idle = st.idle_looked;
  if (!after_idle && st.points_to_look > 0) {
    --st.points_to_look;
    return;
  }
  st.idle_looked = false;
  if (st.mode != Mode::tty || st.suspended || st.shut) return;
  if (st.active && resized) {
    handle_resize();
    refresh();
    return;
  }
  // The clock is read only for something to draw or for keys to look for.
  const bool to_draw = console::generation() != st.drawn_generation;
  const bool keys = st.active && !st.input_dead;
  if (!to_draw && !keys) {
    st.points_to_look = st.points_per_look - 1;
    return;
  }
  const Clock::time_point now = Clock::now();
  looked_at(now);
  // Keys at most once a millisecond, even after an idle: a program sending a file yields at
  // every full ring, and a key that woke a real wait comes after a millisecond or more.
  if (keys) {
    if (now - st.last_input >= input_interval) {
      st.last_input = now;
      read_input();
    }
  }
  if (!to_draw || now - st.last_draw < draw_interval) return;
  // Until something shows, a mode set or a cleared screen is no reason to take the terminal.
  if (!st.active && screen_blank()) {
    st.drawn_generation = console::generation();
    return;
  }
  refresh();
}

void TerminalClient::poll_fds(std::vector<struct pollfd>& fds) {
  st.idle_looked = true;
  // A full key buffer takes nothing: waiting on the terminal then would only spin.
  if (st.active && !st.suspended && !st.input_dead && !st.shut && pc::keyboard::free_slots() > 0)
    fds.push_back({st.in_fd, POLLIN, 0});
}

std::int64_t TerminalClient::next_deadline_ms() {
  if (st.mode != Mode::tty || st.suspended || st.shut) return -1;
  // A resize signalled since the last look: no descriptor wakes the idle for it.
  if (st.active && resized) return pc::clock::monotonic_ms();
  if (console::generation() == st.drawn_generation) return -1;
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - st.last_draw);
  std::int64_t left = (draw_interval - waited).count();
  return pc::clock::monotonic_ms() + (left > 0 ? left : 0);
}

void configure(const std::string& console_setting) {
  st.mode = Mode::headless;
  st.device.clear();
  if (console_setting == "none") {
    // headless by request
  } else if (console_setting.empty() || console_setting == "tty") {
    if (::isatty(STDOUT_FILENO)) st.mode = Mode::tty;
  } else if (::access(console_setting.c_str(), R_OK | W_OK) == 0) {
    st.mode = Mode::tty;
    st.device = console_setting;
  } else {
    std::fprintf(stderr, "DROVAN_CONSOLE: cannot open %s: %s; running without a console\n",
                 console_setting.c_str(), std::strerror(errno));
  }
  remove_service_client(&client);
  if (st.mode != Mode::tty) return;
  // The terminal stays as it is until the console is first drawn on.
  st.drawn_generation = console::generation();
  st.shut = false;
  add_service_client(&client);
  static bool hooked = false;
  if (!hooked) {
    pc::runtime::add_shutdown_hook(shutdown);
    hooked = true;
  }
}

Mode mode() {
  return st.mode;
}
bool active() {
  return st.active && !st.suspended;
}

void refresh() {
  if (st.mode != Mode::tty || st.suspended || st.shut) return;
  if (!st.active && !take_over()) return;
  if (resized) handle_resize();
  draw();
}

void suspend() {
  if (!st.active || st.suspended) return;
  endwin();
  st.suspended = true;
  // endwin has left the alternate screen: the console's screen stays on the normal one for
  // the child to write below, as the DOS screen stays under a shell.
  std::fflush(stdout);
  std::string screen = "\r";
  screen += render(true, COLS);
  write_all(st.out_fd, screen);
}

void resume() {
  if (!st.suspended) return;
  st.suspended = false;
  // The child may have resized the terminal as well as drawn on it.
  resized = 1;
  st.full_redraw = st.repaint = true;
  refresh();
}

void shutdown() {
  if (st.shut) return;
  st.shut = true;
  remove_service_client(&client);
  if (st.mode != Mode::tty) return;
  // Never drawn on: the terminal is left as it was.
  if (!st.active && (console::generation() == st.drawn_generation || screen_blank())) return;
  int fd = st.out_fd;
  int columns = console::columns;
  if (st.active) {
    columns = COLS;
    if (!st.suspended) endwin();
  } else {
    fd = st.device.empty() ? STDOUT_FILENO
                           : ::open(st.device.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    struct winsize ws;
    if (fd >= 0 && ::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) columns = ws.ws_col;
  }
  if (fd < 0) return;
  // endwin has left the alternate screen: show the console's last screen on the normal one,
  // cursor on the line below it, as a DOS screen stays after a program.
  std::fflush(stdout);
  std::string screen = "\r";
  screen += render(true, columns);
  write_all(fd, screen);
  pc::speaker::set_bell_hook(nullptr);
  if (st.screen != nullptr) {
    delscreen(st.screen);
    st.screen = nullptr;
  }
  if (!st.device.empty()) {
    if (st.out != nullptr) std::fclose(st.out);
    if (st.in != nullptr) std::fclose(st.in);
    if (fd != st.out_fd && fd >= 0) ::close(fd);
  }
  st.out = st.in = nullptr;
  st.out_fd = st.in_fd = -1;
  st.active = st.suspended = false;
}

void bell() {
  if (active()) beep();
}

std::string screen_text(bool colour) {
  return render(colour, console::columns);
}

}  // namespace pc::terminal
