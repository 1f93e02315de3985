// The transfer window: its layout under the status bar, the fields an update writes, the
// throughput that leaves out a resumed file's offset, the progress bar, the screen restored,
// and the ESC abort check.
#include "door/transfer_window.h"

#include <gtest/gtest.h>

#include <string>

#include "door/door_state.h"
#include "door/status_bar.h"
#include "pc/console.h"
#include "pc/keyboard.h"
#include "support/session.h"
#include "transfer/protocol.h"

namespace {

using session::SampleBbs;
using session::Screen;
using session::Session;

class TransferWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = std::make_unique<Session>(bbs_);
    session_->start();
    // A full DOS path, of which the window shows just the name, LOGO.ZIP.
    protocol_.file_name = "C:\\FILES\\LOGO.ZIP";
  }
  Screen sysop() { return session_->sysop(); }
  SampleBbs bbs_;
  std::unique_ptr<Session> session_;
  transfer::TransferProtocol protocol_;
};

TEST(TransferWindowFigures, ProgressAndEfficiency) {
  struct Bar {
    std::int32_t remaining, size;
    int blocks;
  };
  // The bar has 74 blocks for the part already done: 50 of 100 gives 37, and 1 left of 100 gives
  // 73.26, shown as 73. A size of 0 gives 0 and no division.
  const Bar bars[] = {{0, 0, 0}, {100, 100, 0}, {50, 100, 37}, {0, 100, 74}, {1, 100, 73}};
  for (const auto& b : bars)
    EXPECT_EQ(kit::progress_blocks(b.remaining, b.size), b.blocks) << b.remaining << "/" << b.size;
  // Bits, not characters, per second.
  EXPECT_EQ(kit::efficiency_percent(236, 2400), 10);
  EXPECT_EQ(kit::efficiency_percent(236, 0), 0);
  EXPECT_EQ(kit::efficiency_percent(0, 38400), 0);
}

TEST_F(TransferWindow, OpensUnderTheBarAndRestoresTheScreen) {
  pc::console::write("text under the window");
  kit::show_bar_page(1);
  // Taken after the bar is drawn and before the window opens, since this is the state that closing
  // must bring back.
  const Screen before = sysop();
  kit::transfer_window_state.window_title = "DownLoading";
  // The two flags choose the step: true, false opens the window; false, false updates its fields;
  // false, true closes it and restores the screen.
  kit::transfer_window(protocol_, true, false);
  Screen open = sysop();
  EXPECT_EQ(open.row_text(1), before.row_text(1)) << "the bar stays intact";
  EXPECT_EQ(open.row_text(2), before.row_text(2));
  EXPECT_TRUE(open.row_text(3).find("[DownLoading]-") != std::string::npos) << open.row_text(3);
  EXPECT_EQ(open.row_text(4).substr(0, 11), " FileName-:");
  // 0xDA is a frame corner and 0xB1 the shade of an empty block in the PC character set.
  EXPECT_EQ(open.char_at(2, 9), 0xDA);
  EXPECT_EQ(open.char_at(4, 10), 0xB1);
  EXPECT_TRUE(open.row_text(12).find("DROVAN V2.66") != std::string::npos);
  EXPECT_EQ(open.row_text(13), before.row_text(13)) << "ten rows only";

  kit::transfer_window(protocol_, false, true);
  EXPECT_EQ(sysop().text(), before.text());
}

TEST_F(TransferWindow, UpdateWritesTheFieldsAndLeavesOutTheResumedPart) {
  // No bar is shown in this test, so the window opens two rows higher than above: the file name is
  // on row 2 and the blocks are on row 8.
  pc::console::clear_window();
  kit::transfer_window_state.window_title = "DownLoading";
  kit::transfer_window(protocol_, true, false);
  protocol_.file_size = 100000;
  protocol_.initial_offset = 40000;
  protocol_.bytes_transferred = 58200;  // 18200 new bytes
  // The PC timer ticks about 18.2 times a second, so 182 ticks are 10 seconds and 18200 bytes give
  // 1820 a second.
  protocol_.elapsed_ticks = 182;        // 10 seconds
  protocol_.total_errors = 3;
  kit::transfer_window(protocol_, false, false);
  Screen s = sysop();
  EXPECT_EQ(s.row_text(2).substr(11), " LOGO.ZIP");
  EXPECT_EQ(s.row_text(4).substr(37, 8), "  100000");
  EXPECT_EQ(s.row_text(5).substr(37, 8), "   58200");
  // What remains is 100000 - 58200: the resumed part counts as done here and in the blocks, though
  // not in the speed.
  EXPECT_EQ(s.row_text(6).substr(37, 8), "   41800");
  EXPECT_EQ(s.row_text(4).substr(68, 5), " 1820") << "18200 new bytes in 10 s";
  EXPECT_EQ(s.row_text(5).substr(17, 6), "  0:10");
  EXPECT_EQ(s.row_text(6).substr(68, 5), "    3");
  // 58.2 % done: 43 of the 74 blocks from column 4.
  EXPECT_EQ(s.char_at(4, 8), 0xDB);
  EXPECT_EQ(s.char_at(4 + 42, 8), 0xDB);
  EXPECT_EQ(s.char_at(4 + 43, 8), 0xB1);
}

TEST_F(TransferWindow, EmptyFileAndZeroTicksShowNothingToDivide) {
  kit::transfer_window(protocol_, true, false);
  protocol_.file_size = 0;
  protocol_.bytes_transferred = 0;
  // No ticks have passed and the size is 0, so speed and progress would both divide by zero. They
  // have to show 0 and an empty bar.
  protocol_.elapsed_ticks = 0;
  kit::transfer_window(protocol_, false, false);
  Screen s = sysop();
  EXPECT_EQ(s.row_text(4).substr(68, 5), "    0");
  EXPECT_EQ(s.row_text(5).substr(68, 5), "    0");
  EXPECT_EQ(s.char_at(4, 8), 0xB1) << "the bar stays empty";
}

TEST_F(TransferWindow, EscapeAbortsAndOtherKeysAreDiscarded) {
  // With no key waiting the check returns at once, so a transfer can call it between blocks.
  EXPECT_FALSE(kit::escape_pressed());
  pc::keyboard::push_key('x');
  EXPECT_FALSE(kit::escape_pressed());
  EXPECT_FALSE(pc::keyboard::key_pressed()) << "the key is taken";
  // The high byte is the scan code and the low byte the character: 0x01 and 0x1B make the real ESC
  // key.
  pc::keyboard::push_key(0x011B);
  EXPECT_TRUE(kit::escape_pressed());
  // Alt+] is an extended key whose scan code is 27: both of its halves go, neither is ESC.
  pc::keyboard::push_key(0x1B00);
  EXPECT_FALSE(kit::escape_pressed());
  // Asked twice on purpose: if the first call had taken only the zero half, the scan code 27 left
  // behind would now pass for ESC.
  EXPECT_FALSE(kit::escape_pressed());
  EXPECT_FALSE(pc::keyboard::key_pressed());
}

}  // namespace
