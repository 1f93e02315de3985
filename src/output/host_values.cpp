/*
 * Keeps one pointer to the provider in force, so swapping providers is a single assignment and
 * host_values() never has a null to return.
 */
#include "output/host_values.h"

namespace output {

namespace {

constexpr std::uint16_t standalone_page_length = 24;

class NoHostValues : public HostValues {
 public:
  bool macro_value(std::string_view, PString& value) const override {
    // Emptied as well as refused, so no old text is left in the caller's string.
    value.clear();
    return false;
  }
  PString host_colour(int) const override { return PString(); }
  std::uint16_t page_length() const override { return standalone_page_length; }
};

const NoHostValues no_host_values;
const HostValues* active_values = &no_host_values;

}  // namespace

const HostValues& host_values() {
  return *active_values;
}

void install_host_values(const HostValues& values) {
  active_values = &values;
}

void init_host_values() {
  active_values = &no_host_values;
}

}  // namespace output
