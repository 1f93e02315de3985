// The output translations on arbitrary texts and an arbitrary caller: pipe codes, @X codes
// and @-macros, whose values come from the host's records (the caller's name, the board's
// colour texts), one after another as the output path applies them.
// Input: a length byte, that many text bytes, then the caller's record and the board's
// configuration record as raw bytes (what is missing stays zero).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "door/door_state.h"
#include "door/door_values.h"
#include "output/ansi_interpreter.h"
#include "output/colour_codes.h"
#include "output/macros.h"
#include "output/output_init.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/dos.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  pc::clock::use_simulated_clock(true);
  pc::clock::set_simulated(2026, 12, 24, 12, 0, 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t text_length = std::min<std::size_t>(data[0], size - 1);
  std::string text(reinterpret_cast<const char*>(data + 1), text_length);
  const std::uint8_t* rest = data + 1 + text_length;
  std::size_t rest_size = size - 1 - text_length;

  // Output at its start, then the door state bound to it (settings, macro values).
  output::init_output();
  kit::init_door_state();
  kit::init_door_output();
  std::size_t n = std::min(rest_size, kit::DoorFileRecord::size);
  std::memcpy(kit::door_file.bytes, rest, n);
  rest += n;
  rest_size -= n;
  std::memcpy(kit::bbs_config.bytes, rest, std::min(rest_size, kit::BbsConfigRecord::size));
  // No host directory: macros that read BBS.DAT or CONFER.CFG find nothing.
  kit::door.bbs_directory = "Z:\\NOWHERE\\";
  kit::door.ansi_enabled = (data[0] & 1) != 0;
  pc::console::reset();

  PString t(text);
  output::translate_pipe_codes(t);
  output::translate_macros(t);
  output::translate_colour_codes(t);
  output::local_write(t);
  return 0;
}
