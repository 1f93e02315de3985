#include "serial/memory.h"

#include <cstdlib>

namespace serial {

namespace {
int allocations_left = -1;  // -1: no injected failure
std::uint8_t send_file_mode = 0x40;
}  // namespace

void init_base_routines() {
  allocations_left = -1;
}

bool allocate(void*& ref, std::uint16_t size) {
  ref = nullptr;
  if (allocations_left == 0) return false;
  if (allocations_left > 0) --allocations_left;
  // calloc rather than new: a failure comes back as null instead of ending the program.
  ref = std::calloc(size == 0 ? 1 : size, 1);
  return ref != nullptr;
}

void release(void*& ref, std::uint16_t) {
  if (ref == nullptr) return;
  std::free(ref);
  ref = nullptr;
}

bool in_range(std::uint16_t value, std::uint16_t low, std::uint16_t high) {
  return low <= value && value <= high;
}

std::uint8_t send_file_open_mode() {
  return send_file_mode;
}

void fail_allocations_after(int n) {
  allocations_left = n;
}

}  // namespace serial
