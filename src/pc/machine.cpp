// The machine configuration: the virtual PC put together from the environment, and put back
// to power-on for tests.
#include "pc/machine.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "pc/clock.h"
#include "pc/console.h"
#include "pc/dos.h"
#include "pc/fossil.h"
#include "pc/io.h"
#include "pc/keyboard.h"
#include "pc/runtime.h"
#include "pc/speaker.h"
#include "pc/terminal.h"
#include "pc/uart16550.h"

namespace pc::machine {
namespace {

constexpr int com_ports = 8;
std::array<std::unique_ptr<Uart16550>, com_ports> uarts;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

// A configuration the machine cannot be built with: said on standard error, before anything
// is drawn, and the program ends (no exit procedure is installed yet).
[[noreturn]] void configuration_error(const std::string& variable, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", variable.c_str(), message.c_str());
  std::fflush(nullptr);
  std::exit(1);
}

void configure_video() {
  const std::string video = env("DROVAN_VIDEO");
  if (video == "mono") {
    // Mode 7 is the monochrome adapter's mode; it has no 43/50-line mode to switch to.
    console::set_power_on(7, console::Adapter::mda);
  } else {
    if (!video.empty() && video != "colour" && video != "color")
      std::fprintf(stderr, "DROVAN_VIDEO: unknown setting '%s'; using colour\n", video.c_str());
    console::set_power_on(3, console::Adapter::vga);
  }
  console::reset();
}

void configure_drives() {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string name = std::string("DROVAN_DRIVE_") + letter;
    const std::string folder = env(name.c_str());
    if (!folder.empty()) dos::map_drive(letter, folder);
  }
}

void configure_ports() {
  for (int com = 1; com <= com_ports; ++com) {
    const std::string name = "DROVAN_COM" + std::to_string(com);
    const std::string setting = env(name.c_str());
    if (setting.empty()) continue;
    LineSetting parsed;
    std::string error;
    if (!parse_line_setting(setting, parsed, error)) configuration_error(name, error);
    UartType type;
    if (!parse_uart_type(parsed.uart, type))
      configuration_error(name, "unknown UART type '" + parsed.uart + "'");
    std::unique_ptr<Line> line = open_line(setting, error);
    if (!line) configuration_error(name, error.empty() ? "cannot open " + setting : error);
    attach_line(com, std::move(line), parsed.uart);
    // The BBS hands the port over with the caller's line up; the door's closing the port
    // puts back what it found, which must not hang the caller up.
    uarts[com - 1]->raise_lines_as_left_by_host();
  }
}

// Whether a COM port's line is standard input and output: that terminal is the caller's.
bool stdio_line_configured() {
  for (int com = 1; com <= com_ports; ++com) {
    LineSetting parsed;
    std::string error;
    const std::string setting = env(("DROVAN_COM" + std::to_string(com)).c_str());
    if (!setting.empty() && parse_line_setting(setting, parsed, error) && parsed.backend == "stdio")
      return true;
  }
  return false;
}

}  // namespace

void init() {
  configure_video();
  configure_drives();
  // No sysop's console on the caller's screen unless asked for; the sysop's messages go to
  // standard error.
  const bool stdio_line = stdio_line_configured();
  console::set_stdout_is_caller_line(stdio_line);
  const std::string console_setting = env("DROVAN_CONSOLE");
  terminal::configure(!console_setting.empty() ? console_setting : stdio_line ? "none" : "tty");
  speaker::set_bell_hook(terminal::bell);
  speaker::set_audible(terminal::mode() == terminal::Mode::tty);
  configure_ports();
}

void attach_line(int com, std::unique_ptr<Line> line, const std::string& uart_type) {
  if (com < 1 || com > com_ports) return;
  detach_line(com);
  if (!line) return;
  UartType type = UartType::u16550A;
  if (!parse_uart_type(uart_type, type)) type = UartType::u16550A;
  const ComAddress address = com_address(com);
  uarts[com - 1] = make_uart(type, address.base, address.irq, std::move(line));
  set_com_line(com, uarts[com - 1]->line());
}

void detach_line(int com) {
  if (com < 1 || com > com_ports) return;
  // The FOSSIL driver lets go of a port whose line is no longer the machine's.
  set_com_line(com, nullptr);
  uarts[com - 1].reset();
}

void reset() {
  for (int com = com_ports; com >= 1; --com) detach_line(com);
  fossil::reset();
  reset_io();
  keyboard::reset();
  console::set_power_on(3, console::Adapter::vga);
  console::reset();
  console::set_stdout_is_caller_line(false);
  speaker::reset();
  clock::use_simulated_clock(false);
  runtime::reset();
}

}  // namespace pc::machine
