// The output layer's modules at their program-start state.
#pragma once

void init_output();
