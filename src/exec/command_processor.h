// The command processor for shells and batch files: COMSPEC, else SHELL, else sh along PATH.
#pragma once

#include "pc/pstring.h"

namespace exec {

extern PString comspec_path;
// Arguments that go before every command tail, each followed by a blank ("/E:1024 ").
extern PString comspec_args;

// Sets comspec_path and comspec_args (once; nothing when already set).
void locate_command_processor();
// The switch that hands the command processor one command: "/c" for COMMAND.COM and CMD.EXE,
// "-c" for a Unix shell.
PString command_switch();
bool command_processor_is_unix_shell();
// Forgets the command processor (module initialisation).
void clear_command_processor();

}  // namespace exec
