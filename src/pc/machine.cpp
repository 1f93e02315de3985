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

// A configured port before the program first uses it: its line is opened then, so a door in
// local mode, or one that ends before it opens its port, never waits for a caller or fails on
// a line. It answers the port's register addresses until then.
struct PendingPort : IoDevice {
  int com = 0;
  std::string setting;  // DROVAN_COMn; empty once opened (or tried)
  bool mapped = false;
  std::uint8_t io_read(std::uint16_t offset) override;
  void io_write(std::uint16_t offset, std::uint8_t value) override;
};
std::array<PendingPort, com_ports> pending;

std::string port_variable(int com) {
  return "DROVAN_COM" + std::to_string(com);
}

void leave_pending(int com) {
  PendingPort& p = pending[com - 1];
  p.setting.clear();
  if (p.mapped) unmap_io(&p);
  p.mapped = false;
}

// Opens the line of a pending port and puts the port's UART in place. A line that cannot be
// set up is said on standard error and the port stays empty, so the program's own open reports
// the failure; a stop request while it waited for a caller ends the program there.
Line* open_pending_line(int com) {
  if (com < 1 || com > com_ports) return nullptr;
  if (pending[com - 1].setting.empty()) return com_line(com);
  const std::string setting = pending[com - 1].setting;
  leave_pending(com);  // tried once, whatever comes of it
  LineSetting parsed;
  std::string error;
  std::unique_ptr<Line> line;
  if (parse_line_setting(setting, parsed, error)) line = open_line(setting, error);
  if (!line) {
    runtime::check_break();
    if (error.empty()) error = "cannot open " + setting;
    std::fprintf(stderr, "%s: %s\n", port_variable(com).c_str(), error.c_str());
    std::fflush(stderr);
    return nullptr;
  }
  attach_line(com, std::move(line), parsed.uart);
  // The BBS hands the port over with the caller's line up; the door's closing the port puts
  // back what it found, which must not hang the caller up.
  uarts[com - 1]->raise_lines_as_left_by_host();
  return com_line(com);
}

std::uint8_t PendingPort::io_read(std::uint16_t offset) {
  const int c = com;  // this port is off the machine once the line is tried
  if (open_pending_line(c) == nullptr || !uarts[c - 1]) return 0xFF;
  return uarts[c - 1]->io_read(offset);
}

void PendingPort::io_write(std::uint16_t offset, std::uint8_t value) {
  const int c = com;
  if (open_pending_line(c) != nullptr && uarts[c - 1]) uarts[c - 1]->io_write(offset, value);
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
  set_line_opener(open_pending_line);
  for (int com = 1; com <= com_ports; ++com) {
    const std::string setting = env(port_variable(com).c_str());
    if (setting.empty()) continue;
    detach_line(com);
    PendingPort& p = pending[com - 1];
    p.com = com;
    p.setting = setting;
    map_io(com_address(com).base, 8, &p);
    p.mapped = true;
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
  leave_pending(com);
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
