// Find-first/find-next: DOS wildcard rules and the attribute selection.
#include <gtest/gtest.h>

#include <set>

#include "dos_test_dir.h"

namespace {

using dos_test::ScratchDir;
namespace dos = pc::dos;

// The part before the last dot and the extension after it are matched separately, so *.gz takes
// dump.tar.gz, "*." takes names without an extension and "*.*" takes README too. A '?' may stand
// for nothing at the end of its part: DA? takes DA. In A?C against AC the '?' uses up the C, and
// nothing is left for the pattern's own C.
TEST(DosWildcard, EightThreeRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.*", "KEL_REQ.ANS", true},
      {"*.*", "README", true},
      {"*", "README", true},
      {"*", "KEL_REQ.ANS", false},
      {"*.", "README", true},
      {"*.", "A.TXT", false},
      {"*.ANS", "lockout.ans", true},
      {"*.ANS", "LOCKOUT.ASC", false},
      {"LOCK*.*", "LOCKOUT.ANS", true},
      {"L*T.ANS", "LX.ANS", true},  // after '*' ignored
      {"TDLDOOR.DA?", "TDLDOOR.DA1", true},
      {"TDLDOOR.DA?", "TDLDOOR.DA", true},
      {"TDLDOOR.DA?", "TDLDOOR.DA12", false},
      {"?.TXT", "AB.TXT", false},
      {"A??.TXT", "A.TXT", true},
      {"A?C", "AC", false},
      {"kel_req.cfg", "KEL_REQ.CFG", true},
      {"kel_req", "kel_req.cfg", false},
      {"*.gz", "dump.tar.gz", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dos::wildcard_match(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
}

class DosFind : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.write("display/CHATSTART.ANS", "12345");
    dir.write("display/chatend.asc", "");
    dir.write("display/LOCKOUT", "");
    dir.write("display/.hidden.ans", "");
    dir.mkdir("display/SUB.ANS");
  }
  // Runs one whole search and gathers the names in a set, so the order in which the folder lists
  // them does not matter. A find_first that fails ends the loop at once and gives an empty set,
  // just as when nothing matches.
  std::set<std::string> found(const char* pattern, std::uint8_t attrs) {
    std::set<std::string> names;
    dos::SearchRec rec;
    for (int r = dos::find_first(pattern, attrs, rec); r == dos::ok; r = dos::find_next(rec))
      names.insert(rec.name);
    return names;
  }
  ScratchDir dir;
};

// Attribute 0 gives ordinary files; the hidden and directory bits add entries to those rather than
// replace them. A leading dot makes a host name count as hidden.
TEST_F(DosFind, AttributesSelectWhatComes) {
  using S = std::set<std::string>;
  EXPECT_EQ(found("C:\\DISPLAY\\*.*", 0), (S{"CHATSTART.ANS", "LOCKOUT", "chatend.asc"}));
  EXPECT_EQ(found("C:\\DISPLAY\\*.ANS", 0), (S{"CHATSTART.ANS"}));
  EXPECT_EQ(found("C:\\DISPLAY\\*.ANS", dos::attr_hidden), (S{".hidden.ans", "CHATSTART.ANS"}));
  EXPECT_EQ(found("C:\\DISPLAY\\*.ANS", dos::attr_directory), (S{"CHATSTART.ANS", "SUB.ANS"}));
  // Without a dot the pattern takes names that have no extension, so SUB.ANS stays out although
  // folders are asked for.
  EXPECT_EQ(found("C:\\DISPLAY\\*", dos::attr_directory), (S{".", "..", "LOCKOUT"}));
  EXPECT_EQ(found("C:\\*.*", dos::attr_directory), (S{"display"}));  // no "." at a root
}

TEST_F(DosFind, RecordDetailsAndErrors) {
  dos::SearchRec rec;
  ASSERT_EQ(dos::find_first("c:/display/chatstart.*", dos::attr_any, rec), dos::ok);
  EXPECT_EQ(rec.name, "CHATSTART.ANS");
  EXPECT_EQ(rec.size, 5u);
  EXPECT_EQ(rec.attributes & dos::attr_directory, 0);
  EXPECT_GE(dos::unpack_time(rec.time).year, 2020);
  EXPECT_EQ(dos::find_next(rec), dos::no_more_files);
  EXPECT_EQ(dos::find_first("C:\\DISPLAY\\*.XYZ", 0, rec), dos::no_more_files);
  EXPECT_EQ(dos::find_first("C:\\NOWHERE\\*.*", 0, rec), dos::path_not_found);
  // The volume bit alone selects no files: the same pattern with attribute 0 finds three here.
  EXPECT_EQ(dos::find_first("C:\\DISPLAY\\*.*", dos::attr_volume, rec), dos::no_more_files);
}

}  // namespace
