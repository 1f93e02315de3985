// The caller's window size, where the line learned it (a telnet client's NAWS answer).
#pragma once

#include <cstdint>

namespace kit {

// Columns and rows of the caller's window; waits up to a second for an answer still on its
// way. False in local mode and when the line cannot tell.
bool caller_window_size(std::uint16_t& columns, std::uint16_t& rows);

}  // namespace kit
