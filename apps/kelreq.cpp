// KeL_GLYPH oRDeRDeSK: the request desk door.
#include "desk/request_desk.h"
#include "door/kit_init.h"
#include "pc/machine.h"
#include "pc/runtime.h"

int main(int argc, char** argv) {
  pc::runtime::init(argc, argv);
  pc::machine::init();
  kit::init_door_kit();
  desk::run_request_desk();
}
