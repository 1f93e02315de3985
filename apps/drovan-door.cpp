// drovan-door: runs a DROVAN door under today's BBS packages (see --help).
#include <string>
#include <vector>

#include "launch/launcher.h"

int main(int argc, char** argv) {
  return launch::run_launcher(std::vector<std::string>(argv + 1, argv + argc));
}
