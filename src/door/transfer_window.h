// The ten-line transfer window on the local screen: file name, sizes, elapsed time, throughput,
// efficiency, errors and a progress bar, over the top of the current text window. Local only;
// the screen under it is saved when it opens and restored when it closes.
#pragma once

#include <cstdint>

#include "pc/pstring.h"

namespace transfer {
struct TransferProtocol;
}

namespace kit {

struct TransferWindowState {
  PString window_title;
  std::uint8_t saved_screen[4000] = {};
  int saved_x = 1, saved_y = 1;
  std::uint8_t saved_attr = 0x07;
  std::int32_t file_size = 0;
  std::int32_t bytes_done = 0;
  std::int32_t last_bytes_done = 0;
  double throughput = 0;
};
extern TransferWindowState transfer_window_state;
// Program start: no window, no title.
void init_transfer_window();

// The status routine handed to the transfer engine.
void transfer_window(transfer::TransferProtocol& protocol, bool starting, bool ending);
// The abort check handed to the port: ESC waiting at the local keyboard (any key is taken).
bool escape_pressed();
void save_screen();
void restore_screen();
// The progress bar's length, 0..74, for the fraction done.
int progress_blocks(std::int32_t remaining, std::int32_t file_size);
// 100 x throughput / the line's bits per second, rounded; 0 when the speed is 0.
std::int32_t efficiency_percent(double throughput, std::int32_t bits_per_second);

}  // namespace kit
