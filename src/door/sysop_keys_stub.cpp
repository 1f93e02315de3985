// Until the hot keys are in, no local key is a sysop key: every one reaches the application.
#include "door/sysop_keys.h"

bool sysop_hot_key(std::uint8_t key) {
  (void)key;
  return false;
}
