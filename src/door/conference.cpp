#include "door/conference.h"

#include "door/door_state.h"
#include "door/drop_files.h"
#include "pc/dos.h"
#include "pc/runtime.h"

namespace kit {

void look_up_conference(std::uint8_t number) {
  if (number > 200) return;
  ShortString<79> name = door.bbs_directory;
  name += "CONFER.CFG";
  pc::dos::File file;
  if (!open_drop_file(file, name, ConferenceRecord::size, DropFileUse::read)) {
    door.message_base_directory = "NODIR";
    return;
  }
  // Conferences 0 and 1 both live in the first record. A conference the file has no record
  // for is treated like a missing file rather than read past the end.
  const std::uint32_t record = number > 1 ? number - 1u : 0;
  std::uint32_t records = 0;
  int rc = file.size(records);
  if (rc == 0 && record >= records) {
    file.close();
    door.message_base_directory = "NODIR";
    return;
  }
  if (rc == 0 && record > 0) rc = file.seek(record);
  if (rc == 0) rc = file.read(current_conference.bytes, 1);
  int close_rc = file.close();
  if (rc == 0) rc = close_rc;
  pc::runtime::io_check(rc);
  PString path = current_conference.conference_path();
  if (!path.empty() && current_conference.has_message_base())
    door.message_base_directory = path + "MSGBASE\\";
  else
    door.message_base_directory = "NODIR";
}

}  // namespace kit
