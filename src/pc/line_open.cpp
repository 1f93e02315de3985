// Taking a DROVAN_COMn value apart and opening the backend it names.
#include <cctype>

#include "pc/line_backends.h"
#include "pc/lines.h"
#include "pc/uart16550.h"

namespace pc {

// The result is reset first and filled as flags are read, so after a false return it may be half
// filled and only the error is meaningful. When a flag is repeated, the last one wins.
bool parse_line_setting(const std::string& setting, LineSetting& out, std::string& error) {
  out = LineSetting{};
  std::size_t comma = setting.find(',');
  // With no comma the position is npos, so substr takes the whole setting and the loop is skipped.
  out.backend = setting.substr(0, comma);
  while (comma != std::string::npos) {
    std::size_t next = setting.find(',', comma + 1);
    // For "stdio,utf8" the comma is at 5 and there is no next one, so the flag runs to the end of
    // the string and the loop stops after it.
    std::string flag =
        setting.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
    comma = next;
    // Doubled or trailing commas are harmless: "pty,,utf8" reads as "pty,utf8".
    if (flag.empty()) continue;
    if (flag == "telnet") {
      out.telnet = true;
    } else if (flag == "pace") {
      out.pace = true;
    } else if (flag == "utf8") {
      out.charset = Charset::utf8;
    } else if (flag.rfind("charset=", 0) == 0) {
      const std::string name = flag.substr(8);
      if (name == "cp437") {
        out.charset = Charset::cp437;
      } else if (name == "utf8" || name == "utf-8") {
        out.charset = Charset::utf8;
      } else if (name == "auto") {
        out.charset = Charset::automatic;
      } else {
        error = "unknown character set '" + name + "' (cp437, utf8 or auto)";
        return false;
      }
    } else if (flag.rfind("uart=", 0) == 0) {
      // The parsed type serves only to check the name; the setting keeps the text as it was
      // written.
      UartType type;
      if (!parse_uart_type(flag.substr(5), type)) {
        error = "unknown UART type '" + flag.substr(5) + "' (8250, 16450, 16550 or 16550A)";
        return false;
      }
      out.uart = flag.substr(5);
    } else {
      error = "unknown line flag '" + flag + "' in '" + setting + "'";
      return false;
    }
  }
  // Checked after the flags, so a bad flag is reported ahead of a missing line.
  if (out.backend.empty()) {
    error = "no line given in '" + setting + "'";
    return false;
  }
  return true;
}

std::unique_ptr<Line> open_line(const std::string& setting, std::string& error) {
  LineSetting s;
  if (!parse_line_setting(setting, s, error)) return nullptr;
  const std::string& b = s.backend;
  // Cuts by length without comparing, so it may be called only once the prefix has matched.
  auto rest = [&](const char* prefix) { return b.substr(std::string(prefix).size()); };
  bool socketish = b.rfind("tcp", 0) == 0 || b.rfind("fd:", 0) == 0;
  // The stdio, pty and serial openers below take no flags, so the setting is refused here instead
  // of the flags being dropped silently.
  if ((s.telnet || s.pace) && !socketish) {
    error = "the telnet and pace flags need a socket line (tcp-listen, tcp, fd): '" + setting + "'";
    return nullptr;
  }
  LineFlags flags{s.telnet, s.pace};
  std::unique_ptr<Line> line;
  if (b.rfind("tcp-listen:", 0) == 0) {
    line = open_tcp_listen_line(rest("tcp-listen:"), flags, error);
  } else if (b.rfind("tcp:", 0) == 0) {
    line = open_tcp_line(rest("tcp:"), flags, error);
  } else if (b.rfind("fd:", 0) == 0) {
    line = open_fd_line(rest("fd:"), flags, error);
  } else if (b == "stdio") {
    line = open_stdio_line(error);
  } else if (b == "pty") {
    line = open_pty_line(error);
  } else if (b.rfind("serial:", 0) == 0) {
    line = open_serial_line(rest("serial:"), error);
  } else {
    error = "unknown line '" + b + "' (tcp-listen:, tcp:, fd:, stdio, pty, serial:)";
    return nullptr;
  }
  // The character set sits above telnet: the translation sees data bytes, never IAC.
  return make_charset_line(std::move(line), s.charset);
}

}  // namespace pc
