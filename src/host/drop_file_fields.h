// A parsed drop file as name = value pairs, for `dropfile show` and for people reading logs.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/drop_file.h"

namespace host {

// In a fixed order; texts with bytes outside printable ASCII written as \xNN.
std::vector<std::pair<std::string, std::string>> drop_file_fields(const DropFile& drop);

}  // namespace host
