// The curses library (ncursesw and its terminfo part), loaded at its first use: a door whose
// console is "none" never maps it, and each node at the menu is spared its relocated pages and
// its share of the library's code. Include this instead of <curses.h> where curses is called.
//
// The functions keep their curses names (curses_library.cpp defines each one, calling the
// library's own through a pointer); the library's variables are read through the pointers
// found when it was loaded, and read as empty before that.
#pragma once

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1  // cchar_t and the wide calls
#endif
#include <curses.h>

#include <string>

namespace pc::curses {

// The library's variables as the library holds them.
struct Variables {
  WINDOW** stdscr;
  WINDOW** curscr;
  int* lines;
  int* cols;
  int* colors;
  int* color_pairs;
  cchar_t** wacs;  // the wide line-drawing characters, set up by initscr/newterm
};
const Variables& variables();

// Loads the library unless it is loaded; false when it cannot be (the reason in load_error()).
// Every function below loads it first and fails as curses fails (ERR, a null pointer) without it.
bool load();
const std::string& load_error();

using TiparmFunction = char* (*)(const char*, ...);
TiparmFunction tiparm_function();

// tiparm with the caller's parameters passed on as they are.
template <class... Parameters>
char* tiparm_forward(const char* format, Parameters... parameters) {
  const TiparmFunction f = tiparm_function();
  return f != nullptr ? f(format, parameters...) : nullptr;
}

}  // namespace pc::curses

#define stdscr (*::pc::curses::variables().stdscr)
#define curscr (*::pc::curses::variables().curscr)
#define LINES (*::pc::curses::variables().lines)
#define COLS (*::pc::curses::variables().cols)
#define COLORS (*::pc::curses::variables().colors)
#define COLOR_PAIRS (*::pc::curses::variables().color_pairs)
#define _nc_wacs (*::pc::curses::variables().wacs)
#define tiparm(...) ::pc::curses::tiparm_forward(__VA_ARGS__)
