// A scratch folder mapped to drive C:, the variables program execution reads saved and put
// back, and the module reset around each test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "exec/exec.h"
#include "pc/dos.h"

namespace exec {

class ExecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the folder's real name over the X's, so this must be a writable array and not
    // a pointer to a literal.
    char tmpl[] = "/tmp/drovan-exec-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    char buf[4096];
    old_cwd_ = ::getcwd(buf, sizeof buf) ? buf : "/";
    // Just these names are put back by TearDown; a test that sets another variable has to restore
    // it itself if later tests depend on it. PATH and PROMPT are saved but keep their values
    // during the test.
    for (const char* name :
         {"COMSPEC", "SHELL", "PATH", "TMP", "TEMP", "PROMPT", "DROVAN_CONSOLE", "DROVAN_COM2"}) {
      // An unset variable is stored as "\x01", which tells it from one that is set but empty, so
      // TearDown knows whether to unset or set it.
      const char* v = ::getenv(name);
      if (v)
        saved_[name] = v;
      else
        saved_[name] = std::string("\x01");
    }
    ::unsetenv("COMSPEC");
    ::unsetenv("SHELL");
    ::unsetenv("TMP");
    ::unsetenv("TEMP");
    ::unsetenv("DROVAN_CONSOLE");
    ::unsetenv("DROVAN_COM2");
    pc::dos::reset();
    pc::dos::map_drive('C', root_);
    // Runs after the variables are cleared, so that each test starts with no command processor
    // located.
    init_exec();
  }
  void TearDown() override {
    init_exec();
    pc::dos::reset();
    // Leaves the scratch folder before it is deleted, in case a test moved into it; a failure here
    // is let pass.
    if (::chdir(old_cwd_.c_str()) != 0) {
    }
    for (const auto& [name, value] : saved_) {
      if (value == "\x01")
        ::unsetenv(name.c_str());
      else
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    std::error_code ec;
    // A test may have made "ro" read-only, and its contents could then not be removed. Where there
    // is no such folder, the error goes into ec and is ignored.
    std::filesystem::permissions(root_ + "/ro", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root_, ec);
  }

  std::string at(const std::string& rel) const { return root_ + "/" + rel; }
  void write(const std::string& rel, const std::string& bytes, mode_t mode = 0644) const {
    std::filesystem::create_directories(std::filesystem::path(at(rel)).parent_path());
    // The temporary stream is closed at the end of this statement, so the bytes are written before
    // the mode is set, even a mode without write permission.
    std::ofstream(at(rel), std::ios::binary) << bytes;
    ::chmod(at(rel).c_str(), mode);
  }
  // A shell script the host can run.
  void script(const std::string& rel, const std::string& body) const {
    write(rel, "#!/bin/sh\n" + body + "\n", 0755);
  }
  std::string read(const std::string& rel) const {
    std::ifstream in(at(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void mkdir(const std::string& rel) const { std::filesystem::create_directories(at(rel)); }

  std::string root_;

 private:
  std::string old_cwd_;
  std::map<std::string, std::string> saved_;
};

}  // namespace exec
