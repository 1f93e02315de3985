// kel_req.cfg and LANGUAGE.nnn with arbitrary contents: numbers of any width and base, lines
// of any length, any line ends, a short file.
// Input: the configuration's bytes, a NUL, the language file's bytes. When the first byte is
// odd, the configuration's data-directory line is pointed at the language file's folder, so
// that file is read too.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "desk/desk_config.h"
#include "door/door_state.h"

namespace fs = std::filesystem;

namespace {
fs::path folder;

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

// Replaces the 11th line (the data directory), keeping the rest byte for byte.
std::string with_data_directory(std::string_view cfg, const std::string& directory) {
  std::string out;
  std::size_t line = 0, at = 0;
  while (at <= cfg.size() && line < 10) {
    std::size_t end = cfg.find('\n', at);
    if (end == std::string_view::npos) break;
    out.append(cfg.substr(at, end + 1 - at));
    at = end + 1;
    ++line;
  }
  for (; line < 10; ++line) out += "1\r\n";
  std::size_t end = cfg.find('\n', at);
  out += directory + "\r\n";
  if (end != std::string_view::npos) out.append(cfg.substr(end + 1));
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  folder = fs::temp_directory_path() / ("desk_config_fuzz." + std::to_string(getpid()));
  fs::create_directories(folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  std::size_t nul = all.find('\0');
  std::string_view cfg = all.substr(0, nul);
  std::string_view language =
      nul == std::string_view::npos ? std::string_view{} : all.substr(nul + 1);

  std::string cfg_bytes(cfg);
  if (size > 0 && (data[0] & 1)) cfg_bytes = with_data_directory(cfg, folder.string());
  write_file(folder / "kel_req.cfg", cfg_bytes);
  write_file(folder / "LANGUAGE.001", language);

  kit::init_door_state();
  kit::door.bbs_directory = folder.string() + "/";
  desk::load_desk_config();
  return 0;
}
