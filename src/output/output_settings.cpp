/*
 * Holds the pointer behind output_settings() and the fallback record it starts on.
 */
#include "output/output_settings.h"

namespace output {

namespace {
OutputSettings own_settings;
}  // namespace

OutputSettings* active_output_settings = &own_settings;

void install_output_settings(OutputSettings& settings) {
  active_output_settings = &settings;
}

void init_output_settings() {
  // Back to the defaults, as writes through output_settings() may have changed it.
  own_settings = OutputSettings();
  active_output_settings = &own_settings;
}

}  // namespace output
