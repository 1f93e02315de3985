// The whole desk driven by a caller over the line, with the caller's screen (libvterm) and the
// sysop's console compared at every stop: the menu, orders, the listing, the info screen,
// View Requests below the level, and the way out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "desk/desk_config.h"
#include "desk/desk_screen.h"
#include "desk/desk_state.h"
#include "desk/listing.h"
#include "desk/request_desk.h"
#include "desk/request_file.h"
#include "desk_fixture.h"
#include "door/door_state.h"
#include "output/colour_codes.h"
#include "support/session.h"
#include "support/wait.h"

namespace {

using session::SampleBbs;
using session::Screen;
using session::Session;
using session::SessionOptions;
using namespace desk_test;

// Caller row r stands on sysop row r + 2, under the status bar.
void expect_screens_match(Session& s, const std::string& stop) {
  s.pump();
  Screen caller = s.caller_screen();
  Screen sysop = s.sysop();
  for (int row = 1; row <= 23; ++row) {
    EXPECT_EQ(caller.row_text(row), sysop.row_text(row + 2)) << stop << ", caller row " << row;
    for (int column = 1; column <= 79; ++column) {
      if (caller.char_at(column, row) == ' ' && sysop.char_at(column, row + 2) == ' ') continue;
      EXPECT_EQ(caller.attr_at(column, row), sysop.attr_at(column, row + 2))
          << stop << ", column " << column << " row " << row;
      if (caller.attr_at(column, row) != sysop.attr_at(column, row + 2)) return;
    }
  }
}

// The item the caller's screen shows highlighted (0 when none is).
int highlighted_item(const Screen& screen) {
  int found = 0;
  for (desk::MenuItem item = desk::order_item; item <= desk::quit_item; ++item) {
    std::uint8_t attr =
        screen.attr_at(desk::menu_item_column(item) + 1, desk::desk_config.menu_row);
    std::uint8_t want = static_cast<std::uint8_t>(desk::desk_config.highlight_bg << 4 |
                                                  desk::desk_config.highlight_fg);
    if (attr == want) found = found ? -1 : item;
  }
  return found;
}

TEST_F(DeskSession, MenuArrowsStopAtBothEndsAndOtherKeysOnlyRedraw) {
  auto& sc = s().script();
  sc.after_ms(settle_ms).then([](Session& s) {
    expect_screens_match(s, "desk drawn");
    EXPECT_EQ(highlighted_item(s.caller_screen()), desk::order_item);
    EXPECT_TRUE(s.caller_screen().contains("Sam Spade"));
    EXPECT_TRUE(s.caller_screen().contains("San Francisco, CA"));
  });
  sc.caller_types(left).after_ms(settle_ms).then([](Session& s) {
    EXPECT_EQ(highlighted_item(s.caller_screen()), desk::order_item) << "no wrap to the right end";
    EXPECT_EQ(desk::menu_selection, desk::order_item);
  });
  // Any key rewrites the highlighted item: its colour first, then its position and text.
  const std::string highlighted_order =
      (output::colour_to_ansi(desk::desk_config.highlight_fg) +
       output::background_to_ansi(desk::desk_config.highlight_bg, true) + "m")
          .str() +
      "\x1b[" + std::to_string(desk::desk_config.menu_row) + ";" +
      std::to_string(desk::menu_item_column(desk::order_item)) + "H" +
      desk::padded_item(desk::order_item).str();
  sc.caller_types("x").when_caller_gets(highlighted_order).after_ms(settle_ms).then([](Session& s) {
    EXPECT_EQ(desk::menu_selection, desk::order_item);
    expect_screens_match(s, "after x");
  });
  sc.caller_types(right + right + right).after_ms(settle_ms).then([](Session& s) {
    EXPECT_EQ(highlighted_item(s.caller_screen()), desk::quit_item);
    expect_screens_match(s, "on quit");
  });
  sc.caller_types(right).after_ms(settle_ms).then([](Session& s) {
    EXPECT_EQ(highlighted_item(s.caller_screen()), desk::quit_item) << "no wrap to the left end";
  });
  sc.caller_types(left).after_ms(settle_ms).then(
      [](Session& s) { EXPECT_EQ(highlighted_item(s.caller_screen()), desk::view_item); });
  sc.caller_types(escape);
  run_menu();
  EXPECT_EQ(desk::menu_choice, desk::quit_item);
  EXPECT_TRUE(sc.done());
}

TEST_F(DeskSession, OrdersAreSavedAndTheSecondRedrawsTheBox) {
  auto& sc = s().script();
  const desk::DeskConfig& c = desk::desk_config;
  sc.after_ms(settle_ms).caller_types(enter + "New font" + enter);
  sc.after_ms(settle_ms).caller_types("first" + enter + "second" + enter + "third" + enter);
  sc.after_ms(settle_ms).then([&](Session& s) {
    expect_screens_match(s, "three lines typed");
    EXPECT_TRUE(s.caller_screen().row_text(c.text_y).find("first") != std::string::npos);
  });
  // Enter on the empty fourth line: the Save/Abort bar.
  sc.caller_types(enter).after_ms(settle_ms).then([&](Session& s) {
    Screen caller = s.caller_screen();
    EXPECT_TRUE(caller.row_text(c.menu_row).find("Save Request") != std::string::npos);
    EXPECT_TRUE(caller.row_text(c.menu_row).find("Abort Entry") != std::string::npos);
    expect_screens_match(s, "save bar");
  });
  sc.caller_types(enter).after_ms(settle_ms).then([&](Session& s) {
    EXPECT_EQ(highlighted_item(s.caller_screen()), desk::quit_item) << "after a form, Quit";
    expect_screens_match(s, "back at the menu");
  });
  // The second order: the box is empty again before the text is typed.
  sc.caller_types(left + left + left + enter + "Second" + enter)
      .after_ms(settle_ms)
      .then([&](Session& s) {
        Screen caller = s.caller_screen();
        EXPECT_EQ(caller.row_text(c.text_y).find("first"), std::string::npos);
        EXPECT_EQ(caller.char_at(c.text_x, c.text_y), static_cast<std::uint8_t>(c.fill_char[0]));
        expect_screens_match(s, "second order, box redrawn");
      });
  sc.caller_types("dropped" + enter + enter).after_ms(settle_ms);
  sc.caller_types(right + enter).after_ms(settle_ms).then([&](Session& s) {
    EXPECT_EQ(highlighted_item(s.caller_screen()), desk::quit_item);
  });
  sc.caller_types(escape);
  run_menu();
  ASSERT_TRUE(sc.done());

  const std::string header = "[ Sam Spade ] \xC4 [ New font ]";
  EXPECT_EQ(request_file(), header + std::string(79 - header.size(), '-') +
                                "\r\n first\r\n second\r\n third\r\n \r\n")
      << "the aborted order wrote nothing";
}

// The host's door file gives a name with the bytes that end a line and the file (and a NUL).
class DeskSessionWithOddName : public DeskSession {
 protected:
  void prepare_bbs() override {
    bbs_.door_file.set_user_name(
        std::string("Sam\x1A"
                    "Doe\r\nX\0Y\n",
                    13));
    bbs_.write();
  }
};

TEST_F(DeskSessionWithOddName, BytesThatEndLinesOrTheFileBecomeSpacesInTheHeader) {
  auto& sc = s().script();
  sc.after_ms(settle_ms).caller_types(enter + "New font" + enter);
  sc.after_ms(settle_ms).caller_types("first" + enter + enter);
  sc.after_ms(settle_ms).caller_types(enter);  // Save
  sc.after_ms(settle_ms).caller_types(left + left + left + enter + "Second" + enter);
  sc.after_ms(settle_ms).caller_types("more" + enter + enter);
  sc.after_ms(settle_ms).caller_types(enter);  // Save
  sc.after_ms(settle_ms).caller_types(escape);
  run_menu();
  ASSERT_TRUE(sc.done());

  const auto header = [](const std::string& subject) {
    std::string h = "[ Sam Doe  X Y  ] \xC4 [ " + subject + " ]";
    return h + std::string(79 - h.size(), '-') + "\r\n";
  };
  EXPECT_EQ(request_file(),
            header("New font") + " first\r\n \r\n" + header("Second") + " more\r\n \r\n")
      << "both requests are there, each header on one line";
}

TEST_F(DeskSession, EscapeOnTheSaveBarSavesAndLeavesTheDesk) {
  auto& sc = s().script();
  sc.after_ms(settle_ms).caller_types(enter + "Subj" + enter + "only" + enter + enter);
  sc.after_ms(settle_ms).caller_types(escape);
  run_menu();
  EXPECT_EQ(desk::last_key, 27);
  EXPECT_NE(request_file().find(" only\r\n"), std::string::npos);
}

TEST_F(DeskSession, EmptyFirstLineLeavesTheFormWithoutTheBar) {
  auto& sc = s().script();
  sc.after_ms(settle_ms).caller_types(enter + "Subj" + enter + enter);
  sc.after_ms(settle_ms).then([](Session& s) {
    EXPECT_EQ(s.caller_screen().row_text(desk::desk_config.menu_row).find("Save Request"),
              std::string::npos);
    EXPECT_EQ(highlighted_item(s.caller_screen()), desk::quit_item);
  });
  sc.caller_types(enter);
  run_menu();
  EXPECT_TRUE(sc.done());
  EXPECT_FALSE(std::filesystem::exists(bbs_.dir() + "DESK/kel_req.req"));
}

struct ListingCase {
  int lines;
  int pages;  // pages with lines before Enter only redraws the prompt bar
};

class DeskListing : public DeskSession, public ::testing::WithParamInterface<ListingCase> {};

TEST_P(DeskListing, PagesTwentyLinesAtATime) {
  const ListingCase c = GetParam();
  std::string file;
  for (int i = 1; i <= c.lines; ++i) file += " line " + std::to_string(i) + "\r\n";
  bbs_.write_file("DESK/kel_req.req", file);

  auto& sc = s().script();
  sc.after_ms(settle_ms).caller_types(right + right + enter);
  for (int page = 1; page <= c.pages + 1; ++page) {
    sc.after_ms(settle_ms).then([page, c](Session& s) {
      const int shown = std::min(page, c.pages);  // past the last page the rows stay
      const int first = (shown - 1) * 20 + 1;
      Screen caller = s.caller_screen();
      EXPECT_EQ(caller.row_text(1).find("Listing Requests") != std::string::npos, true);
      EXPECT_EQ(caller.row_text(2), " line " + std::to_string(first)) << "page " << page;
      const int last = std::min(first + 19, std::min(c.lines, 100));
      EXPECT_EQ(caller.row_text(2 + last - first), " line " + std::to_string(last));
      if (last - first < 19) {
        EXPECT_EQ(caller.row_text(3 + last - first), "");
      }
      EXPECT_TRUE(caller.row_text(22).find("[ENTER] to continue") != std::string::npos);
      expect_screens_match(s, "listing page " + std::to_string(page));
    });
    sc.caller_types(enter);
  }
  sc.after_ms(settle_ms).caller_types(escape);
  sc.after_ms(settle_ms).then([](Session& s) {
    EXPECT_EQ(highlighted_item(s.caller_screen()), desk::quit_item);
    EXPECT_TRUE(s.caller_screen().contains("Sam Spade")) << "the desk is drawn again";
    expect_screens_match(s, "after the listing");
  });
  sc.caller_types(escape);
  run_menu();
  EXPECT_TRUE(sc.done());
}

INSTANTIATE_TEST_SUITE_P(Files, DeskListing,
                         ::testing::Values(ListingCase{1, 1}, ListingCase{15, 1},
                                           ListingCase{20, 1}, ListingCase{21, 2},
                                           ListingCase{250, 5}),
                         [](const auto& info) {
                           return std::to_string(info.param.lines) + "_lines";
                         });

// The peak resident memory of this process from the moment start() is called: the kernel's
// high-water mark is reset to the present size (Linux, /proc/self/clear_refs).
class MemoryPeak {
 public:
  bool start() {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
    reset.close();
    baseline_kib_ = status_kib("VmRSS:");
    return reset.good() && baseline_kib_ > 0 && status_kib("VmHWM:") <= baseline_kib_ + 1024;
  }
  long growth_kib() const { return status_kib("VmHWM:") - baseline_kib_; }

 private:
  static long status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
    return -1;
  }
  long baseline_kib_ = 0;
};

TEST_F(DeskSession, AHugeLineIsShownCutWithoutBeingHeldWhole) {
  // Line 1 is 64 MiB long; the listing shows its first 80 characters and goes on with line 2.
  const std::string start = " huge:" + std::string(70, '=') + "|cut";
  {
    std::ofstream out(bbs_.dir() + "DESK/kel_req.req", std::ios::binary);
    out << start;
    const std::string chunk(1 << 20, 'x');
    for (int i = 0; i < 64; ++i) out << chunk;
    out << "\r\n line 2\r\n";
  }
  MemoryPeak peak;
  if (!peak.start()) GTEST_SKIP() << "the peak memory of the process cannot be reset here";

  auto& sc = s().script();
  sc.after_ms(settle_ms).caller_types(right + right + enter);
  sc.after_ms(settle_ms).then([&](Session& s) {
    Screen caller = s.caller_screen();
    EXPECT_EQ(caller.row_text(2), start.substr(0, 80));
    EXPECT_EQ(caller.row_text(3), " line 2");
    EXPECT_EQ(caller.row_text(4), "");
  });
  sc.caller_types(escape).after_ms(settle_ms).caller_types(escape);
  run_menu();
  EXPECT_TRUE(sc.done());
  EXPECT_LT(peak.growth_kib(), 8 * 1024) << "KiB more at the peak while the listing ran";
}

TEST_F(DeskSession, InfoScreenIsLeftOnlyWithEnter) {
  auto& sc = s().script();
  sc.after_ms(settle_ms).caller_types(right + enter);
  sc.after_ms(settle_ms).then([](Session& s) {
    EXPECT_TRUE(s.caller_screen().contains("About the KeL_GLYPH request desk"));
    expect_screens_match(s, "info screen");
  });
  sc.caller_types(escape + "x").after_ms(settle_ms).then([](Session& s) {
    EXPECT_TRUE(s.caller_screen().contains("About the KeL_GLYPH request desk"))
        << "ESC and other keys do not leave the info screen";
  });
  sc.caller_types(enter).after_ms(settle_ms).then([](Session& s) {
    EXPECT_FALSE(s.caller_screen().contains("About the KeL_GLYPH request desk"));
    EXPECT_EQ(highlighted_item(s.caller_screen()), desk::quit_item);
    expect_screens_match(s, "desk after info");
  });
  sc.caller_types(enter);
  run_menu();
  EXPECT_TRUE(sc.done());
  EXPECT_EQ(desk::menu_choice, desk::quit_item);
}

// The sub-screens read their keys into last_key, the variable the menu's exit test looks at.
TEST_F(DeskSession, SubScreensLeaveTheirLastKeyInLastKey) {
  bbs_.write_file("DESK/kel_req.req", " a request\r\n");
  auto& sc = s().script();
  sc.after_ms(settle_ms).caller_types("x" + enter);
  desk::show_info_screen();
  EXPECT_EQ(desk::last_key, 13);
  sc.after_ms(settle_ms).caller_types(enter + escape);
  desk::list_requests();
  EXPECT_EQ(desk::last_key, 27);
  EXPECT_TRUE(sc.done());
}

TEST_F(DeskSession, ViewRequestsIsRefusedBelowTheLevel) {
  kit::door_file.set_security_level(
      static_cast<std::uint16_t>(desk::desk_config.view_requests_level - 1));
  bbs_.write_file("DESK/kel_req.req", " a request\r\n");
  auto& sc = s().script();
  std::string before;
  sc.after_ms(settle_ms).caller_types(right + right).after_ms(settle_ms).then([&](Session& s) {
    before = s.caller_screen().text();
  });
  sc.caller_types(enter).after_ms(settle_ms).then([&](Session& s) {
    EXPECT_EQ(s.caller_screen().text(), before) << "nothing visible happens";
    EXPECT_EQ(highlighted_item(s.caller_screen()), desk::view_item);
  });
  sc.caller_types(escape);
  run_menu();
  EXPECT_TRUE(sc.done());
}

// Ends this (child) process with SIGALRM once the screen budget is spent: a program held where
// it must not wait shows up as a failure instead of a test that never ends.
void arm_watchdog() {
  ::alarm(static_cast<unsigned>(
      std::chrono::duration_cast<std::chrono::seconds>(timed::screen_budget).count()));
}

// Where the desk expects one of its files stands a FIFO with nobody at its other end. It counts
// as missing: the desk draws its screen and takes keys, and a SIGTERM from the host ends it
// through the exit procedure, which writes the door file back; so does a hang-up. The caller's
// language is 3, so the texts come from LANGUAGE.003, else LANGUAGE.001 (which says "Place an
// order"), else the built-in ones.
TEST(DeskOddFiles, AFifoCountsAsMissingAndTheDeskStillAnswers) {
  struct Case {
    const char* fifo;  // under the BBS home
    const char* menu;  // the first menu item the caller then sees
    std::string keys;  // typed once the menu is there
    bool hang_up;      // the caller hangs up instead of the host's SIGTERM
  };
  const Case cases[] = {
      {"DESK/kel_req.ans", "Place an order", "", false},
      {"DESK/LANGUAGE.003", "Place an order", "", false},
      {"DESK/LANGUAGE.001", "Order ascee", "", true},
      {"DESK/kel_reqi.ans", "Place an order", right + enter, false},  // the info screen, back
  };
  for (const auto& c : cases) {
    SampleBbs bbs;
    install_sample_desk(bbs);
    bbs.door_file.set_language(3);
    bbs.write();
    bbs.write_file("DESK/LANGUAGE.001", "Place an order\r\n");
    bbs.remove_file(c.fifo);
    ASSERT_EQ(::mkfifo((bbs.dir() + c.fifo).c_str(), 0600), 0) << c.fifo;

    auto end = session::run_to_exit(bbs, {}, [&](Session& s) {
      arm_watchdog();  // a desk held in open() ends here instead of holding up the test
      auto& sc = s.script();
      sc.when_caller_sees(c.menu).caller_types(c.keys).after_ms(settle_ms).caller_types(
          c.keys.empty() ? "" : enter);
      sc.after_ms(settle_ms).then([&](Session& s) {
        // Blanked here; the exit procedure writes the caller's record back.
        s.bbs().write_file("TDLDOOR.DA1", std::string(kit::DoorFileRecord::size, '\0'));
        if (c.hang_up)
          s.drop_carrier();
        else
          ::kill(::getpid(), SIGTERM);
      });
      desk::run_request_desk();
    });
    EXPECT_EQ(end.signal, 0) << c.fifo << ": the watchdog ended a desk that was held";
    EXPECT_EQ(end.exit_code, c.hang_up ? 99 : 255) << c.fifo;
    EXPECT_TRUE(end.ended) << c.fifo;
    if (!end.ended) continue;  // no screens to look at
    EXPECT_TRUE(end.caller.contains(c.menu)) << c.fifo << "\n" << end.caller.text();
    kit::DoorFileRecord written;
    const std::string bytes = bbs.read_file("TDLDOOR.DA1");
    EXPECT_EQ(bytes.size(), kit::DoorFileRecord::size) << c.fifo;
    std::copy_n(bytes.begin(), std::min(bytes.size(), kit::DoorFileRecord::size), written.bytes);
    EXPECT_EQ(written.user_name(), bbs.door_file.user_name()) << c.fifo;
  }
}

// A FIFO for kel_req.cfg ends the desk as a missing one does: the run-time error screen with
// "File not found", at once.
TEST(DeskOddFiles, AFifoForTheConfigurationEndsTheDeskAsAMissingOne) {
  for (bool fifo : {false, true}) {
    SampleBbs bbs;
    install_sample_desk(bbs);
    bbs.remove_file("kel_req.cfg");
    if (fifo) {
      ASSERT_EQ(::mkfifo((bbs.dir() + "kel_req.cfg").c_str(), 0600), 0);
    }
    auto end = session::run_to_exit(bbs, {}, [](Session&) {
      arm_watchdog();
      desk::run_request_desk();
    });
    EXPECT_EQ(end.signal, 0) << "FIFO " << fifo;
    EXPECT_EQ(end.exit_code, 0) << "FIFO " << fifo;
    EXPECT_TRUE(end.ended) << "FIFO " << fifo;
    if (!end.ended) continue;  // no screens to look at
    EXPECT_TRUE(end.caller.contains("DOS ERROR: File not found")) << "FIFO " << fifo << "\n"
                                                                  << end.caller.text();
    EXPECT_EQ(bbs.read_file("TDLDOOR.DA1").size(), kit::DoorFileRecord::size);
  }
}

TEST(DeskExit, QuitWritesTheCreditLineAndEndsWithZero) {
  SampleBbs bbs;
  install_sample_desk(bbs);
  auto end = session::run_to_exit(bbs, {}, [](Session& s) {
    s.script().after_ms(settle_ms).caller_types(right + right + right + enter);
    desk::run_request_desk();
  });
  EXPECT_TRUE(end.ended);
  EXPECT_EQ(end.exit_code, 0);
  // The credit line at column 14 of the caller's last row (page_length 23).
  EXPECT_EQ(end.caller.row_text(23).substr(13), desk::desk_credit_line);
  EXPECT_EQ(bbs.read_file("TDLDOOR.DA1").size(), kit::DoorFileRecord::size);
}

TEST(DeskExit, WithoutADoorFileTheBannerIsLocalOnly) {
  SampleBbs bbs;
  bbs.remove_file("TDLDOOR.DA1");
  auto end = session::run_to_exit(bbs, {}, [](Session&) { desk::run_request_desk(); });
  EXPECT_EQ(end.exit_code, 0);
  EXPECT_TRUE(end.sysop.contains("KeL_GLYPH oRDeRDeSK"));
  EXPECT_TRUE(end.sysop.contains("---> nO dROPFILE <---"));
  EXPECT_EQ(end.caller_received, "") << "nothing reaches the line";
}

// The Backspace key of today's terminals sends DEL (127): in the order form it erases as 8
// does, and neither ever reaches the request file.
TEST_F(DeskSession, BackspaceAndDelBothEraseInTheOrderForm) {
  struct Key {
    const char* name;
    std::string code;
  } keys[] = {{"BS", "\b"}, {"DEL", "\x7f"}};
  auto& sc = s().script();
  bool first = true;
  for (const Key& k : keys) {
    const std::string to_order = first ? "" : left + left + left;
    first = false;
    sc.after_ms(settle_ms).caller_types(to_order + enter + "Ab" + k.code + "c" + enter);
    // The second erase finds the field empty and does nothing.
    sc.after_ms(settle_ms).caller_types("x" + k.code + k.code + "yz" + enter);
    sc.after_ms(settle_ms).then([&k](Session& s) {
      const desk::DeskConfig& c = desk::desk_config;
      Screen caller = s.caller_screen();
      EXPECT_EQ(caller.char_at(c.text_x + 2, c.text_y), static_cast<std::uint8_t>(c.fill_char[0]))
          << k.name;
      expect_screens_match(s, std::string("after ") + k.name);
    });
    sc.caller_types(enter).after_ms(settle_ms).caller_types(enter).after_ms(settle_ms);
  }
  sc.caller_types(escape);
  run_menu();
  ASSERT_TRUE(sc.done());
  const std::string header = "[ Sam Spade ] \xC4 [ Ac ]";
  const std::string request = header + std::string(79 - header.size(), '-') + "\r\n yz\r\n \r\n";
  EXPECT_EQ(request_file(), request + request);
}

// Callers on terminals of every kind see the desk cell for cell as a CP437 caller does, and
// what they type arrives in CP437: a UTF-8 terminal on a UTF-8 line, a UTF-8 or CP437 terminal
// on a line that asks, and a CP437 terminal that does not answer the question.
struct CallerCase {
  const char* name;
  pc::Charset line;
  session::CallerTerminal::Charset terminal;
  bool answers;
  std::string e_acute;  // as the terminal sends it
};

void PrintTo(const CallerCase& c, std::ostream* os) {
  *os << c.name;
}

class DeskCallers : public ::testing::TestWithParam<CallerCase> {};

TEST_P(DeskCallers, SeeTheDeskAsACp437CallerDoesAndTypeInCp437) {
  const CallerCase& c = GetParam();
  SampleBbs bbs;
  install_sample_desk(bbs);
  SessionOptions options;
  options.line_charset = c.line;
  options.caller_charset = c.terminal;
  options.caller_answers = c.answers;
  Session s(bbs, options);
  s.start();
  desk::init_desk_state();
  desk::load_desk_config();

  std::int64_t desk_seen_ms = -1;
  auto& sc = s.script();
  sc.when_caller_sees("Sam Spade").then([&](Session& s) { desk_seen_ms = s.elapsed_ms(); });
  sc.after_ms(settle_ms).then([](Session& s) {
    expect_screens_match(s, "desk drawn");
    EXPECT_EQ(highlighted_item(s.caller_screen()), desk::order_item);
  });
  sc.caller_types(enter + "Caf" + c.e_acute + enter).after_ms(settle_ms);
  sc.caller_types("d" + c.e_acute + "j" + enter + enter).after_ms(settle_ms).then([](Session& s) {
    expect_screens_match(s, "order typed");
  });
  sc.caller_types(enter).after_ms(settle_ms).caller_types(escape);
  desk::run_main_menu();
  s.pump();
  ASSERT_TRUE(sc.done());
  EXPECT_GE(desk_seen_ms, 0);
  EXPECT_LT(desk_seen_ms, 1000) << "a terminal that does not answer gets CP437 within a second";
  const std::string header = "[ Sam Spade ] \xC4 [ Caf\x82 ]";
  EXPECT_EQ(bbs.read_file("DESK/kel_req.req"),
            header + std::string(79 - header.size(), '-') + "\r\n d\x82j\r\n \r\n");
}

using Terminal = session::CallerTerminal::Charset;
INSTANTIATE_TEST_SUITE_P(
    Terminals, DeskCallers,
    ::testing::Values(
        CallerCase{"cp437_line_cp437_terminal", pc::Charset::cp437, Terminal::cp437, false, "\x82"},
        CallerCase{"utf8_line_utf8_terminal", pc::Charset::utf8, Terminal::utf8, false, "\xC3\xA9"},
        CallerCase{"auto_line_utf8_terminal", pc::Charset::automatic, Terminal::utf8, true,
                   "\xC3\xA9"},
        CallerCase{"auto_line_cp437_terminal", pc::Charset::automatic, Terminal::cp437, true,
                   "\x82"},
        CallerCase{"auto_line_silent_cp437_terminal", pc::Charset::automatic, Terminal::cp437,
                   false, "\x82"}),
    [](const auto& info) { return std::string(info.param.name); });

// A caller whose window is smaller than 80x25 is told in one line before the desk starts.
TEST(DeskCallerWindow, ASmallWindowGetsOneLineSayingWhatTheDeskNeeds) {
  struct Case {
    std::uint16_t columns, rows;
    bool told;
  } cases[] = {{70, 20, true}, {132, 24, true}, {80, 25, false}, {0, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
    SampleBbs bbs;
    install_sample_desk(bbs);
    Session s(bbs);
    s.line().window_columns = c.columns;
    s.line().window_rows = c.rows;
    s.start();
    desk::init_desk_state();
    desk::load_desk_config();
    const std::string notice = "The desk needs 80x25, your screen is " + std::to_string(c.columns) +
                               "x" + std::to_string(c.rows) + ". Press a key.";
    if (c.told) s.script().when_caller_sees(notice).caller_types("x");
    desk::warn_if_caller_window_small();
    s.pump();
    EXPECT_TRUE(s.script().done());
    EXPECT_EQ(s.caller().contains(notice), c.told);
  }
}

}  // namespace
