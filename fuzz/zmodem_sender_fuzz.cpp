// The ZMODEM sender against a receiver that says arbitrary things: headers of any type, CRCs
// and positions, cancels, noise. The session offers a small file; when the receiver's bytes
// have all been taken, the port's abort check ends the session, so an input never waits out
// the protocol's time-outs.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "machine_fixture.h"
#include "transfer/protocol.h"
#include "transfer/zmodem.h"

namespace fs = std::filesystem;

namespace {
fuzz::MachineOnMemoryLine machine;
std::string mask;
int checks_after_input = 0;

// The door's ESC, pressed once the receiver has nothing more to say (a few steps later, so
// the bytes still in the UART and the ring are read first). What the sender wrote is thrown
// away as it goes.
bool abort_when_input_is_spent() {
  machine.line->to_far.clear();
  if (!machine.line->from_far.empty()) return false;
  return ++checks_after_input > 64;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fs::path folder = fs::temp_directory_path() / ("zmodem_sender_fuzz." + std::to_string(getpid()));
  fs::create_directories(folder);
  std::string data;
  for (int i = 0; i < 3000; ++i) data.push_back(static_cast<char>(i * 7 + (i >> 3)));
  std::ofstream(folder / "OFFER.BIN", std::ios::binary) << data;
  mask = (folder / "OFFER.BIN").string();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (!machine.start()) return 0;
  transfer::init_time_base();
  serial::set_abort_check(machine.port, abort_when_input_is_spent);
  checks_after_input = 0;
  for (std::size_t i = 0; i < size; ++i) machine.line->from_far.push_back(data[i]);

  transfer::TransferProtocol* protocol = nullptr;
  transfer::zmodem_create(protocol, machine.port);
  if (protocol != nullptr) {
    transfer::set_file_mask(*protocol, PString(mask));
    transfer::zmodem_send_files(*protocol);
    transfer::zmodem_destroy(protocol);
  }
  serial::set_abort_check(machine.port, nullptr);
  machine.stop();
  return 0;
}
