// The transfer window on the sysop's screen, read from tmux while a file goes to rz over a
// line paced to 9600 bit/s (960 characters a second, so the transfer takes seconds): the
// window under the status bar, its fields, the progress bar growing, ESC ending the transfer,
// and the desk's screen back once the window closes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door_in_tmux.h"

namespace {

using namespace door_e2e;

// Screen rows of the window with the status bar on rows 1 and 2.
constexpr int title_row = 3, name_row = 4, size_row = 6, done_row = 7, bar_row = 10,
              credit_row = 12;
const std::string full_block = "\u2588";

int blocks_on(const std::string& row) {
  int n = 0;
  for (std::size_t at = row.find(full_block); at != std::string::npos;
       at = row.find(full_block, at + full_block.size()))
    ++n;
  return n;
}

// The 8-column number after a label; 0 while the field is still empty.
long bytes_field(const std::string& row, const std::string& label) {
  const std::size_t at = row.find(label);
  if (at == std::string::npos) return -1;
  long n = 0;
  for (char c : row.substr(at + label.size(), 8))
    if (c >= '0' && c <= '9') n = n * 10 + (c - '0');
  return n;
}

bool window_open(const std::vector<std::string>& s) {
  return row_has(s, title_row, "[DownLoading]-");
}

class TransferWindowInTmux : public DeskCall {
 protected:
  // The desk for a caller on a paced COM1, page 1 on the bar, the caller's highlight moved.
  void start() {
    ASSERT_NO_FATAL_FAILURE(start_remote(true));
    ASSERT_NO_FATAL_FAILURE(caller_moves_to_view_infos());
    ASSERT_NO_FATAL_FAILURE(show_page("F1", page1_mark));
    sysop_before_ = door_.screen();
    caller_before_ = line_.terminal.text();
  }

  // Captures the window until the bar shows at least `blocks` blocks; every capture taken
  // while it is open is kept.
  bool watch_until(int blocks) {
    return eventually(line_, [&] {
      std::vector<std::string> s = door_.screen();
      if (!window_open(s)) return false;
      captures_.push_back(s);
      return blocks_on(s[bar_row]) >= blocks;
    });
  }

  std::vector<std::string> sysop_before_;
  std::string caller_before_;
  std::vector<std::vector<std::string>> captures_;
};

TEST_F(TransferWindowInTmux, ShowsTheFileAndAGrowingBarThenGivesTheDeskBack) {
  const std::string data = random_bytes(9000, 21);
  write_file(bbs_.files() / "LOGO.ZIP", data);
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(alt_z("C:\\FILES\\LOGO.ZIP"));

  ASSERT_TRUE(watch_until(20)) << sysop_text();
  const std::vector<std::string>& first = captures_.front();
  const std::vector<std::string>& last = captures_.back();

  // Under the bar, which stays as it was.
  EXPECT_EQ(last[1], sysop_before_[1]);
  EXPECT_EQ(last[2], sysop_before_[2]);
  EXPECT_TRUE(last[title_row].starts_with(" \u2500\u2500\u2500")) << last[title_row];
  EXPECT_TRUE(last[title_row].ends_with("\u2500[DownLoading]-")) << last[title_row];
  EXPECT_TRUE(last[name_row].starts_with(" FileName-: LOGO.ZIP")) << last[name_row];
  EXPECT_TRUE(
      last[size_row].starts_with(" Estimated-Time\u2500:       FileSize\u2500\u2500--:"
                                 "    9000 Bytes   TroughPut\u2500\u2500--:"))
      << last[size_row];
  EXPECT_TRUE(last[done_row].starts_with(" Elapsed-Time\u2500--:")) << last[done_row];
  EXPECT_TRUE(last[bar_row - 1].starts_with(" \u250c\u2500") &&
              last[bar_row - 1].ends_with("\u2510"));
  EXPECT_TRUE(last[bar_row].starts_with(" \u2502 \u2588")) << last[bar_row];
  EXPECT_TRUE(last[bar_row + 1].starts_with(" \u2514\u2500") &&
              last[bar_row + 1].ends_with("\u2518"));
  EXPECT_TRUE(row_has(last, credit_row, "DROVAN V2.66")) << last[credit_row];
  EXPECT_EQ(last[credit_row + 1], sysop_before_[credit_row + 1]) << "ten rows only";

  // Between two captures the bar and the byte count grew, and never went back.
  EXPECT_GT(blocks_on(last[bar_row]), blocks_on(first[bar_row]));
  EXPECT_GT(bytes_field(last[done_row], "Transferred-:"),
            bytes_field(first[done_row], "Transferred-:"));
  for (std::size_t i = 1; i < captures_.size(); ++i)
    EXPECT_GE(blocks_on(captures_[i][bar_row]), blocks_on(captures_[i - 1][bar_row]));
  // A block is 1/74 of the file: the bar never runs ahead of the bytes shown as sent.
  for (const auto& s : captures_)
    EXPECT_LE(blocks_on(s[bar_row]), bytes_field(s[done_row], "Transferred-:") * 74 / 9000 + 1)
        << s[bar_row] << "\n"
        << s[done_row];

  ASSERT_NO_FATAL_FAILURE(wait_for_rz());
  EXPECT_TRUE(rz_succeeded()) << line_.rz_log();
  EXPECT_TRUE(read_file(bbs_.download() / "logo.zip") == data);
  EXPECT_TRUE(eventually(line_, [&] { return door_.screen() == sysop_before_; })) << sysop_text();
  ASSERT_NO_FATAL_FAILURE(desk_took_no_keys_from_the_transfer(caller_before_));
}

TEST_F(TransferWindowInTmux, EscapeEndsTheTransferAndTheWindowCloses) {
  const std::string data = random_bytes(40000, 22);
  write_file(bbs_.files() / "BIG.ZIP", data);
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(alt_z("C:\\FILES\\BIG.ZIP"));
  ASSERT_TRUE(watch_until(2)) << sysop_text();

  door_.keys("Escape");
  // The receiver is told to stop and the window goes, well before the file could be done.
  ASSERT_NO_FATAL_FAILURE(wait_for_rz(30));
  EXPECT_FALSE(rz_succeeded()) << line_.rz_log();
  EXPECT_TRUE(eventually(line_, [&] { return door_.screen() == sysop_before_; })) << sysop_text();
  EXPECT_FALSE(read_file(bbs_.download() / "big.zip") == data);
  ASSERT_NO_FATAL_FAILURE(desk_took_no_keys_from_the_transfer(caller_before_));
}

}  // namespace
