// The command-line conventions the Unix tools share: --help prints the usage on standard
// output and ends with 0, --version prints the version, an argument that starts with "-" is
// an option (never a file name) until "--", and a bad option is reported on standard error
// with exit code 2.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "drovan_version.h"

namespace tool {

inline constexpr int exit_usage = 2;

// The arguments after the program's name: options (before "--") and operands, each in order.
struct Arguments {
  std::vector<std::string> options;
  std::vector<std::string> operands;
};

inline Arguments split_arguments(int argc, char** argv, int first = 1) {
  Arguments args;
  bool options_end = false;
  for (int i = first; i < argc; ++i) {
    std::string arg = argv[i];
    if (!options_end && arg == "--")
      options_end = true;
    else if (!options_end && arg.size() > 1 && arg[0] == '-')
      args.options.push_back(arg);
    else
      args.operands.push_back(arg);
  }
  return args;
}

inline bool is_help(const std::string& option) {
  return option == "--help" || option == "-h";
}

inline int print_version(const char* program) {
  std::printf("%s (DROVAN %s)\n", program, drovan::version);
  return 0;
}

inline int unknown_option(const char* program, const std::string& option) {
  std::fprintf(stderr, "%s: unknown option '%s' (see %s --help)\n", program, option.c_str(),
               program);
  return exit_usage;
}

}  // namespace tool
