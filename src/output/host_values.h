// The facts output shows but does not own: @-macro values, the host's colour strings behind
// pipe codes |51..|54 and the caller's page length for the More prompt. The door installs a
// provider over its records at start; without one there are no macros, the host colours are
// empty and a page is 24 lines.
#pragma once

#include <cstdint>
#include <string_view>

#include "pc/pstring.h"

namespace output {

class HostValues {
 public:
  virtual ~HostValues() = default;
  // The value of one macro by its name with the closing at sign, in upper case ("USERNAME@");
  // false when it is no macro.
  virtual bool macro_value(std::string_view name, PString& value) const = 0;
  // Host colour string 1..4, used as it stands.
  virtual PString host_colour(int n) const = 0;
  // Lines on the caller's screen.
  virtual std::uint16_t page_length() const = 0;
};

// The provider in force.
const HostValues& host_values();
// Makes `values` the provider from now on; it must outlive every output call.
void install_host_values(const HostValues& values);
// Program start: the provider without macros is in force.
void init_host_values();

}  // namespace output
