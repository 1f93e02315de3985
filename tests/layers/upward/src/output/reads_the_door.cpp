// A file of the output layer that reaches up into the door: the check must refuse it.
#include "door/door_state.h"
#include "pc/pstring.h"
