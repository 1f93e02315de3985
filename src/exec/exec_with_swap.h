// Running a child program (in this system the command processor for the sysop's shell).
//
// The door's memory stays with the door on this platform while the child runs, so nothing is
// swapped out: the option bits are accepted as they are, and the results a caller sees are
// the ones of a run that needed no swap store.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pc/pstring.h"

namespace exec {

// Swap options.
constexpr std::uint16_t swap_ems = 0x0001, swap_xms = 0x0002, swap_disk = 0x0004,
                        xms_first = 0x0010, hidden_swap_file = 0x0040, unique_swap_file = 0x0080,
                        no_preextend = 0x0100, no_preextend_remote = 0x0200,
                        inherit_environment = 0x4000;

// Results beside the child's own (0x000..0x2FF: low byte the exit code or, for a child ended
// by a signal, the signal number; high byte 0 normal end, 1 interrupted (SIGINT, the
// Ctrl-Break of a Unix child), 2 ended by another signal).
constexpr std::uint16_t exec_not_found = 0x200, exec_no_command_processor = 0x207,
                        exec_start_failed = 0x300, exec_no_environment_memory = 0x400,
                        exec_redirection_failed = 0x600;

// Runs program (empty: the command processor with arguments as its command tail). Options 0:
// runs the child and ends the program with its exit code (or the DOS error when it could not
// start). min_free only decides whether a DOS door would swap; the child runs the same.
std::uint16_t exec_with_swap(const PString& program, const PString& arguments,
                             std::uint16_t options, std::uint16_t min_free, bool use_env_table);

// The argument vector for a host program from a DOS command tail: words split at blanks and
// tabs, double quotes grouping; for a Unix shell, everything after "-c" is its one command.
std::vector<std::string> child_arguments(const std::string& program, const PString& tail,
                                         bool unix_shell);

// Module initialisation: empty environment table, no command processor.
void init_exec();

}  // namespace exec
