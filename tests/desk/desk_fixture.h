// The request desk of the sample BBS (examples/bbs) on a started session, for the desk's
// tests: the caller's keys, the time the desk takes to draw, the fixture.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "desk/desk_config.h"
#include "desk/desk_state.h"
#include "desk/request_desk.h"
#include "support/session.h"

namespace desk_test {

using session::SampleBbs;
using session::Session;

inline const std::string right = "\x1b[C", left = "\x1b[D", enter = "\r", escape = "\x1b";
// Simulated time for the door to finish drawing (the sample's request box flashes for a few
// hundred milliseconds) and to wait for the next key again.
inline constexpr std::int64_t settle_ms = 2000;

// The sample desk of examples/bbs with its data directory inside the test's BBS home.
inline void install_sample_desk(SampleBbs& bbs) {
  const std::string source = std::string(DROVAN_SOURCE_DIR) + "/examples/bbs/";
  std::ifstream cfg(source + "kel_req.cfg", std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(cfg), {});
  const std::string sample_dir = "C:\\BBS\\DESK";
  text.replace(text.find(sample_dir), sample_dir.size(), bbs.dir() + "DESK");
  bbs.write_file("kel_req.cfg", text);
  for (const char* name : {"LANGUAGE.001", "kel_req.ans", "kel_reqi.ans"}) {
    std::ifstream in(source + "desk/" + name, std::ios::binary);
    bbs.write_file(std::string("DESK/") + name,
                   std::string(std::istreambuf_iterator<char>(in), {}));
  }
  // A 23-row caller: the local window below the status bar shows every row the caller sees.
  bbs.door_file.set_page_length(23);
  bbs.write();
}

class DeskSession : public ::testing::Test {
 protected:
  void SetUp() override {
    install_sample_desk(bbs_);
    prepare_bbs();
    session_ = std::make_unique<Session>(bbs_);
    session_->start();
    desk::init_desk();
    desk::load_desk_config();
  }
  // Changes to the host's files before the door starts.
  virtual void prepare_bbs() {}
  Session& s() { return *session_; }
  // Runs the desk's menu until the caller leaves it; the script has been set up before.
  void run_menu() {
    desk::run_main_menu();
    s().pump();
  }
  std::string request_file() { return bbs_.read_file("DESK/kel_req.req"); }

  SampleBbs bbs_;
  std::unique_ptr<Session> session_;
};

}  // namespace desk_test
