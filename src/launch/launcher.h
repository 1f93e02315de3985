// drovan-door: a DROVAN door run under one of today's BBS packages. The package's drop file
// becomes the node's host records in a private directory, the door runs on the caller's line,
// and what the package reads back goes back into the drop file.
#pragma once

#include <string>
#include <vector>

namespace launch {

// The whole run; returns only for --help, --version and errors (the exit code). After a
// door has run the launcher ends as the door ended.
int run_launcher(const std::vector<std::string>& args);

// The node digit the door is started with: a -Nx among the door's switches as the kit reads
// it (x not a digit: 0), else the last digit of the package's node number; `append` tells
// whether the launcher adds the switch itself.
int node_digit_for(const std::vector<std::string>& switches, long node_number, bool& append);

}  // namespace launch
