// The curses library opened by its soname at the first call, from the system's library path as
// the dynamic linker would have opened it at start, so the sysop's updates of it still reach the
// door. Each curses function used is defined here under its own name and calls the library's.
#include "pc/curses_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>

#undef stdscr
#undef curscr
#undef LINES
#undef COLS
#undef COLORS
#undef COLOR_PAIRS
#undef _nc_wacs
#undef tiparm

namespace pc::curses {
namespace {

// The wide-character library of the headers' major version; it brings its terminfo part.
#define DROVAN_CURSES_TEXT(x) #x
#define DROVAN_CURSES_SONAME(major) "libncursesw.so." DROVAN_CURSES_TEXT(major)
constexpr const char* library_name = DROVAN_CURSES_SONAME(NCURSES_VERSION_MAJOR);

// What the variables read as before the library is loaded: no screen, no lines, no colours.
WINDOW* no_window = nullptr;
int no_number = 0;
cchar_t* no_wacs = nullptr;
Variables vars{&no_window, &no_window, &no_number, &no_number, &no_number, &no_number, &no_wacs};

void* handle = nullptr;
bool tried = false;
std::string error;

template <class T>
T* find_variable(const char* name, T* otherwise) {
  void* p = dlsym(handle, name);
  return p != nullptr ? static_cast<T*>(p) : otherwise;
}

void* find_function(const char* name) {
  return load() ? dlsym(handle, name) : nullptr;
}

}  // namespace

bool load() {
  if (tried) return handle != nullptr;
  tried = true;
  handle = dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    error = why != nullptr ? why : library_name;
    return false;
  }
  vars.stdscr = find_variable("stdscr", vars.stdscr);
  vars.curscr = find_variable("curscr", vars.curscr);
  vars.lines = find_variable("LINES", vars.lines);
  vars.cols = find_variable("COLS", vars.cols);
  vars.colors = find_variable("COLORS", vars.colors);
  vars.color_pairs = find_variable("COLOR_PAIRS", vars.color_pairs);
  vars.wacs = find_variable("_nc_wacs", vars.wacs);
  return true;
}

const std::string& load_error() {
  return error;
}

const Variables& variables() {
  return vars;
}

TiparmFunction tiparm_function() {
  static const auto f = reinterpret_cast<TiparmFunction>(find_function("tiparm"));
  return f;
}

}  // namespace pc::curses

// Each function: the library's found once, then called; without the library, curses' failure.
#define DROVAN_CURSES_CALL(result, name, failure, parameters, arguments)                           \
  extern "C" result name parameters {                                                              \
    static const auto f = reinterpret_cast<decltype(&::name)>(::pc::curses::find_function(#name)); \
    if (f == nullptr) return failure;                                                              \
    return f arguments;                                                                            \
  }

DROVAN_CURSES_CALL(SCREEN*, set_term, nullptr, (SCREEN * screen), (screen))
DROVAN_CURSES_CALL(int, endwin, ERR, (), ())
DROVAN_CURSES_CALL(int, raw, ERR, (), ())
DROVAN_CURSES_CALL(int, noecho, ERR, (), ())
DROVAN_CURSES_CALL(int, nonl, ERR, (), ())
DROVAN_CURSES_CALL(int, keypad, ERR, (WINDOW * window, bool on), (window, on))
DROVAN_CURSES_CALL(int, nodelay, ERR, (WINDOW * window, bool on), (window, on))
DROVAN_CURSES_CALL(int, meta, ERR, (WINDOW * window, bool on), (window, on))
DROVAN_CURSES_CALL(int, scrollok, ERR, (WINDOW * window, bool on), (window, on))
DROVAN_CURSES_CALL(int, clearok, ERR, (WINDOW * window, bool on), (window, on))
DROVAN_CURSES_CALL(int, set_escdelay, ERR, (int ms), (ms))
DROVAN_CURSES_CALL(bool, has_colors, false, (), ())
DROVAN_CURSES_CALL(int, start_color, ERR, (), ())
DROVAN_CURSES_CALL(int, init_pair, ERR,
                   (NCURSES_PAIRS_T pair, NCURSES_COLOR_T fg, NCURSES_COLOR_T bg), (pair, fg, bg))
DROVAN_CURSES_CALL(int, curs_set, ERR, (int visibility), (visibility))
DROVAN_CURSES_CALL(int, beep, ERR, (), ())
DROVAN_CURSES_CALL(int, resizeterm, ERR, (int lines, int columns), (lines, columns))
DROVAN_CURSES_CALL(int, werase, ERR, (WINDOW * window), (window))
DROVAN_CURSES_CALL(int, wmove, ERR, (WINDOW * window, int y, int x), (window, y, x))
DROVAN_CURSES_CALL(int, waddnstr, ERR, (WINDOW * window, const char* text, int n),
                   (window, text, n))
DROVAN_CURSES_CALL(int, wadd_wchnstr, ERR, (WINDOW * window, const cchar_t* cells, int n),
                   (window, cells, n))
DROVAN_CURSES_CALL(int, wnoutrefresh, ERR, (WINDOW * window), (window))
DROVAN_CURSES_CALL(int, doupdate, ERR, (), ())
DROVAN_CURSES_CALL(int, wget_wch, ERR, (WINDOW * window, wint_t* key), (window, key))
DROVAN_CURSES_CALL(NCURSES_CONST char*, keyname, nullptr, (int key), (key))
DROVAN_CURSES_CALL(int, getcchar, ERR,
                   (const cchar_t* cell, wchar_t* text, attr_t* attributes, NCURSES_PAIRS_T* pair,
                    void* options),
                   (cell, text, attributes, pair, options))
DROVAN_CURSES_CALL(int, setcchar, ERR,
                   (cchar_t * cell, const wchar_t* text, const attr_t attributes,
                    NCURSES_PAIRS_T pair, const void* options),
                   (cell, text, attributes, pair, options))
DROVAN_CURSES_CALL(int, tigetflag, ERR, (const char* name), (name))
DROVAN_CURSES_CALL(char*, tigetstr, nullptr, (const char* name), (name))

extern "C" void delscreen(SCREEN* screen) {
  static const auto f =
      reinterpret_cast<decltype(&::delscreen)>(::pc::curses::find_function("delscreen"));
  if (f != nullptr) f(screen);
}

// The one call that starts curses says why it cannot, where the others just fail.
extern "C" SCREEN* newterm(const char* type, FILE* out, FILE* in) {
  static const auto f =
      reinterpret_cast<decltype(&::newterm)>(::pc::curses::find_function("newterm"));
  if (f != nullptr) return f(type, out, in);
  const std::string why = ::pc::curses::load_error();
  if (!why.empty()) std::fprintf(stderr, "No sysop's terminal: %s\n", why.c_str());
  return nullptr;
}
