// A test with one door session started on the sample BBS: a remote ANSI caller on COM1, the
// door's start-up done and its output delivered.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/session.h"

namespace session {

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    s = std::make_unique<Session>(bbs);
    s->start();
    s->pump();
    mark = s->caller().received().size();
  }
  void TearDown() override { s.reset(); }

  // What the caller received since the last call (or since start-up).
  std::string sent() {
    s->pump();
    const std::string& all = s->caller().received();
    std::string fresh = all.substr(mark);
    mark = all.size();
    return fresh;
  }

  SampleBbs bbs;
  std::unique_ptr<Session> s;
  std::size_t mark = 0;
};

}  // namespace session
