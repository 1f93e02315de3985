// ansiview [--] FILE...: shows ANSI screens on the local console through the door's own ANSI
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
#include "tool_options.h"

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
  output::init_ansi_interpreter();
  // Ctrl-Z ends a DOS text file; ANSI art keeps its SAUCE record after it.
  std::size_t end = bytes.find('\x1A');
  if (end == std::string::npos) end = bytes.size();
  for (std::size_t at = 0; at < end; at += PString::capacity)
    output::local_write(
        PString(std::string_view(bytes).substr(at, std::min(PString::capacity, end - at))));
}

constexpr char usage_text[] =
    "usage: ansiview [--help] [--version] [--] FILE...\n"
    "Shows ANSI screens (CP437) on the local console, each until a key is pressed; without\n"
    "a terminal, prints what each screen ends up showing.\n";

}  // namespace

int main(int argc, char** argv) {
  const tool::Arguments args = tool::split_arguments(argc, argv);
  for (const std::string& option : args.options) {
    if (tool::is_help(option)) {
      std::fputs(usage_text, stdout);
      return 0;
    }
    if (option == "--version") return tool::print_version("ansiview");
    return tool::unknown_option("ansiview", option);
  }
  if (args.operands.empty()) {
    std::fputs(usage_text, stderr);
    return tool::exit_usage;
  }
  pc::runtime::init(argc, argv);
  // Every file is read before the screen is taken, so an error is a plain line.
  std::vector<std::string> screens;
  for (const std::string& name : args.operands) {
    std::string bytes;
    if (!read_file(name, bytes)) {
      std::fprintf(stderr, "ansiview: cannot read %s: %s\n", name.c_str(), std::strerror(errno));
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
