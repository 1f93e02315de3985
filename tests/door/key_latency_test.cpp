// A key the caller types while the door waits reaches the program without the PC first
// sleeping to the next clock tick, and so does the answer: on the simulated clock, which moves
// only when the PC sleeps, no tick passes between the key arriving and the echo leaving.
#include <gtest/gtest.h>

#include "door/key_reader.h"
#include "output/output_path.h"
#include "pc/clock.h"
#include "pc/io.h"
#include "support/session.h"

namespace {

using session::SampleBbs;
using session::Session;

TEST(KeyLatency, ACallersKeyAndItsEchoTakeNoClockTick) {
  SampleBbs bbs;
  Session s(bbs);
  s.start();
  s.pump();
  for (char key : std::string("abc\r")) {
    std::uint32_t typed_at = 0;
    s.script().after_ms(300).then([&](Session& session) {
      typed_at = pc::clock::ticks();
      session.caller_types(std::string(1, key));
    });
    EXPECT_EQ(kit::get_key(), static_cast<std::uint8_t>(key));
    EXPECT_EQ(pc::clock::ticks(), typed_at) << "key " << int(key) << " came a tick late";
    const char echo = key == '\r' ? '!' : key;
    output::write_text(PString::of(echo));
    // The echo needs service points only, no sleep, to reach the caller's terminal.
    for (int i = 0; i < 100 && s.caller().received().back() != echo; ++i) pc::service();
    EXPECT_EQ(s.caller().received().back(), echo);
    EXPECT_EQ(pc::clock::ticks(), typed_at) << "echo of " << int(key);
  }
}

}  // namespace
