#include "launch/launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/drop_file.h"
#include "host/host_records.h"
#include "host/write_back.h"
#include "launch/door_process.h"
#include "launch/line_choice.h"
#include "launch/node_directory.h"
#include "launch/options.h"
#include "launch/sysop_messages.h"

namespace launch {

namespace {

constexpr int usage_error = 2;

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : fallback;
}

// Synchronet hands a socket of its own (one end of a loopback pair) and hangs up the caller
// when the node directory holds hangup.now. The door shut the socket down (both directions)
// when it hung up; a socket the door left as it was, or one the caller closed, is no hang-up.
void tell_synchronet_of_hangup(const LineChoice& line, SysopMessages& messages) {
  const char* node_dir = std::getenv("SBBSNODE");
  if (node_dir == nullptr || *node_dir == '\0' || line.setting.rfind("fd:", 0) != 0) return;
  const int fd = std::atoi(line.setting.c_str() + 3);
  struct pollfd p {
    fd, 0, 0
  };
  // A reset by the far side (an error with the hang-up) is the caller gone already.
  if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLHUP) || (p.revents & POLLERR)) return;
  std::string path = node_dir;
  if (path.back() != '/') path += '/';
  path += "hangup.now";
  const int made =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
  if (made < 0) {
    messages.say("cannot make " + path + " to hang up the caller: " + std::strerror(errno));
    return;
  }
  ::close(made);
}

// When the door last wrote a file (zero when it is missing).
std::int64_t modified_ns(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

std::string how_it_ended(const DoorResult& result) {
  return result.signalled ? "was ended by signal " + std::to_string(result.code)
                          : "ended with exit code " + std::to_string(result.code);
}

}  // namespace

int node_digit_for(const std::vector<std::string>& switches, long node_number, bool& append) {
  int digit = -1;
  for (const std::string& s : switches) {
    if (s.size() >= 2 && (s[0] == '-' || s[0] == '/') && (s[1] == 'N' || s[1] == 'n')) {
      digit = s.size() >= 3 && s[2] >= '0' && s[2] <= '9' ? s[2] - '0' : 0;
    }
  }
  append = digit < 0;
  if (digit < 0) digit = int((node_number < 0 ? -node_number : node_number) % 10);
  return digit;
}

int run_launcher(const std::vector<std::string>& args) {
  Options options;
  std::string error;
  if (!parse_options(args, options, error)) {
    std::fprintf(stderr, "drovan-door: %s\n", error.c_str());
    return usage_error;
  }
  if (options.help) {
    std::fputs(usage_text(), stdout);
    return 0;
  }
  if (options.version) {
    std::fputs(version_text(), stdout);
    return 0;
  }
  SysopMessages messages;
  if (!options.log_path.empty() && !messages.open_log(options.log_path, error)) {
    std::fprintf(stderr, "drovan-door: %s\n", error.c_str());
    return usage_error;
  }

  // Until the line is known, standard error shared with standard input or output may be the
  // caller's screen (a package's pty): what goes wrong that early is not said there.
  messages.set_stderr_is_caller(same_file(2, 1) || same_file(2, 0));
  host::DropFile drop;
  if (!host::read_drop_file(options.drop_path, drop, error)) {
    messages.say(error);
    return usage_error;
  }
  LineChoice line;
  if (!choose_line(drop, options.line, options.telnet, probe_descriptor, line, error)) {
    messages.say(error);
    return usage_error;
  }
  add_charset(line, options.charset);
  messages.set_stderr_is_caller(line.kind == LineKind::stdio &&
                                (same_file(2, 1) || same_file(2, 0)));

  DoorRun run;
  run.argv = options.program;
  bool append_node = false;
  const int digit =
      node_digit_for(std::vector<std::string>(options.program.begin() + 1, options.program.end()),
                     drop.node_number, append_node);
  if (append_node) run.argv.push_back("-N" + std::to_string(digit));

  host::RecordOptions record_options;
  record_options.local = line.kind == LineKind::local;
  record_options.com_port = 1;
  const std::string temp_dir = env_or("TMPDIR", "/tmp");
  remove_abandoned_node_directories(temp_dir);
  if (temp_dir != "/tmp") remove_abandoned_node_directories("/tmp");  // the long-name fallback
  NodeDirectory node_dir;
  if (!node_dir.create(temp_dir, options.bbs_dir, drop, record_options, digit, error)) {
    messages.say(error);
    return usage_error;
  }

  run.env.push_back("TIDALBBS=" + node_dir.path() + "/");
  if (line.kind != LineKind::local) run.env.push_back("DROVAN_COM1=" + line.setting);
  // The caller's terminal is no place for the sysop's console unless the sysop asks for one.
  if (line.kind == LineKind::stdio && std::getenv("DROVAN_CONSOLE") == nullptr)
    run.env.push_back("DROVAN_CONSOLE=none");
  if (line.setting.rfind("fd:", 0) == 0) run.keep_fd = std::atoi(line.setting.c_str() + 3);
  run.stderr_fd = messages.door_stderr(options.program[0]);

  const std::int64_t records_written = modified_ns(node_dir.door_file());
  const DoorResult result = run_door(run);
  if (!result.started) {
    messages.say("cannot run " + options.program[0] + ": " + std::strerror(result.exec_errno));
    node_dir.remove();
    return result.exec_errno == ENOENT ? 127 : 126;
  }
  // A door that wrote its door file back ran its exit procedure; one that did not was ended
  // at once, and the package gets its values back unchanged.
  const bool door_wrote_back = modified_ns(node_dir.door_file()) != records_written;
  const std::string node = "node " + std::to_string(drop.node_number) + ": ";
  if (!host::write_back_drop_file(options.drop_path, node_dir.door_file(), error)) {
    messages.say(node + "the drop file was not written back: " + error);
  } else if (!door_wrote_back) {
    messages.say(node + "the door " + how_it_ended(result) +
                 " without writing its door file back; the drop file is as the BBS wrote it");
  } else {
    messages.log(node + "the door " + how_it_ended(result) + "; " + options.drop_path +
                 " written back");
  }
  tell_synchronet_of_hangup(line, messages);
  node_dir.remove();
  end_as(result);
}

}  // namespace launch
