/*
 * Turns the drop file, the command line and the state of the process's descriptors into one line
 * setting and its kind. An explicit line wins without any probing; otherwise the drop file's
 * format and handle decide, with the probe settling doubtful cases. The telnet flag is applied
 * last on both paths, and the character set is a separate step for after the choice.
 */
#include "launch/line_choice.h"

#include <sys/stat.h>
#include <unistd.h>

namespace launch {

Descriptor probe_descriptor(long fd) {
  Descriptor d;
  struct stat st;
  // The range is checked before the cast to int. A number that fails here is reported with all
  // flags false, the same as a closed one.
  if (fd < 0 || fd > 65535 || ::fstat(int(fd), &st) != 0) return d;
  d.open = true;
  d.socket = S_ISSOCK(st.st_mode);
  d.fifo = S_ISFIFO(st.st_mode);
  d.tty = ::isatty(int(fd)) != 0;
  return d;
}

namespace {

// A caller can be behind standard input: a terminal, a socket or a pipe (not /dev/null, not a
// file, not closed).
bool caller_on_stdin(const DescriptorProbe& probe) {
  const Descriptor d = probe(0);
  return d.open && (d.tty || d.socket || d.fifo);
}

bool with_telnet(LineChoice& out, bool telnet, std::string& error) {
  if (!telnet) return true;
  // The bare "tcp" prefix covers both tcp: and tcp-listen: settings.
  const bool socket_line = out.setting.rfind("fd:", 0) == 0 || out.setting.rfind("tcp", 0) == 0;
  if (!socket_line) {
    error = "--telnet needs a socket line, and the caller's line here is " +
            (out.setting.empty() ? std::string("local") : out.setting);
    return false;
  }
  // A setting that already carries the flag is not given it twice.
  if (out.setting.find(",telnet") == std::string::npos) out.setting += ",telnet";
  return true;
}

}  // namespace

bool choose_line(const host::DropFile& drop, const std::string& line_option, bool telnet,
                 const DescriptorProbe& probe, LineChoice& out, std::string& error) {
  out = LineChoice{};
  if (!line_option.empty()) {
    out.setting = line_option;
    // "stdio,utf8" is still stdio; the comma keeps a longer word that merely starts with stdio
    // from matching.
    out.kind = line_option == "stdio" || line_option.rfind("stdio,", 0) == 0 ? LineKind::stdio
                                                                             : LineKind::other;
    return with_telnet(out, telnet, error);
  }
  const bool stdin_caller = caller_on_stdin(probe);
  auto use_stdio = [&] {
    out.kind = LineKind::stdio;
    out.setting = "stdio";
  };
  if (drop.format == host::DropFileFormat::door32_sys) {
    const std::int64_t handle = drop.comm_handle;
    if (drop.comm_type == host::CommType::local) {
      // Synchronet's standard I/O and WWIV on Unix say 0 for a caller on the pty.
      if (stdin_caller) use_stdio();
    } else if (handle < 0) {
      use_stdio();
    } else {
      const Descriptor d = probe(long(handle));
      // Tested before the open check, so a closed descriptor 0 to 2 also ends up as stdio rather
      // than as an error.
      if (handle <= 2 && !d.socket) {
        use_stdio();  // Mystic on Unix writes 0 for the node's pty
      } else if (!d.open) {
        error = "the drop file's comm handle " + std::to_string(handle) +
                " is not an open descriptor (give the line with --line)";
        return false;
      } else {
        out.kind = LineKind::other;
        out.setting = "fd:" + std::to_string(handle);
      }
    }
  } else if (!drop.local) {
    use_stdio();
  }
  return with_telnet(out, telnet, error);
}

void add_charset(LineChoice& line, const std::string& charset) {
  if (line.kind == LineKind::local || charset.empty() || charset == "cp437") return;
  if (line.setting.find(",charset=") != std::string::npos ||
      line.setting.find(",utf8") != std::string::npos)
    return;  // --line said it already
  // Appended after any telnet flag: "fd:5,telnet" with utf8 becomes "fd:5,telnet,charset=utf8".
  line.setting += ",charset=" + charset;
}

}  // namespace launch
