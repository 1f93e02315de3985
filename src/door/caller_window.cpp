/*
 * Polls the line for the caller's window size, yielding time slices until an answer comes or the
 * timer runs out.
 */
#include "door/caller_window.h"

#include "door/door_state.h"
#include "output/output_path.h"
#include "serial/line_options.h"
#include "serial/timers.h"

namespace kit {

namespace {
constexpr std::int32_t answer_wait_ticks = 18;
}

bool caller_window_size(std::uint16_t& columns, std::uint16_t& rows) {
  if (door.local_mode || door.port == nullptr) return false;
  serial::Timer wait;
  serial::timer_start(wait, answer_wait_ticks);
  pc::WindowSizeState state;
  // The line is asked before the timer is checked, so a size already known returns without
  // yielding.
  while ((state = line_window_size(door.port, columns, rows)) == pc::WindowSizeState::asked &&
         !timer_expired(wait))
    output::yield_time_slice();
  return state == pc::WindowSizeState::known;
}

}  // namespace kit
