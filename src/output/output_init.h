// The output layer's modules at their program-start state.
#pragma once

namespace output {

void init_output();

}  // namespace output
