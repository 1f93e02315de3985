// A scratch folder for the DOS file tests, removed afterwards, with drive C: mapped to it.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "pc/dos.h"

namespace dos_test {

// The DOS layer's drive map and the current folder belong to the whole process, so a test should
// have just one of these alive at a time.
class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/drovan-dos-XXXXXX";
    path_ = ::mkdtemp(tmpl);
    char buf[4096];
    // Kept because change_dir moves the process's real current folder.
    old_cwd_ = ::getcwd(buf, sizeof buf) ? buf : "/";
    pc::dos::reset();
    pc::dos::map_drive('C', path_);
  }
  ~ScratchDir() {
    pc::dos::reset();
    // Leaves the folder before it is deleted; a failure is ignored, as a destructor has nobody to
    // report it to.
    if (::chdir(old_cwd_.c_str()) != 0) {
    }
    std::error_code ec;
    // Gives the owner back any rights a test took from the folder, without which its contents
    // could not be removed.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string at(const std::string& rel) const { return path_ + "/" + rel; }

  // Creates missing parent folders and replaces an existing file. The temporary stream closes at
  // the end of the statement, so the bytes are in the file on return.
  void write(const std::string& rel, const std::string& bytes) const {
    std::filesystem::create_directories(std::filesystem::path(at(rel)).parent_path());
    std::ofstream(at(rel), std::ios::binary) << bytes;
  }
  // A missing file reads as an empty string, so a comparison with "" does not prove that the file
  // exists.
  std::string read(const std::string& rel) const {
    std::ifstream in(at(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void mkdir(const std::string& rel) const { std::filesystem::create_directories(at(rel)); }

 private:
  std::string path_;
  std::string old_cwd_;
};

}  // namespace dos_test
