/*
 * Parses the launcher's command line into an Options value and supplies the help and version
 * texts. Arguments are read once from left to right: options and a single drop file come first,
 * and everything after "--" belongs to the program untouched. The first problem met stops the
 * parse with a message. Requests for help or version also stop it, but as a success, so callers
 * must look at those two flags before using the other fields.
 */
#include "launch/options.h"

#include "drovan_version.h"

namespace launch {

bool parse_options(const std::vector<std::string>& args, Options& out, std::string& error) {
  // Starts from defaults, so nothing from an earlier parse survives in the caller's object.
  out = Options{};
  bool have_drop = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      // Copied as they stand, so the program's own switches, even --help, are never taken for the
      // launcher's.
      out.program.assign(args.begin() + std::ptrdiff_t(i) + 1, args.end());
      break;
    }
    if (a == "--help" || a == "-h") {
      // Returns before the checks at the end, so neither a drop file nor a program is needed. An
      // error in an earlier argument still comes first.
      out.help = true;
      return true;
    }
    if (a == "--version") {
      out.version = true;
      return true;
    }
    if (a == "--telnet") {
      out.telnet = true;
      continue;
    }
    // Points at the field the option fills, so the code that fetches and checks the value is
    // shared by all four options that take one.
    std::string* value = nullptr;
    std::string name = a;
    std::string inline_value;
    bool has_inline = false;
    if (a.rfind("--", 0) == 0) {
      std::size_t eq = a.find('=');
      // Splits at the first '=' only: "--log=a=b" gives the name --log and the value "a=b".
      if (eq != std::string::npos) {
        name = a.substr(0, eq);
        inline_value = a.substr(eq + 1);
        has_inline = true;
      }
      if (name == "--bbs") value = &out.bbs_dir;
      if (name == "--line") value = &out.line;
      if (name == "--log") value = &out.log_path;
      if (name == "--charset") value = &out.charset;
      // Also reached by a flag given a value: "--telnet=yes" misses the exact match above, is cut
      // to --telnet and is refused here.
      if (value == nullptr) {
        error = "unknown option '" + name + "' (see --help)";
        return false;
      }
      // The separate form takes the next argument whatever it looks like and steps past it, so
      // "--log --help" logs to a file named --help instead of showing the help.
      if (has_inline) {
        *value = inline_value;
      } else if (i + 1 < args.size()) {
        *value = args[++i];
      } else {
        error = "option " + name + " needs a value";
        return false;
      }
      // Catches "--log=" as well as an empty argument after the option. Since an empty field means
      // not given, an empty value must not pass for a setting.
      if (value->empty()) {
        error = "option " + name + " needs a value";
        return false;
      }
      // Comparing the pointer tells which option is being filled; the other three take any text
      // that is not empty.
      if (value == &out.charset && *value != "utf8" && *value != "cp437" && *value != "auto") {
        error = "--charset takes utf8, cp437 or auto, not '" + *value + "'";
        return false;
      }
      continue;
    }
    // A lone "-" is let through and becomes the drop file's path.
    if (a.size() > 1 && a[0] == '-') {
      // Never a file name: a drop file that starts with '-' is given as ./-name.
      error = "unknown option '" + a + "' (see --help)";
      return false;
    }
    // A second plain argument is most easily a program name given without "--", hence the hint in
    // the message.
    if (have_drop) {
      error = "a second drop file '" + a + "' (PROGRAM comes after --)";
      return false;
    }
    out.drop_path = a;
    have_drop = true;
  }
  if (!have_drop) {
    error = "no drop file given (see --help)";
    return false;
  }
  // Reached both when "--" is absent and when nothing follows it. The launcher relies on this
  // check: it reads the program's first element and takes the switches from the second on.
  if (out.program.empty()) {
    error = "no program given after -- (see --help)";
    return false;
  }
  return true;
}

// One string literal joined from pieces, so the pointer stays valid for the whole run and the
// caller frees nothing.
const char* usage_text() {
  return "usage: drovan-door [--bbs DIR] [--line LINE] [--telnet] [--charset CS] [--log FILE]\n"
         "                   DROPFILE -- "
         "PROGRAM [SWITCHES...]\n"
         "\n"
         "Runs a DROVAN door for the caller a BBS package hands over: reads the package's\n"
         "drop file (DOOR32.SYS, DOOR.SYS or DORINFOx.DEF), builds the node's TDLDOOR.DAn and\n"
         "TIDAL.CFn in a private directory, starts PROGRAM on the caller's line and writes the\n"
         "security level and time left back into the drop file. The exit code is PROGRAM's.\n"
         "\n"
         "  --bbs DIR     the door's own files (kel_req.cfg, CONFER.CFG, BBS.DAT); default: the\n"
         "                current directory\n"
         "  --line LINE   the caller's line instead of the one the drop file names: fd:N, stdio,\n"
         "                tcp:HOST:PORT, tcp-listen:PORT, pty, serial:DEVICE\n"
         "  --telnet      the handed-over socket still carries telnet (IAC doubled)\n"
         "  --charset CS  the caller's terminal: cp437 (default), utf8 (the door's CP437 goes out\n"
         "                as UTF-8 and typed UTF-8 comes back as CP437) or auto (the terminal is\n"
         "                asked at the start)\n"
         "  --log FILE    messages for the sysop go to FILE (appended), never to the caller;\n"
         "                without it, standard error, or the system log where standard error\n"
         "                is the caller's pty\n"
         "  --help, --version\n"
         "\n"
         "Examples, one per package (the package fills in its % and {} codes; --log where the\n"
         "door runs on the package's pty keeps the messages in a file of the BBS's own):\n"
         "  Synchronet, native socket door (I/O Method Socket, DOOR32.SYS):\n"
         "    drovan-door --bbs /opt/desk --line fd:%h %f -- kelreq\n"
         "  Synchronet, standard I/O (DOOR32.SYS):\n"
         "    drovan-door --bbs /opt/desk --log /sbbs/data/logs/desk.log %f -- kelreq\n"
         "  Mystic (D3):\n"
         "    drovan-door --bbs /opt/desk --log /mystic/logs/desk.log %Pdoor32.sys -- kelreq\n"
         "  ENiGMA½, io: stdio (dropFileType DOOR32), as the args of cmd drovan-door:\n"
         "    --bbs /opt/desk --log /enigma/logs/desk.log {dropFilePath} -- kelreq\n"
         "  ENiGMA½, io: socket:\n"
         "    --bbs /opt/desk --log /enigma/logs/desk.log --line tcp:127.0.0.1:{srvPort}\n"
         "    {dropFilePath} -- kelreq\n"
         "  WWIV (exec mode none):\n"
         "    drovan-door --bbs /opt/desk --line fd:%H --telnet %E -- kelreq\n"
         "  Maximus (door32):\n"
         "    drovan-door --bbs /opt/desk %n/door32.sys -- kelreq\n"
         "  Talisman (DOOR.SYS in temp/NODE):\n"
         "    drovan-door --bbs /opt/desk --log /talisman/logs/desk.log "
         "/talisman/temp/NODE/door.sys -- kelreq\n"
         "\n"
         "Exit codes: PROGRAM's own; 2 a bad command line, drop file or handle; 126/127 PROGRAM\n"
         "cannot be run.\n";
}

const char* version_text() {
  // Static because the returned pointer refers to this string's own storage; a plain local would
  // be destroyed on return.
  static const std::string text = std::string("drovan-door (DROVAN ") + drovan::version + ")\n";
  return text.c_str();
}

}  // namespace launch
