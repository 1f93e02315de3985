// The program's DOS environment (the host's environment), packed file times and the DOS
// version.
#include <cstdlib>

#include "pc/dos.h"

extern char** environ;

namespace pc::dos {

std::string get_env(std::string_view name) {
  if (name.empty() || name.find('=') != std::string_view::npos) return {};
  const char* v = std::getenv(std::string(name).c_str());
  return v ? std::string(v) : std::string();
}

std::vector<std::string> environment() {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
  return out;
}

void set_program_env(std::string_view name, std::string_view value) {
  if (name.empty() || name.find('=') != std::string_view::npos) return;
  std::string n(name);
  if (value.empty())
    ::unsetenv(n.c_str());
  else
    ::setenv(n.c_str(), std::string(value).c_str(), 1);
}

// Date in the high word (year - 1980, month, day), time in the low word (hour, minute, two
// seconds), as DOS packs them.
std::uint32_t pack_time(const DateTime& dt) {
  std::uint32_t date = (std::uint32_t((dt.year - 1980) & 0x7F) << 9) |
                       (std::uint32_t(dt.month & 0x0F) << 5) | (dt.day & 0x1F);
  std::uint32_t time = (std::uint32_t(dt.hour & 0x1F) << 11) | (std::uint32_t(dt.min & 0x3F) << 5) |
                       ((dt.sec / 2) & 0x1F);
  return (date << 16) | time;
}

DateTime unpack_time(std::uint32_t packed) {
  std::uint32_t date = packed >> 16, time = packed & 0xFFFF;
  return DateTime{static_cast<std::uint16_t>((date >> 9) + 1980),
                  static_cast<std::uint16_t>((date >> 5) & 0x0F),
                  static_cast<std::uint16_t>(date & 0x1F),
                  static_cast<std::uint16_t>(time >> 11),
                  static_cast<std::uint16_t>((time >> 5) & 0x3F),
                  static_cast<std::uint16_t>((time & 0x1F) * 2)};
}

void dos_version(std::uint8_t& major, std::uint8_t& minor) {
  major = 6;
  minor = 22;
}

}  // namespace pc::dos
