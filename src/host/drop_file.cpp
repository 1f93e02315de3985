#include "host/drop_file.h"

namespace host {

bool drop_file_format_from_name(std::string_view file_name, DropFileFormat& format) {
  (void)file_name;
  (void)format;
  return false;
}

const char* drop_file_format_name(DropFileFormat format) {
  switch (format) {
    case DropFileFormat::door32_sys:
      return "DOOR32.SYS";
    case DropFileFormat::door_sys:
      return "DOOR.SYS";
    case DropFileFormat::dorinfo:
      return "DORINFO.DEF";
  }
  return "?";
}

bool parse_drop_file(std::string_view bytes, std::string_view file_name, DropFile& out,
                     std::string& error) {
  (void)bytes;
  (void)file_name;
  (void)out;
  error = "drop files are not read yet";
  return false;
}

}  // namespace host
