// The key reader: the key vocabulary, the caller's cursor sequences, which source is read.
#include "door/key_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "door/door_state.h"
#include "pc/keyboard.h"
#include "support/session.h"
#include "support/session_fixture.h"

namespace {

using session::SampleBbs;
using session::Session;
namespace bios = session::bios;

TEST(KeyCodes, ExtendedScanCodesMapToOneByte) {
  struct Row {
    int scan, code;
  } rows[] = {
      {59, 187},
      {68, 196},
      {71, 199},
      {72, 200},
      {73, 201},
      {75, 203},
      {77, 205},
      {79, 207},
      {80, 208},
      {81, 209},
      {82, 210},
      {83, 211},
      {16, 144},
      {20, 148},
      {31, 159},
      {34, 162},
      {35, 163},
      {36, 164},
      {38, 166},
      {44, 172},
      {46, 174},
      {15, 143},
      {25, 153},
      {30, 158},
      {50, 178},
      {127, 255},
      {128, 134},
      {133, 139},
      {140, 146},
      // Outside the mapped ranges: unchanged.
      {1, 1},
      {14, 14},
      {26, 26},
      {29, 29},
      {39, 39},
      {43, 43},
      {51, 51},
      {58, 58},
      {69, 69},
      {74, 74},
      {76, 76},
      {78, 78},
      {141, 141},
      {255, 255},
  };
  for (const auto& r : rows)
    EXPECT_EQ(kit::map_scan_code(static_cast<std::uint8_t>(r.scan)), r.code) << "scan " << r.scan;
}

class KeyReader : public session::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    ASSERT_FALSE(kit::door.local_mode);
  }
};

TEST_F(KeyReader, CallerCursorSequences) {
  struct Row {
    std::string typed;
    int key;
  } rows[] = {
      {"\x1b", 27},
      {"\x1bx", 'x'},
      {"\x1b[b", 208},
      {"\x1b[Z", 'Z'},
      {"\x1b[A", 200},
      {"\x1b[B", 208},
      {"\x1b[C", 205},
      {"\x1b[D", 203},
      {"\x1b[H", 199},
      {"\x1b[K", 207},
      {"\x1b[a", 200},
      {"\x1b[h", 199},
      {"\x1b[k", 207},
      {"\x1b[1", '1'},
      {"q", 'q'},
      {"\r", 13},
      {"\x1b\x1b", 27},              // ESC ESC: the second ESC comes back as itself
      {std::string("\0z", 2), 'z'},  // a zero byte is never a key
  };
  for (const auto& r : rows) {
    s->caller_types(r.typed);
    EXPECT_EQ(kit::get_key(), r.key) << "typed " << r.typed.size() << " bytes: " << r.typed;
    s->pump();
    EXPECT_FALSE(kit::key_waiting()) << r.typed;
  }
}

TEST_F(KeyReader, AnEscapeWithoutItsSequenceIsOnItsOwn) {
  // The rest of a sequence that comes a second late is read as ordinary keys.
  s->caller_types("\x1b");
  s->script().after_ms(1000).caller_types("[A");
  std::int64_t before = s->elapsed_ms();
  EXPECT_EQ(kit::get_key(), 27);
  std::int64_t waited = s->elapsed_ms() - before;
  EXPECT_GE(waited, kit::escape_sequence_wait_ms);
  EXPECT_LT(waited, 1000);
  EXPECT_EQ(kit::get_key(), '[');
  EXPECT_EQ(kit::get_key(), 'A');
}

TEST_F(KeyReader, LocalKeysComeFirstAndExtendedKeysMap) {
  kit::door.sysop_keys_disabled = true;
  s->caller_types("r");
  s->pump();
  s->sysop_presses(bios::key('l', 38));
  s->sysop_presses(bios::f1);
  s->sysop_presses(bios::up);
  EXPECT_EQ(kit::get_key(), 'l');
  EXPECT_EQ(kit::get_key(), kit::key::f1);
  EXPECT_EQ(kit::get_key(), kit::key::up);
  EXPECT_EQ(kit::get_key(), 'r');
}

TEST_F(KeyReader, SysopKeysNeverReachTheApplicationWhileActive) {
  s->sysop_presses(bios::f1);
  s->sysop_presses(bios::key('a', 30));
  EXPECT_EQ(kit::get_key(), 'a');
}

TEST_F(KeyReader, APortErrorFlushesTheInput) {
  // More than the 5000-byte input ring holds: the byte taken reports the overflow, so what
  // else is waiting is thrown away.
  s->caller_types(std::string(6000, 'x') + "y");
  s->pump();
  EXPECT_EQ(kit::get_key(), 'x');
  EXPECT_FALSE(kit::key_waiting());
}

TEST_F(KeyReader, LocalModeReadsOnlyTheKeyboard) {
  kit::door.local_mode = true;
  s->caller_types("x");
  s->script().after_ms(2000).sysop_presses(bios::key('k', 37));
  EXPECT_EQ(kit::get_key(), 'k');
  EXPECT_FALSE(kit::key_waiting());
  kit::door.local_mode = false;
  EXPECT_EQ(kit::get_key(), 'x');
}

TEST_F(KeyReader, WaitingIsSeenInTheDoorState) {
  s->script()
      .when([](Session&) { return kit::door.waiting_for_key; })
      .sysop_presses(bios::key('w', 17));
  EXPECT_EQ(kit::wait_key(), 'w');
  EXPECT_FALSE(kit::door.waiting_for_key);  // cleared by the local key
}

}  // namespace
