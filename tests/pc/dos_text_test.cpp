// DOS text files: line ends, Ctrl-Z, long lines, buffering, append and the error codes.
#include <gtest/gtest.h>

#include <vector>

#include "dos_test_dir.h"

namespace {

using dos_test::ScratchDir;
namespace dos = pc::dos;

// Gives the lines of a whole file. A failure comes back as a single marker line in place of the
// lines read so far, so that it shows up in the caller's comparison.
std::vector<std::string> read_all(const std::string& name, std::size_t buffer_size) {
  dos::TextFile f;
  f.assign(name);
  f.set_buffer_size(buffer_size);
  std::vector<std::string> lines;
  if (f.reset() != dos::ok) return {"<open failed>"};
  while (!f.eof()) {
    std::string line;
    if (f.read_line(line) != dos::ok) return {"<read failed>"};
    lines.push_back(line);
  }
  f.close();
  return lines;
}

struct ReadCase {
  const char* what;
  std::string bytes;
  std::vector<std::string> lines;
};

// CR LF counts as one line end, and a lone CR or LF as one each. So a, CR LF, LF, b, CR, CR, c
// reads as a, an empty line, b, an empty line and c. A line end or Ctrl-Z after the last line adds
// no empty line.
TEST(DosTextRead, LineEndsAndEndOfFile) {
  const std::string long_line(300, 'x');
  const ReadCase cases[] = {
      {"CR LF", "one\r\ntwo\r\n", {"one", "two"}},
      {"LF only", "one\ntwo\n", {"one", "two"}},
      {"CR only", "one\rtwo\r", {"one", "two"}},
      {"mixed, empty lines kept", "a\r\n\nb\r\rc", {"a", "", "b", "", "c"}},
      {"no final line end", "one\r\ntwo", {"one", "two"}},
      {"Ctrl-Z in the middle ends the file", "one\r\ntw\x1Ao\r\nthree\r\n", {"one", "tw"}},
      {"Ctrl-Z after the last line", "one\r\n\x1A", {"one"}},
      {"empty file", "", {}},
      {"300-character line is whole", long_line + "\r\nnext\r\n", {long_line, "next"}},
  };
  for (std::size_t buffer : {128u, 3u}) {  // 3: every line end crosses a buffer boundary
    for (const auto& c : cases) {
      // A fresh folder for each case, so no earlier T.TXT is left behind.
      ScratchDir dir;
      dir.write("T.TXT", c.bytes);
      EXPECT_EQ(read_all("C:\\T.TXT", buffer), c.lines) << c.what << ", buffer " << buffer;
    }
  }
}

// A PString holds at most 255 characters. Of the 300 here the last 45 are dropped with their line
// end, so the second read gives "next" and not the rest of the first line.
TEST(DosTextRead, PStringLineIsCutAt255AndTheRestSkipped) {
  ScratchDir dir;
  dir.write("T.TXT", std::string(300, 'y') + "\r\nnext\r\n");
  dos::TextFile f;
  f.assign("C:\\T.TXT");
  ASSERT_EQ(f.reset(), dos::ok);
  pc::PString line;
  ASSERT_EQ(f.read_line(line), dos::ok);
  EXPECT_EQ(line.size(), 255u);
  ASSERT_EQ(f.read_line(line), dos::ok);
  EXPECT_EQ(line, "next");
  // Reading on at the end gives empty lines, not an error.
  EXPECT_TRUE(f.eof());
  EXPECT_EQ(f.read_line(line), dos::ok);
  EXPECT_TRUE(line.empty());
}

TEST(DosTextWrite, RewriteAndAppendWriteCrLf) {
  ScratchDir dir;
  dos::TextFile f;
  f.assign("C:\\kel_req.req");
  f.set_buffer_size(8);  // smaller than one line: lines still arrive whole and in order
  ASSERT_EQ(f.rewrite(), dos::ok);
  // Plain write adds no line end, so this text and the next call's make up one line.
  ASSERT_EQ(f.write("Subject: "), dos::ok);
  ASSERT_EQ(f.write_line("a longer line than the buffer"), dos::ok);
  ASSERT_EQ(f.close(), dos::ok);
  EXPECT_EQ(dir.read("kel_req.req"), "Subject: a longer line than the buffer\r\n");

  // The name given to assign outlives close, so the file can be opened again without assigning it
  // anew.
  ASSERT_EQ(f.append(), dos::ok);
  ASSERT_EQ(f.write_line("second"), dos::ok);
  ASSERT_EQ(f.close(), dos::ok);
  EXPECT_EQ(dir.read("kel_req.req"), "Subject: a longer line than the buffer\r\nsecond\r\n");
}

TEST(DosTextWrite, AppendCreatesAMissingFileAndCutsATrailingCtrlZ) {
  ScratchDir dir;
  dos::TextFile f;
  f.assign("C:\\NEW.REQ");
  ASSERT_EQ(f.append(), dos::ok);
  ASSERT_EQ(f.write_line("first"), dos::ok);
  ASSERT_EQ(f.close(), dos::ok);
  EXPECT_EQ(dir.read("NEW.REQ"), "first\r\n");

  // An editor left a Ctrl-Z at the end: appended lines must not be hidden behind it.
  dir.write("OLD.REQ", "one\r\n\x1A");
  f.assign("C:\\OLD.REQ");
  ASSERT_EQ(f.append(), dos::ok);
  ASSERT_EQ(f.write_line("two"), dos::ok);
  ASSERT_EQ(f.close(), dos::ok);
  // Checked through the reader and not by bytes: reading stops at a Ctrl-Z, so "two" would be lost
  // if the old one were still in front of it.
  EXPECT_EQ(read_all("C:\\OLD.REQ", 128), (std::vector<std::string>{"one", "two"}));
}

// The same calls give different errors as the state changes: no name assigned, a name but not
// open, then open in the wrong direction. After reset the file can only be read, and after append
// only written.
TEST(DosTextErrors, WrongDirectionAndNotOpen) {
  ScratchDir dir;
  dir.write("T.TXT", "x\r\n");
  dos::TextFile f;
  std::string line;
  EXPECT_EQ(f.reset(), dos::file_not_assigned);
  f.assign("C:\\T.TXT");
  EXPECT_EQ(f.read_line(line), dos::file_not_open);
  EXPECT_EQ(f.write_line("x"), dos::file_not_open);
  EXPECT_EQ(f.close(), dos::file_not_open);
  ASSERT_EQ(f.reset(), dos::ok);
  EXPECT_EQ(f.write_line("x"), dos::not_open_for_output);
  f.close();
  ASSERT_EQ(f.append(), dos::ok);
  EXPECT_EQ(f.read_line(line), dos::not_open_for_input);
  f.close();
  f.assign("C:\\MISSING.TXT");
  EXPECT_EQ(f.reset(), dos::file_not_found);
}

// The reader denies writing to others, so the append is refused even though the writer itself
// denies nothing. The same writer object succeeds once the reader has closed, so a refused open
// leaves it usable, with its name and mode kept.
TEST(DosTextShare, OpenModeHoldsAgainstOtherOpens) {
  ScratchDir dir;
  dir.write("T.TXT", "x\r\n");
  dos::TextFile reader, writer;
  reader.assign("C:\\T.TXT");
  reader.set_open_mode(dos::access_read | dos::share_deny_write);
  ASSERT_EQ(reader.reset(), dos::ok);
  writer.assign("C:\\T.TXT");
  writer.set_open_mode(dos::access_read_write | dos::share_deny_none);
  EXPECT_EQ(writer.append(), dos::access_denied);
  reader.close();
  EXPECT_EQ(writer.append(), dos::ok);
}

}  // namespace
