/*
 * Defines the shared run state and host records, and resets them in place, so their addresses stay
 * valid.
 */
#include "door/door_state.h"

namespace kit {

DoorState door;
DoorFileRecord door_file;
BbsConfigRecord bbs_config;
ConferenceRecord current_conference;

void init_door_state() {
  door = DoorState();
  door_file = DoorFileRecord();
  bbs_config = BbsConfigRecord();
  current_conference = ConferenceRecord();
}

}  // namespace kit
