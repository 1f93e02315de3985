#include "pc/keyboard.h"

#include <gtest/gtest.h>

#include <vector>

#include "pc/clock.h"
#include "pc/io.h"

namespace {

using namespace pc;

class Keyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_io();
    keyboard::reset();
    clock::use_simulated_clock(true);
  }
  void TearDown() override {
    reset_io();
    keyboard::reset();
    clock::use_simulated_clock(false);
  }
};

// Pushes a key once the tick count reaches a given value, as the terminal's key reader does
// from a service point when the sysop types.
class KeyAtTick : public ServiceClient {
 public:
  KeyAtTick(std::uint32_t tick, std::uint16_t key) : tick_(tick), key_(key) {}
  void service() override {
    if (!done_ && clock::ticks() >= tick_) done_ = keyboard::push_key(key_);
  }

 private:
  std::uint32_t tick_;
  std::uint16_t key_;
  bool done_ = false;
};

TEST_F(Keyboard, KeysComeOutInOrderWithTheirShiftFlags) {
  EXPECT_TRUE(keyboard::push_key(0x1E61, 0));                     // a
  EXPECT_TRUE(keyboard::push_key(0x1E41, keyboard::left_shift));  // A
  EXPECT_TRUE(keyboard::push_key(0x1E00, keyboard::alt));         // Alt-A
  EXPECT_TRUE(keyboard::key_available());
  EXPECT_EQ(keyboard::shift_flags(), 0) << "flags follow the key taken, not the key pushed";
  EXPECT_EQ(keyboard::read_key(), 0x1E61);
  EXPECT_EQ(keyboard::shift_flags(), 0);
  EXPECT_EQ(keyboard::read_key(), 0x1E41);
  EXPECT_EQ(keyboard::shift_flags(), keyboard::left_shift);
  EXPECT_EQ(keyboard::read_key(), 0x1E00);
  EXPECT_EQ(keyboard::shift_flags(), keyboard::alt);
  EXPECT_FALSE(keyboard::key_available());
}

TEST_F(Keyboard, BufferHoldsSixteenKeysAndDropsTheRest) {
  for (int i = 0; i < 16; ++i) EXPECT_TRUE(keyboard::push_key(std::uint16_t('a' + i)));
  EXPECT_FALSE(keyboard::push_key('z'));
  EXPECT_EQ(keyboard::read_key(), 'a');
  EXPECT_TRUE(keyboard::push_key('z')) << "room again";
  for (int i = 1; i < 16; ++i) EXPECT_EQ(keyboard::read_key(), 'a' + i);
  EXPECT_EQ(keyboard::read_key(), 'z');
}

TEST_F(Keyboard, ReadCharGivesZeroThenTheScanCodeForExtendedKeys) {
  struct Case {
    std::uint16_t key;
    std::vector<std::uint8_t> chars;
  };
  const Case cases[] = {
      {0x1C0D, {13}},       // Enter
      {0x4800, {0, 0x48}},  // Up
      {0x48E0, {0, 0x48}},  // grey Up of an enhanced keyboard
      {0x3B00, {0, 0x3B}},  // F1
      {0x10E0, {0, 0x10}},  // Alt-Q as some keyboards give it
      {0x00E0, {0xE0}},     // the character 0xE0 typed with Alt and the keypad
  };
  for (const Case& c : cases) {
    keyboard::push_key(c.key);
    for (std::uint8_t expected : c.chars) {
      ASSERT_TRUE(keyboard::key_pressed()) << std::hex << c.key;
      EXPECT_EQ(keyboard::read_char(), expected) << std::hex << c.key;
    }
    EXPECT_FALSE(keyboard::key_pressed()) << std::hex << c.key;
  }
}

TEST_F(Keyboard, FlushDropsWaitingKeysAndAHalfReadExtendedKey) {
  keyboard::push_key(0x4B00);
  keyboard::push_key('x');
  EXPECT_EQ(keyboard::read_char(), 0);
  keyboard::flush();
  EXPECT_FALSE(keyboard::key_pressed());
}

TEST_F(Keyboard, ReadKeyIdlesTickByTickUntilAKeyArrives) {
  const std::uint32_t t0 = clock::ticks();
  KeyAtTick typist(t0 + 5, 'q');
  add_service_client(&typist);
  EXPECT_EQ(keyboard::read_key(), 'q');
  EXPECT_EQ(clock::ticks(), t0 + 5) << "woken at the tick the key came, not later";
  remove_service_client(&typist);
}

TEST_F(Keyboard, LoopPollingKeyPressedIsPutToSleep) {
  const std::uint32_t t0 = clock::ticks();
  KeyAtTick typist(t0 + 3, 'k');
  add_service_client(&typist);
  int polls = 0;
  while (!keyboard::key_pressed() && polls < 10000) ++polls;
  // Each idle moves the simulated clock one tick; without it the loop would spin forever.
  EXPECT_LT(polls, 10000);
  EXPECT_EQ(keyboard::read_char(), 'k');
  EXPECT_EQ(clock::ticks(), t0 + 3);
  remove_service_client(&typist);
}

}  // namespace
