/*
 * Turns a started program into a door and settles whether it runs locally or over the caller's
 * port. door_startup installs the exit procedure and records the screen before parsing switches,
 * because a bad switch ends the program right there. Local or remote is decided last, after both
 * files and both switch passes.
 */
#include "door/startup.h"

#include <cstdio>

#include "door/door_port.h"
#include "door/door_state.h"
#include "door/drop_files.h"
#include "door/exit_procedure.h"
#include "door/switches.h"
#include "pc/console.h"
#include "pc/dos.h"

namespace kit {

StartupScreen startup_screen;

void init_startup() {
  startup_screen = StartupScreen();
}

void set_bbs_directory(std::string_view value) {
  // An empty value stays empty and gets no separator; "C:\BBS" becomes "C:\BBS\".
  ShortString<79> directory(value);
  // A host path may already end in '/', which separates as well as '\'.
  if (!value.empty() && value.back() != '\\' && value.back() != '/') {
    PString joined(value);
    joined += '\\';
    directory = joined;
  }
  door.bbs_directory = directory;
}

void door_startup() {
  install_door_exit_procedure();
  startup_screen.attr = pc::console::text_attr();
  startup_screen.mode = pc::console::video_mode();
  startup_screen.font_8x8 = pc::console::font_8x8();
  // Video mode 7 is the monochrome text mode.
  if (startup_screen.mode == 7) door.monochrome = true;

  parse_switches(SwitchPass::first);
  set_bbs_directory(pc::dos::get_env("TIDALBBS"));
  load_door_file();
  load_bbs_config();
  parse_switches(SwitchPass::second);

  if (door.monochrome) {
    door.bar_background = 15;
    door.bar_text_colour = 0;
    door.bar_highlight_colour = 0;
  }
  if (door.door_file_loaded && !door.config_loaded && !door.local_mode) {
    // The caller would otherwise wait on a screen nobody draws.
    std::fprintf(stderr,
                 "%s not found: the door file says the caller is remote, but the door runs in "
                 "local mode and the caller's line is not used\n",
                 config_file_name().str().c_str());
    std::fflush(stderr);
  }
  // Without both files the door runs locally, whatever the switches or the door file said, so
  // open_door_port is not reached below.
  if (!door.door_file_loaded || !door.config_loaded) {
    door.local_mode = true;
    door.carrier_check = false;
  }
  if (door.local_mode)
    door.carrier_check = false;
  else
    open_door_port();
  if (!door.config_loaded) fill_default_colours();
}

}  // namespace kit
