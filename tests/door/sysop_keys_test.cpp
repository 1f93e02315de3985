// The sysop's hot keys: which keys are used up (with and without Shift), the time and level
// keys with their limits and redraws, the marks, the bar pages, chat, and the keys that end
// the door.
#include "door/sysop_keys.h"

#include <gtest/gtest.h>

#include <string>

#include "door/door_state.h"
#include "door/drop_files.h"
#include "door/key_reader.h"
#include "door/status_bar.h"
#include "door/sysop_actions.h"
#include "output/text_format.h"
#include "pc/console.h"
#include "pc/keyboard.h"
#include "support/session.h"

namespace {

using session::SampleBbs;
using session::Screen;
using session::Session;

constexpr std::uint8_t shift = pc::keyboard::left_shift;

class SysopKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = std::make_unique<Session>(bbs_);
    session_->start();
  }
  // Offers a key to the handler with the given shift flags held.
  bool press(std::uint8_t key, std::uint8_t flags = 0) {
    // The flags are held only for the one call and cleared afterwards, so a shifted press does not
    // affect the next key.
    pc::keyboard::set_shift_flags(flags);
    bool consumed = kit::sysop_hot_key(key);
    pc::keyboard::set_shift_flags(0);
    return consumed;
  }
  Session& s() { return *session_; }
  // Declared before session_, which is built from it. Members are destroyed in reverse order, so
  // the session ends while its BBS still exists.
  SampleBbs bbs_;
  std::unique_ptr<Session> session_;
};

TEST_F(SysopKeys, KeysAreUsedUpAsTheTableSays) {
  struct Case {
    const char* name;
    std::uint8_t key;
    bool plain, shifted;  // used up without Shift, with Shift
  };
  // Extended keys are given as scan code + 128: F1 has scan code 59 and so is 187, Alt-G has 34
  // and is 162. Plain characters such as 'a' keep their own code.
  const Case cases[] = {
      {"F1", 187, true, true},       {"F9", 195, true, true},
      {"F10", 196, true, true},      {"Ins", 210, false, true},
      {"Del", 211, false, true},     {"Home", 199, false, true},
      {"PgUp", 201, false, true},    {"PgDn", 209, false, true},
      {"Up", 200, false, true},      {"Right", 205, false, true},
      {"Down", 208, false, true},    {"Left", 203, false, true},
      {"Alt-G", 162, true, true},    {"Alt-S", 159, true, true},
      {"letter", 'a', false, false}, {"Enter", 13, false, false},
      {"ESC", 27, false, false},     {"Shift+F1 code", 212, false, false},
      {"Alt-X", 173, false, false},
  };
  // The presses really act, and all on the same session, so the toggles and the bar page carry
  // over from one row to the next. Only the return value is checked here.
  for (const auto& c : cases) {
    EXPECT_EQ(press(c.key), c.plain) << c.name << " without Shift";
    EXPECT_EQ(press(c.key, shift), c.shifted) << c.name << " with Shift";
  }
  // The right Shift key counts too.
  EXPECT_TRUE(press(200, pc::keyboard::right_shift));
}

TEST_F(SysopKeys, FilePromptsEndWithEscapeAndPutThePageBack) {
  press(187);                            // page 1
  for (std::uint8_t key : {148, 172}) {  // Alt-T, Alt-Z
    // The key must be waiting before the press, because the prompt reads its input inside the
    // handler's call.
    pc::keyboard::push_key(0x1B, 0);
    EXPECT_TRUE(press(key));
    EXPECT_EQ(kit::door.bar_page, 1);
    EXPECT_TRUE(s().sysop().row_text(1).find("User [") != std::string::npos);
  }
}

TEST_F(SysopKeys, FilePromptWithNoPageShownKeepsThePromptLines) {
  pc::keyboard::push_key('x', 0);
  pc::keyboard::push_key(0x1B, 0);
  press(172);
  EXPECT_TRUE(s().sysop().row_text(1).find("Enter path & filename of the file to send") !=
              std::string::npos);
  // Page 0 means no page has been shown, so there is none to draw over the prompt.
  EXPECT_EQ(kit::door.bar_page, 0);
}

TEST_F(SysopKeys, LevelKeysStayWithin0And255) {
  struct Case {
    int start;
    std::uint8_t key;
    int expected;
  };
  // Page Up and Page Down move the level by 5 and stop at the limits: 3 goes to 0 and 253 to 255.
  // A level that starts above 255 lands on the limit in the key's direction, so 300 becomes 0 or
  // 255.
  const Case cases[] = {{3, 209, 0},   {300, 209, 0},   {253, 201, 255},
                        {10, 201, 15}, {300, 201, 255}, {100, 209, 95}};
  for (const auto& c : cases) {
    kit::door_file.set_security_level(static_cast<std::uint16_t>(c.start));
    EXPECT_TRUE(press(c.key, shift));
    EXPECT_EQ(kit::door_file.security_level(), c.expected) << c.start << " key " << int(c.key);
  }
}

TEST_F(SysopKeys, TimeKeysMoveTheMinutesWithin0And999) {
  struct Case {
    int start;
    std::uint8_t key;
    int expected;
  };
  // Up and Down count 1 minute, Right and Left 5. A step that would pass a limit stops on it: 998
  // + 5 gives 999 and 3 - 5 gives 0.
  const Case cases[] = {{0, 208, 0},     {3, 203, 0},   {998, 205, 999},
                        {999, 200, 999}, {10, 200, 11}, {10, 203, 5}};
  for (const auto& c : cases) {
    kit::door.minutes_at_start = static_cast<std::int16_t>(c.start);
    EXPECT_TRUE(press(c.key, shift));
    EXPECT_EQ(kit::door.minutes_at_start, c.expected) << c.start << " key " << int(c.key);
  }
  // The minutes left move with them.
  kit::door.minutes_at_start = 30;
  // Compared as a difference, so the time already used in the session does not matter.
  int before = kit::minutes_left();
  press(205, shift);
  EXPECT_EQ(kit::minutes_left(), before + 5);
}

TEST_F(SysopKeys, Page2ShowsTheNewLevelAndMinutesAtColumn7) {
  press(188);  // page 2
  // Setting the field alone draws nothing. The key press adds 5 and writes the new value to the
  // bar.
  kit::door_file.set_security_level(100);
  press(201, shift);
  Screen sysop = s().sysop();
  // " LvL [" fills columns 1 to 6, so the three digits start at string index 6.
  EXPECT_EQ(sysop.row_text(1).substr(6, 3), "105");
  kit::door.minutes_at_start = 40;
  press(200, shift);
  EXPECT_EQ(s().sysop().row_text(2).substr(6, 3),
            output::number_to_text(kit::minutes_left(), 3).str());
  // On page 1 the same keys leave the bar alone.
  press(187);
  std::string row1 = s().sysop().row_text(1);
  press(201, shift);
  EXPECT_EQ(s().sysop().row_text(1), row1);
}

TEST_F(SysopKeys, MarksAreRedrawnOnlyOnTheirPage) {
  press(187);
  EXPECT_EQ(s().sysop().char_at(78, 1), ' ');
  press(210, shift);  // VIP on
  EXPECT_TRUE(kit::door_file.vip_user());
  EXPECT_EQ(s().sysop().char_at(78, 1), 4);
  // The mask drops the background bits and keeps blinking and the foreground: 0x80 + 0x0A,
  // blinking light green.
  EXPECT_EQ(s().sysop().attr_at(78, 1) & 0x8F, 0x8A);
  press(210, shift);  // off again
  EXPECT_EQ(s().sysop().char_at(78, 1), ' ');

  press(188);  // page 2: the VIP toggle leaves its cells alone
  Screen before = s().sysop();
  press(210, shift);
  EXPECT_EQ(s().sysop().row_text(1), before.row_text(1));
  // Cell (62, 2) belongs to the kill mark. It must still be blank here, so that the mark found
  // below comes from Shift-Del.
  EXPECT_EQ(s().sysop().char_at(62, 2), ' ');
  press(211, shift);  // kill on, drawn on page 2
  EXPECT_TRUE(kit::door_file.kill_user());
  EXPECT_EQ(s().sysop().char_at(62, 2), 4);
}

TEST_F(SysopKeys, BarWindowIsNarrowedOnceAndF10WithoutBarDoesNothing) {
  Screen before = s().sysop();
  // F10 is used up even when there is no bar to remove.
  EXPECT_TRUE(press(196));  // F10 with no bar
  EXPECT_EQ(pc::console::window_top(), 1);
  EXPECT_EQ(s().sysop().text(), before.text());

  pc::console::goto_xy(1, 10);
  press(187);
  // The second F1 draws the page again but must not take two more rows: the window top stays 3,
  // and the cursor row drops from 10 to 8 once only.
  press(187);
  EXPECT_EQ(pc::console::window_top(), 3);
  EXPECT_EQ(pc::console::where_y(), 8) << "same screen row, window coordinates";
  press(196);
  EXPECT_EQ(pc::console::window_top(), 1);
  EXPECT_EQ(pc::console::where_y(), 10);
  EXPECT_FALSE(kit::door.bar_shown);
}

TEST_F(SysopKeys, ShiftEndSwitchesBetween25And50LinesAndBack) {
  // Called before the first Shift-End, so that this press goes from 25 to 50 lines whatever an
  // earlier test left behind.
  kit::reset_screen_lines_mode();
  press(187);
  EXPECT_TRUE(press(207, shift));
  EXPECT_EQ(pc::console::rows(), 50);
  // The window must grow with the screen while its top stays under the bar; otherwise rows 26 to
  // 50 would go unused.
  EXPECT_EQ(pc::console::window_bottom(), 50);
  EXPECT_EQ(pc::console::window_top(), 3);
  EXPECT_TRUE(s().sysop().row_text(1).find("User [") != std::string::npos) << "bar redrawn";
  EXPECT_TRUE(press(207, shift));
  EXPECT_EQ(pc::console::rows(), 25);
  EXPECT_EQ(pc::console::window_bottom(), 25);
}

TEST_F(SysopKeys, ShiftEndWithoutEgaStaysAt25Lines) {
  kit::reset_screen_lines_mode();
  pc::console::set_adapter(pc::console::Adapter::cga);
  press(207, shift);
  EXPECT_EQ(pc::console::rows(), 25);
  // The adapter is set outside the fixture, so it is put back by hand. EXPECT_EQ does not stop the
  // test, so this line runs even when the check above fails.
  pc::console::set_adapter(pc::console::Adapter::vga);
}

TEST_F(SysopKeys, ChatShowsBothSidesInTheirColoursAndF1KeepsItGoing) {
  // The whole exchange is scripted beforehand, because chat() keeps control until the caller's ESC
  // ends it. F1 falls between the two letters, to show that a hot key neither ends the chat nor
  // breaks the line.
  auto& sc = s().script();
  sc.after_ms(200).caller_types("a");
  sc.after_ms(200).sysop_presses(session::bios::f1);
  sc.after_ms(200).sysop_presses(session::bios::key('b', 0x30));
  sc.after_ms(200).caller_types("\x1b");
  pc::console::goto_xy(1, 10);  // below the rows the bar is about to take
  kit::chat();
  // Lets the last output reach the caller's screen before it is read.
  s().pump();
  EXPECT_TRUE(sc.done());
  EXPECT_TRUE(s().sysop().row_text(1).find("User [") != std::string::npos) << "page 1 on the bar";
  Screen caller = s().caller_screen();
  int row = caller.find_row("ab");
  // Rows count from 1, so 0 means not found. The test has to stop then, as the column below is
  // worked out from that row.
  ASSERT_GT(row, 0) << caller.text();
  // find counts from 0 and screen columns from 1. The sysop's "b" is the cell after the caller's
  // "a".
  int column = static_cast<int>(caller.row_text(row).find("ab")) + 1;
  EXPECT_EQ(caller.attr_at(column, row), 0x0B) << "the caller's letter in bright cyan";
  EXPECT_EQ(caller.attr_at(column + 1, row), 0x0E) << "the sysop's letter in yellow";
  Screen sysop = s().sysop();
  int local_row = sysop.find_row("ab");
  ASSERT_GT(local_row, 0) << sysop.text();
  int local_column = static_cast<int>(sysop.row_text(local_row).find("ab")) + 1;
  EXPECT_EQ(sysop.attr_at(local_column, local_row), 0x0B);
  EXPECT_EQ(sysop.attr_at(local_column + 1, local_row), 0x0E);
}

TEST(SysopKeysEnd, ThrowOutEndsWithOneAndKeepsTheLine) {
  SampleBbs bbs;
  // The key ends the door, so the handler runs inside run_to_exit, which hands back the exit code,
  // the hang-ups and the caller's screen to check.
  auto end = session::run_to_exit(bbs, {}, [](Session& s) {
    s.start();
    // 144 is Alt-Q, scan code 16 + 128. By the same sum 163 and 166 in the next test are Alt-H and
    // Alt-L.
    kit::sysop_hot_key(144);
  });
  EXPECT_EQ(end.exit_code, 1);
  EXPECT_EQ(end.hangups, 0);
  EXPECT_TRUE(end.caller.contains("The Sysop is throwing you uut of the door!"));
  EXPECT_TRUE(end.caller.contains("5 4 3 2 1 Poff!"));
  EXPECT_TRUE(end.caller.contains("Standby as control returns to The Glyph Board"));
}

TEST(SysopKeysEnd, HangUpAndLockoutDropTheLine) {
  {
    SampleBbs bbs;
    auto end = session::run_to_exit(bbs, {}, [](Session& s) {
      s.start();
      kit::sysop_hot_key(163);
    });
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_GE(end.hangups, 1);
  }
  {
    SampleBbs bbs;
    // The lockout text comes from this file, and the caller gets to see it before the line drops.
    bbs.write_file("DISPLAY/LOCKOUT", "You are locked out.\r\n");
    auto end = session::run_to_exit(bbs, {}, [](Session& s) {
      s.start();
      kit::sysop_hot_key(166);
    });
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_GE(end.hangups, 1);
    EXPECT_TRUE(end.caller.contains("You are locked out."));
    kit::DoorFileRecord written;
    std::string bytes = bbs.read_file("TDLDOOR.DA1");
    // The copy below writes as many bytes as the file holds, so the size must match the record
    // before it runs.
    ASSERT_EQ(bytes.size(), kit::DoorFileRecord::size);
    std::copy(bytes.begin(), bytes.end(), written.bytes);
    // Read from the file and not from memory: the level of 0 has to outlast the door for the
    // lockout to hold.
    EXPECT_EQ(written.security_level(), 0);
  }
}

}  // namespace
