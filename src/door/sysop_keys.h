// The sysop's hot keys: every local key the key reader takes is offered here first (unless
// the door state's sysop_keys_disabled). True when the key was used up.
#pragma once

#include <cstdint>

namespace kit {

bool sysop_hot_key(std::uint8_t key);

}  // namespace kit
