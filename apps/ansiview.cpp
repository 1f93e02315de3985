// ansiview FILE...: shows ANSI screens on the local console through the door's own ANSI
// interpreter, one after another, each until a key is pressed. Without a terminal it prints
// what the screen ends up showing.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "output/ansi_interpreter.h"
#include "pc/console.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/runtime.h"
#include "pc/terminal.h"

namespace {

bool read_file(const std::string& name, std::string& bytes) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), {});
  return !in.bad();
}

void show(const std::string& bytes) {
  pc::console::set_text_attr(0x07);
  pc::console::clear_window();
  init_ansi_interpreter();
  // Ctrl-Z ends a DOS text file; ANSI art keeps its SAUCE record after it.
  std::size_t end = bytes.find('\x1A');
  if (end == std::string::npos) end = bytes.size();
  for (std::size_t at = 0; at < end; at += PString::capacity)
    local_write(PString(std::string_view(bytes).substr(at, std::min(PString::capacity, end - at))));
}

}  // namespace

int main(int argc, char** argv) {
  pc::runtime::init(argc, argv);
  if (argc < 2) {
    std::printf(
        "Usage: ansiview FILE...\n"
        "Shows ANSI screens (CP437) on the local console, each until a key is pressed.\n");
    return 1;
  }
  // Every file is read before the screen is taken, so an error is a plain line.
  std::vector<std::string> screens;
  for (int i = 1; i < argc; ++i) {
    std::string bytes;
    if (!read_file(argv[i], bytes)) {
      std::fprintf(stderr, "ansiview: cannot read %s: %s\n", argv[i], std::strerror(errno));
      return 1;
    }
    screens.push_back(std::move(bytes));
  }
  pc::machine::init();
  bool on_terminal = pc::terminal::mode() == pc::terminal::Mode::tty;
  for (const std::string& bytes : screens) {
    show(bytes);
    if (on_terminal) {
      pc::terminal::refresh();
      pc::keyboard::read_key();
    } else {
      std::string text = pc::terminal::screen_text(::isatty(STDOUT_FILENO) != 0);
      std::fwrite(text.data(), 1, text.size(), stdout);
    }
  }
  pc::runtime::halt(0);
}
