// @-macro expansion: the values, the stop rule, the cut at 255 and the bound on expansion.
#include "output/macros.h"

#include <gtest/gtest.h>

#include <string>

#include "door/door_state.h"
#include "output/output_path.h"
#include "pc/clock.h"
#include "support/session.h"

namespace {

using session::SampleBbs;
using session::Session;

// Builds a binary record: size zero bytes, with each field's bytes laid over those at its offset.
// The length stays size as long as a field ends inside the record; one running past the end would
// lengthen it and shift every record joined on after it.
std::string record(std::size_t size,
                   std::initializer_list<std::pair<std::size_t, std::string>> fields) {
  std::string r(size, '\0');
  for (const auto& [at, bytes] : fields) r.replace(at, bytes.size(), bytes);
  return r;
}
// A length byte followed by the characters, so "Main" becomes 04 and four letters. One byte holds
// the length, so the text may have at most 255 characters.
std::string pstr(std::string_view s) {
  return std::string(1, static_cast<char>(s.size())) + std::string(s);
}

// Runs a started local session over a sample board whose values mostly differ from each other, so
// a macro that picks up its neighbour's field shows. The tests then change kit::door_file directly
// to vary a value.
class Macros : public ::testing::Test {
 protected:
  // The door file and both data files are written before the session is made and started on them.
  void SetUp() override {
    // Local mode is what makes @BAUD@ give "Local"; the remote test below leaves it off and gets
    // the line speed.
    bbs.door_file.set_local(true);
    bbs.door_file.set_last_conference(3);
    bbs.door_file.set_uploads(11);
    bbs.door_file.set_downloads(22);
    bbs.door_file.set_ratio(5);
    bbs.door_file.set_ratio_type(1);
    bbs.door_file.set_top_upload_cps(3400);
    bbs.door_file.set_top_download_cps(3600);
    // Close to the signed 32-bit limit of 2147483647. With the negative count on the next line it
    // shows that the counters are printed as signed 32-bit numbers.
    bbs.door_file.set_download_bytes_today(2000000000);
    bbs.door_file.set_upload_bytes(-5);
    bbs.door_file.set_download_bytes(1048576);
    bbs.door_file.set_conference(2);
    bbs.write();
    // BBS.DAT: 123456 calls in all (bytes 0-3), 17 today (bytes 17-18).
    bbs.write_file("BBS.DAT", record(131, {{0, std::string("\x40\xE2\x01\x00", 4)},
                                           {17, std::string("\x11\x00", 2)}}));
    // CONFER.CFG: conference 2 is the second record.
    std::string confs = record(718, {{0, pstr("Main")}}) + record(718, {{0, pstr("Glyphs")}}) +
                        record(718, {{0, pstr("Third")}});
    // Records are 718 bytes each, so conference 2 starts at byte 718, and a lookup counting from
    // zero would give "Third" instead of "Glyphs".
    bbs.write_file("CONFER.CFG", confs);
    s = std::make_unique<Session>(bbs);
    s->start();
  }
  void TearDown() override { s.reset(); }
  // The translation works in place on a PString, which holds 255 characters at most. The inputs
  // here are shorter than that before expansion, so a cut seen in a result comes from the
  // expansion itself.
  static std::string expand(std::string text) {
    PString t(text);
    output::translate_macros(t);
    return t.str();
  }
  SampleBbs bbs;
  std::unique_ptr<Session> s;
};

TEST_F(Macros, EveryMacroHasItsValue) {
  pc::clock::set_simulated(2026, 12, 23, 9, 5, 7);
  struct Row {
    std::string name, value;
  } rows[] = {
      {"USERNAME", "Sam Spade"},
      {"LOCATION", "San Francisco, CA"},
      {"BOARDNAME", "The Glyph Board"},
      {"SYSOP", "Kel Glyph"},
      {"BBSLOCATION", "Bergen, Norway"},
      {"KITVERSION", "2.66"},
      {"SECLEVELS", "100"},
      {"PHONENR", "415-555-0100"},
      {"LASTTIME", "09:15"},
      {"LASTDATE", "12/22/26"},
      {"LASTCONF", "3"},
      {"MPOSTED", "7"},
      {"MRECIVED", "3"},
      {"UPS", "11"},
      {"DOWNS", "22"},
      {"RATIO", "5"},
      {"RATIOTYPE", "files only"},
      {"COMPUTERTYPE", "Amiga 500"},
      {"TIMEDAY", "90"},
      {"TOPUPCPS", "3400"},
      {"TOPDOWNCPS", "3600"},
      {"DOWNBDAY", "2000000000"},
      {"UPK", "-5"},
      {"DOWNK", "1048576"},
      {"CONFNAME", "Glyphs"},
      {"CALLS", "42"},
      {"TIMELEFT", "60"},
      {"DATE", "Wed 2026-12-23"},
      {"TIME", "9:05:07"},
      {"NODENR", "1"},
      {"TOTALSCALLS", "123456"},
      {"TODAYCALLS", "17"},
      {"BAUD", "Local"},
      {"MOREOFF", ""},
      {"MOREON", ""},
  };
  // The brackets make an empty value visible: @MOREOFF@ must leave exactly "<>".
  for (const auto& r : rows) {
    EXPECT_EQ(expand("<@" + r.name + "@>"), "<" + r.value + ">") << r.name;
  }
  // Names match in any case.
  EXPECT_EQ(expand("Hello @username@!"), "Hello Sam Spade!");
  EXPECT_EQ(expand("@BbsLocation@ today"), "Bergen, Norway today");
}

// Ratio types 0 to 3 have a text and higher ones give "unknown", while a computer type beyond the
// table gives an empty text. 65535 is the largest value the 16-bit fields hold.
TEST_F(Macros, ValuesOutsideTheHostsTables) {
  struct Row {
    int ratio_type, computer_type;
    std::string ratio_text, computer_text;
  } rows[] = {
      {0, 0, "files+bytes", "IBM PC"}, {2, 1, "bytes only", "Amiga 500"}, {3, 34, "disabled", ""},
      {4, 35, "unknown", ""},          {65535, 65535, "unknown", ""},
  };
  for (const auto& r : rows) {
    kit::door_file.set_ratio_type(static_cast<std::uint16_t>(r.ratio_type));
    kit::door_file.set_computer_type(static_cast<std::uint16_t>(r.computer_type));
    EXPECT_EQ(expand("@RATIOTYPE@"), r.ratio_text) << r.ratio_type;
    EXPECT_EQ(expand("[@COMPUTERTYPE@]"), "[" + r.computer_text + "]") << r.computer_type;
  }
}

// The file is removed after the session has started, so the zeros also show that the counters are
// read at expansion and not kept from the start.
TEST_F(Macros, CallCountersWithoutBbsDat) {
  bbs.remove_file("BBS.DAT");
  EXPECT_EQ(expand("@TOTALSCALLS@/@TODAYCALLS@"), "0/0");
}

// At signs are taken in pairs from the left. In the first row the word between the first pair is "
// 5, ", which is no macro, so the rest stays as typed, @USERNAME@ included. Macros already
// expanded before the stop keep their values, as the third row shows.
TEST_F(Macros, AWordThatIsNoMacroStopsTheExpansion) {
  struct Row {
    std::string in, out;
  } rows[] = {
      {"Price @ 5, @USERNAME@", "Price @ 5, @USERNAME@"},
      {"@X0F@USERNAME@", "@X0F@USERNAME@"},
      {"@USERNAME@ mail me@home @SYSOP@", "Sam Spade mail me@home @SYSOP@"},
      {"@USERNAME", "@USERNAME"},  // no closing at sign
      {"@USERNAME@@SYSOP@", "Sam SpadeKel Glyph"},
      {"@ABCDEFGHIJKLMNOPQRSTUVWXYZ@ @USERNAME@", "@ABCDEFGHIJKLMNOPQRSTUVWXYZ@ @USERNAME@"},
      {"a@", "a@"},
  };
  for (const auto& r : rows) EXPECT_EQ(expand(r.in), r.out) << r.in;
}

TEST_F(Macros, AValueIsExpandedOnceAndNeverAgain) {
  // A caller called "@USERNAME@" would otherwise expand without end; a value naming another
  // macro is shown as it stands too.
  kit::door_file.set_user_name("@USERNAME@");
  EXPECT_EQ(expand("Hello @USERNAME@, @USERNAME@!"), "Hello @USERNAME@, @USERNAME@!");
  // The search goes on behind the inserted value. If it went back into it, "me@SYSOP@" would turn
  // into "meKel Glyph".
  kit::door_file.set_user_name("me@SYSOP@");
  kit::door_file.set_location("@BOARDNAME@");
  EXPECT_EQ(expand("@USERNAME@ from @LOCATION@ at @BOARDNAME@"),
            "me@SYSOP@ from @BOARDNAME@ at The Glyph Board");
}

TEST_F(Macros, ExpansionIsCutAt255Characters) {
  kit::door_file.set_user_name(std::string(30, 'N'));
  // 240 dots and a 30-character name would make 270, so only 15 of the N's fit.
  std::string out = expand(std::string(240, '.') + "@USERNAME@");
  EXPECT_EQ(out, std::string(240, '.') + std::string(15, 'N'));
  // The rest of the text after a macro near the end is lost with the cut, nothing else.
  out = expand(std::string(230, '.') + "@USERNAME@xyz");
  // 230 and 30 make 260, so 25 N's remain and "xyz" is pushed out entirely.
  EXPECT_EQ(out.size(), 255u);
  EXPECT_EQ(out.substr(230), std::string(25, 'N'));
}

TEST(MacrosRemote, BaudAndClsOnBothScreens) {
  SampleBbs bbs;
  Session s(bbs);
  s.start();
  output::write_text("old text on the screen");
  // The old text must have arrived before the mark is taken, or its bytes would be counted among
  // those sent by the second write.
  s.pump();
  std::size_t mark = s.caller().received().size();
  output::write_text("@BAUD@ @CLS@Welcome");
  s.pump();
  // The screens are cleared while the macro is expanded, before any of the text is sent.
  EXPECT_EQ(s.caller().received().substr(mark), "\x1b[2J38400 Welcome");
  EXPECT_FALSE(s.caller().contains("old text"));
  EXPECT_FALSE(s.sysop().contains("old text"));
  EXPECT_TRUE(s.sysop().contains("38400 Welcome"));
}

}  // namespace
