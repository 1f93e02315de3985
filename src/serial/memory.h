// Heap allocation that reports failure instead of stopping the program, and the small shared
// values of the base module.
#pragma once

#include <cstdint>

namespace serial {

// Installs the allocation-failure behaviour (a failed allocation yields a null reference).
void init_base_routines();

// Allocates size bytes (zero-filled). False and a null reference when the heap cannot satisfy
// it; callers map that to status 8.
bool allocate(void*& ref, std::uint16_t size);
// Frees a non-null reference and sets it to null; a null reference is left alone.
void release(void*& ref, std::uint16_t size);

template <class T>
bool allocate(T*& ref, std::uint16_t size) {
  void* p = nullptr;
  bool ok = allocate(p, size);
  ref = static_cast<T*>(p);
  return ok;
}
template <class T>
void release(T*& ref, std::uint16_t size) {
  void* p = ref;
  release(p, size);
  ref = nullptr;
}

// low <= value <= high.
bool in_range(std::uint16_t value, std::uint16_t low, std::uint16_t high);

// The DOS sharing mode the transfer protocols open a file to be sent with: read access, deny
// none.
std::uint8_t send_file_open_mode();

// Tests: the next n allocations succeed and the ones after fail (-1: never fail).
void fail_allocations_after(int n);

}  // namespace serial
