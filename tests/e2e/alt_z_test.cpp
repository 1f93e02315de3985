// Alt-Z at the desk's menu, end to end: the sysop presses it in tmux, types a path at the file
// prompt, and the file goes by ZMODEM over the caller's TCP line to lrzsz's rz, which stores it.
// The caller's side is a terminal with automatic downloads: it shows the desk and hands the
// line to rz at the ZMODEM request. Files are compared byte for byte with what rz stored.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door_in_tmux.h"

namespace {

using namespace door_e2e;

using AltZ = DeskCall;

TEST_F(AltZ, SendsTheFileByteForByteAndTheDeskGoesOn) {
  const std::string data = random_bytes(65536, 11);
  fs::create_directories(bbs_.files() / "FOR_SAM");
  write_file(bbs_.files() / "FOR_SAM" / "LOGO64K.BIN", data);
  ASSERT_NO_FATAL_FAILURE(start_remote());
  ASSERT_NO_FATAL_FAILURE(caller_moves_to_view_infos());
  ASSERT_NO_FATAL_FAILURE(show_page("F1", page1_mark));
  const std::vector<std::string> sysop_before = door_.screen();
  const std::string caller_before = line_.terminal.text();

  ASSERT_NO_FATAL_FAILURE(alt_z("C:\\FILES\\FOR_SAM\\LOGO64K.BIN"));
  ASSERT_NO_FATAL_FAILURE(wait_for_rz());
  EXPECT_TRUE(rz_succeeded()) << line_.rz_log();
  ASSERT_TRUE(fs::exists(bbs_.download() / "logo64k.bin")) << line_.rz_log();
  EXPECT_TRUE(read_file(bbs_.download() / "logo64k.bin") == data);

  // The sysop's screen is the desk's again, with the bar page from before the prompt.
  EXPECT_TRUE(eventually(line_, [&] { return door_.screen() == sysop_before; })) << sysop_text();
  ASSERT_NO_FATAL_FAILURE(desk_took_no_keys_from_the_transfer(caller_before));
  EXPECT_EQ(line_.sessions_started(), 1);
}

TEST_F(AltZ, AWildcardNameSendsEveryMatchInOneSession) {
  const std::string a = random_bytes(20000, 12);
  std::string b;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 256; ++c) b.push_back(static_cast<char>(c));
  write_file(bbs_.files() / "A.DAT", a);
  write_file(bbs_.files() / "B.DAT", b);
  write_file(bbs_.files() / "NOTE.TXT", "not asked for\r\n");
  ASSERT_NO_FATAL_FAILURE(start_remote());

  ASSERT_NO_FATAL_FAILURE(alt_z("C:\\FILES\\*.DAT"));
  ASSERT_NO_FATAL_FAILURE(wait_for_rz());
  EXPECT_TRUE(rz_succeeded()) << line_.rz_log();
  EXPECT_EQ(line_.sessions_started(), 1);
  ASSERT_TRUE(fs::exists(bbs_.download() / "a.dat")) << line_.rz_log();
  ASSERT_TRUE(fs::exists(bbs_.download() / "b.dat")) << line_.rz_log();
  EXPECT_TRUE(read_file(bbs_.download() / "a.dat") == a);
  EXPECT_TRUE(read_file(bbs_.download() / "b.dat") == b);
  EXPECT_FALSE(fs::exists(bbs_.download() / "note.txt"));
}

// Names the prompt gives that send nothing: the caller's line sees no ZMODEM request, and the
// bar page from before the prompt comes back.
TEST_F(AltZ, EscapeOrANameThatMatchesNothingSendsNothing) {
  write_file(bbs_.files() / "DATA.BIN", random_bytes(3000, 13));
  ASSERT_NO_FATAL_FAILURE(start_remote());

  // No page shown since the start: after ESC the prompt's two lines stay on the bar.
  ASSERT_NO_FATAL_FAILURE(alt_z("C:\\FILES\\DATA", "Escape"));
  ASSERT_NO_FATAL_FAILURE(ring_caller());
  EXPECT_TRUE(row_has(door_.screen(), 1, send_prompt_title)) << sysop_text();

  struct Case {
    const char* what;
    const char* name;
    const char* final_key;
  };
  const Case cases[] = {
      {"ESC after a whole name", "C:\\FILES\\DATA.BIN", "Escape"},
      {"a file that does not exist", "C:\\FILES\\NONE.BIN", "Enter"},
      {"a wildcard that matches nothing", "C:\\FILES\\*.ZIP", "Enter"},
      {"a folder that does not exist", "C:\\NOWHERE\\*.*", "Enter"},
      {"a folder's own name", "C:\\FILES", "Enter"},
  };
  ASSERT_NO_FATAL_FAILURE(show_page("F2", page2_mark));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(alt_z(c.name, c.final_key));
    EXPECT_TRUE(eventually(line_, [&] { return door_.screen()[1].starts_with(page2_mark); }))
        << "the previous page returns\n"
        << sysop_text();
    ASSERT_NO_FATAL_FAILURE(ring_caller());
  }
  EXPECT_EQ(line_.sessions_started(), 0);
  EXPECT_EQ(line_.received().find("**\x18"), std::string::npos) << "a ZMODEM header went out";
  EXPECT_TRUE(fs::is_empty(bbs_.download()));
}

// The caller hangs up in the middle of the transfer (the line paced at 9600 bit/s, so the
// file takes a minute): the transfer ends at once, not after a minute's time-out, and the door
// ends as on any other carrier loss, with exit code 99.
TEST_F(AltZ, ACallerWhoHangsUpMidTransferEndsTheDoorWith99) {
  write_file(bbs_.files() / "LOGO64K.BIN", random_bytes(65536, 15));
  ASSERT_NO_FATAL_FAILURE(start_remote(true));
  ASSERT_NO_FATAL_FAILURE(alt_z("C:\\FILES\\LOGO64K.BIN"));
  ASSERT_TRUE(eventually(line_, [&] { return line_.bytes_to_rz() > 4000; }))
      << line_.rz_log() << "\n"
      << sysop_text();
  line_.hang_up();
  EXPECT_TRUE(eventually(
      line_, [&] { return sysop_text().find("KELREQ-EXIT=99") != std::string::npos; }, 20))
      << sysop_text();
}

TEST_F(AltZ, InLocalModeNothingIsSent) {
  write_file(bbs_.files() / "DATA.BIN", random_bytes(3000, 14));
  // Node 0 is the sysop's own call; COM1 still has a line, which the door leaves alone.
  door_.start(bbs_, "-N0", com1());
  ASSERT_TRUE(eventually(line_, [&] {
    return sysop_text().find("Quit to BBS") != std::string::npos;
  })) << sysop_text();
  ASSERT_NO_FATAL_FAILURE(show_page("F1", page1_mark));
  const std::vector<std::string> before = door_.screen();

  ASSERT_NO_FATAL_FAILURE(alt_z("C:\\FILES\\DATA.BIN"));
  // Keys are handled in turn: once F2's page shows, the send command has come back.
  ASSERT_NO_FATAL_FAILURE(show_page("F2", page2_mark));
  ASSERT_NO_FATAL_FAILURE(show_page("F1", page1_mark));
  EXPECT_EQ(door_.screen(), before);
  line_.pump(200);
  EXPECT_EQ(line_.received(), "") << "the local door wrote to the line";
  EXPECT_EQ(line_.sessions_started(), 0);
  EXPECT_TRUE(fs::is_empty(bbs_.download()));
}

}  // namespace
