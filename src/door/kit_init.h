// The door kit's modules, initialised in their start order before any door logic runs.
#pragma once

namespace kit {

void init_door_kit();

}  // namespace kit
