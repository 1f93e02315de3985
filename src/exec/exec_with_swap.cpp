// exec_with_swap: finds the program, builds its command tail, environment and redirections,
// hands the terminal to it, and waits for it.
#include "exec/exec_with_swap.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "exec/child_stdio.h"
#include "exec/command_processor.h"
#include "exec/env_table.h"
#include "exec/find_program.h"
#include "exec/redirection.h"
#include "pc/dos.h"
#include "pc/runtime.h"
#include "pc/terminal.h"

extern char** environ;

namespace exec {

namespace {

// The high byte of a result for a child that a signal ended.
constexpr std::uint16_t ended_interrupted = 0x100, ended_by_signal = 0x200;

// The DOS error a failed program start reports.
std::uint16_t start_error(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return pc::dos::file_not_found;
    case ENOMEM:
      return pc::dos::insufficient_memory;
    case E2BIG:
      return pc::dos::bad_environment;
    case ENOEXEC:
      return pc::dos::bad_format;
    default:
      return pc::dos::access_denied;
  }
}

// A leading "/C" of the caller's tail becomes the switch the command processor takes.
PString with_command_switch(const PString& arguments) {
  std::string a = arguments.str();
  std::size_t s = a.find_first_not_of(" \t");
  if (s != std::string::npos && a.size() >= s + 2 && a[s] == '/' &&
      (a[s + 1] == 'C' || a[s + 1] == 'c') &&
      (a.size() == s + 2 || a[s + 2] == ' ' || a[s + 2] == '\t'))
    a.replace(s, 2, command_switch().str());
  return PString(a);
}

struct SignalGuard {
  // While the door waits, Ctrl-C at the terminal is the child's, as a DOS shell's Ctrl-Break
  // is: the door ignores it.
  struct sigaction old_int, old_quit;
  SignalGuard() {
    struct sigaction ign;
    std::memset(&ign, 0, sizeof ign);
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    sigaction(SIGINT, &ign, &old_int);
    sigaction(SIGQUIT, &ign, &old_quit);
  }
  ~SignalGuard() {
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
  }
};

std::uint16_t run_child(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::string>* env, const RedirectedFds& fds) {
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (env) {
    for (const auto& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  ChildStdio stdio;
  open_child_stdio(stdio);
  const int handles[] = {fds.input, fds.output, fds.error};
  for (int i = 0; i < 3; ++i) {
    int from = handles[i] >= 0 ? pc::dos::host_fd(handles[i]) : stdio.fd[i];
    if (from >= 0) posix_spawn_file_actions_adddup2(&actions, from, i);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::fflush(nullptr);
  const int terminal = foreground_terminal(stdio);
  pc::terminal::suspend();
  std::uint16_t result;
  {
    SignalGuard guard;
    pc::runtime::RequestsHeld held;
    pid_t pid;
    int err = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(),
                          env ? envp.data() : environ);
    if (err != 0) {
      result = static_cast<std::uint16_t>(exec_start_failed + start_error(err));
    } else {
      // A stop request from the host meanwhile ends the child; the door then halts at its
      // next service point, after the terminal is its own again.
      const int status = pc::runtime::wait_child(pid);
      take_back_foreground(terminal);
      if (WIFEXITED(status)) {
        result = static_cast<std::uint16_t>(WEXITSTATUS(status) & 0xFF);
      } else {
        int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        result = static_cast<std::uint16_t>((sig == SIGINT ? ended_interrupted : ended_by_signal) |
                                            (sig & 0xFF));
      }
    }
  }
  pc::terminal::resume();
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return result;
}

}  // namespace

std::vector<std::string> child_arguments(const std::string& program, const PString& tail,
                                         bool unix_shell) {
  std::vector<std::string> args{program};
  const std::string t = tail.str();
  std::size_t i = 0;
  while (i < t.size()) {
    if (t[i] == ' ' || t[i] == '\t') {
      ++i;
      continue;
    }
    std::string word;
    bool quoted = false;
    std::size_t start = i;
    while (i < t.size() && (quoted || (t[i] != ' ' && t[i] != '\t'))) {
      if (t[i] == '"')
        quoted = !quoted;
      else
        word += t[i];
      ++i;
    }
    args.push_back(word);
    if (unix_shell && t.compare(start, i - start, "-c") == 0) {
      // The rest of the tail is the shell's one command, as it was typed.
      while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
      args.push_back(t.substr(i));
      break;
    }
  }
  return args;
}

void init_exec() {
  clear_env_table();
  clear_command_processor();
}

std::uint16_t exec_with_swap(const PString& program, const PString& arguments,
                             std::uint16_t options, std::uint16_t /*min_free*/,
                             bool use_env_table) {
  locate_command_processor();
  PString name = program;
  std::int16_t kind = find_program(name);
  if (kind <= 0) return static_cast<std::uint16_t>(exec_not_found - kind);

  PString tail = arguments;
  bool through_shell = kind == kind_batch || kind == kind_command_processor;
  bool unix_shell = false;
  if (through_shell) {
    if (comspec_path.empty()) return exec_no_command_processor;
    unix_shell = command_processor_is_unix_shell();
    if (kind == kind_batch) {
      // A Unix shell runs a script given (by its host name) as its first argument;
      // COMMAND.COM takes "/c" and the DOS name.
      if (unix_shell)
        tail = comspec_args + "\"" + pc::dos::host_path(name.view()) + "\" " + arguments;
      else
        tail = comspec_args + "/c " + name + " " + arguments;
    } else {
      tail = comspec_args + (unix_shell ? with_command_switch(arguments) : arguments);
    }
    name = comspec_path;
  }

  Redirections redirections;
  if (parse_redirections(tail, redirections) != 0) return exec_redirection_failed;

  // The environment: the table's entries when asked for and there are any, else the
  // program's own.
  std::vector<std::string> block;
  if (use_env_table && env_table.built) block = env_block();
  const std::vector<std::string>* env = block.empty() ? nullptr : &block;

  // Nothing to swap: whatever min_free and the store options say, the door's memory stays
  // where it is while the child runs.
  RedirectedFds fds;
  std::uint16_t r = open_redirections(redirections, fds);
  if (r != 0) return r;
  std::string host = pc::dos::host_path(name.view());
  // Only the shell's own command line ends in one "-c" command; a batch file's arguments are
  // words like any program's.
  const bool one_command = kind == kind_command_processor && unix_shell;
  std::uint16_t result =
      host.empty() ? static_cast<std::uint16_t>(exec_start_failed + pc::dos::path_not_found)
                   : run_child(host, child_arguments(host, tail, one_command), env, fds);
  close_redirections(fds);

  if (options == 0) {
    // Run and end: with the child's exit code, or the DOS error when it did not start.
    pc::runtime::halt(result & 0xFF);
  }
  return result;
}

}  // namespace exec
