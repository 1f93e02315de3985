// door_startup: the one call that makes an application a door -- switches, the host
// directory, the drop files, local or remote operation, the caller's port, the exit procedure.
#pragma once

#include <cstdint>
#include <string_view>

namespace kit {

// The local screen as it was when the door started; the exit procedure puts it back.
struct StartupScreen {
  std::uint8_t attr = 0x07;
  std::uint8_t mode = 3;
  bool font_8x8 = false;
};
extern StartupScreen startup_screen;
// Program start: the defaults until door_startup looks at the screen.
void init_startup();

void door_startup();
// bbs_directory from the value of TIDALBBS: a separator added when missing, cut to 79.
void set_bbs_directory(std::string_view value);

}  // namespace kit
