#include "output/carrier.h"

#include <string>

#include "output/output_settings.h"
#include "pc/console.h"
#include "pc/runtime.h"
#include "serial/port_layer.h"

namespace output {

bool carrier_lost() {
  // In local mode there is no line whose carrier could be watched.
  const OutputSettings& settings = output_settings();
  if (!settings.carrier_check || settings.local_mode) return false;
  return settings.port == nullptr || !carrier_detect(settings.port);
}

void end_for_lost_carrier(CarrierNotice where) {
  if (where == CarrierNotice::local_screen) {
    pc::console::write(no_carrier_message);
    pc::console::write("\r\n");
  } else {
    pc::console::stdout_write(std::string(no_carrier_message) + "\r\n");
  }
  pc::runtime::halt(99);
}

}  // namespace output
