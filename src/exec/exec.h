// Program execution: the environment table, program search and exec_with_swap.
#pragma once

#include "exec/command_processor.h"
#include "exec/env_table.h"
#include "exec/exec_with_swap.h"
#include "exec/find_program.h"
#include "exec/redirection.h"
#include "exec/split_path.h"
#include "exec/swap_directory.h"

namespace exec {}  // namespace exec
