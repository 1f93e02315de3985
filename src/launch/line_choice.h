// Which line the caller is on, from the drop file, the command line and what the launcher's
// own descriptors are.
#pragma once

#include <functional>
#include <string>

#include "host/drop_file.h"

namespace launch {

// What a descriptor number is in this process.
struct Descriptor {
  bool open = false;
  bool socket = false;
  bool tty = false;
  bool fifo = false;
};
using DescriptorProbe = std::function<Descriptor(long fd)>;
Descriptor probe_descriptor(long fd);

enum class LineKind {
  local,  // no caller line: the door runs on the sysop's console only
  stdio,  // the caller is on standard input and output (the package's pty)
  other,  // an inherited descriptor or a line given with --line
};

struct LineChoice {
  LineKind kind = LineKind::local;
  std::string setting;  // the DROVAN_COMn value ("" for local)
};

// DOOR32.SYS comm type 1 or 2 with a usable handle: that descriptor; comm type 0, a handle of
// -1, or 0..2 where it is no socket: standard input and output; DOOR.SYS and DORINFO: standard
// input and output unless the file says local. A file that says local (comm type 0, COM0)
// with no caller on standard input: local. --line overrides everything; --telnet adds the
// flag. False with a reason for a handle that is not open or a telnet flag on a non-socket.
bool choose_line(const host::DropFile& drop, const std::string& line_option, bool telnet,
                 const DescriptorProbe& probe, LineChoice& out, std::string& error);

// Adds the caller's character set to a caller's line (nothing for cp437, the default, or a
// local door, which has no line).
void add_charset(LineChoice& line, const std::string& charset);

}  // namespace launch
