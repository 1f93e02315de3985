// The sample desk laid out in a test's own folder: kel_req.cfg in the BBS folder, its data
// directory line pointed at `data`, and the language file and the two screens copied there.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace e2e {

inline void lay_out_sample_desk(const std::filesystem::path& bbs,
                                const std::filesystem::path& data) {
  namespace fs = std::filesystem;
  const std::string sample = std::string(DROVAN_SOURCE_DIR) + "/examples/bbs/";
  std::ifstream in(sample + "kel_req.cfg", std::ios::binary);
  std::string cfg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string sample_dir = "C:\\BBS\\DESK";
  cfg.replace(cfg.find(sample_dir), sample_dir.size(), data.string());
  fs::create_directories(data);
  std::ofstream(bbs / "kel_req.cfg", std::ios::binary | std::ios::trunc) << cfg;
  for (const char* f : {"LANGUAGE.001", "kel_req.ans", "kel_reqi.ans"})
    fs::copy_file(sample + "desk/" + f, data / f, fs::copy_options::overwrite_existing);
}

}  // namespace e2e
