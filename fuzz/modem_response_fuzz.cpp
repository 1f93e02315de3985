// The modem's answers from arbitrary bytes on the line: each read with a short time-out until
// the line is empty, classified, and its CONNECT speed taken; the same texts through the pure
// helpers.
#include <cstddef>
#include <cstdint>

#include "machine_fixture.h"
#include "modem/modem.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::MachineOnMemoryLine pc;
  if (!pc.start()) return 0;
  modem::HayesModem* modem = nullptr;
  modem::modem_create(modem, pc.port);
  if (modem != nullptr) {
    for (std::size_t i = 0; i < size; ++i) pc.line->from_far.push_back(data[i]);
    // Each read takes at least one byte or times out; a bound on reads keeps a broken
    // reader from looping, since the simulated clock makes each time-out instant.
    for (int reads = 0; reads < 64 && !pc.line->from_far.empty(); ++reads) {
      PString text;
      std::int16_t code = 0;
      modem::modem_read_response(modem, text, code, 2);
      std::uint16_t value = 0;
      modem::match_response(modem, text);
      modem::connect_speed_of(modem, text);
      modem::find_result_code(modem, static_cast<std::uint8_t>(code), value);
      modem::trim_blanks(text);
    }
    modem::modem_destroy(modem);
  }
  pc.stop();
  return 0;
}
