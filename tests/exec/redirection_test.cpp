// The redirection syntax of a command tail.
#include "exec_fixture.h"

namespace exec {

namespace {

// Each row gives a tail and what must be left once the redirections are cut out of it. In the long
// row that starts with "x <", blanks and a tab stand between operators and names, > names the
// output and >&> names the error file with append on, so only "x" remains as the arguments.
TEST(RedirectionSyntax, FormsAndErrors) {
  struct Case {
    const char* tail;
    std::uint16_t result;
    const char* rest;  // the arguments left
    const char *in, *out, *err;
    bool out_append, err_append;
  } cases[] = {
      {"-c sort", 0, "-c sort", "", "", "", false, false},
      {"-c sort <IN.TXT", 0, "-c sort", "IN.TXT", "", "", false, false},
      {"-c sort >OUT.TXT", 0, "-c sort", "", "OUT.TXT", "", false, false},
      {"-c sort>>OUT.TXT", 0, "-c sort", "", "OUT.TXT", "", true, false},
      {"-c sort >&ERR.TXT", 0, "-c sort", "", "", "ERR.TXT", false, false},
      {"-c sort >&>ERR.TXT", 0, "-c sort", "", "", "ERR.TXT", false, true},
      {"x < C:\\IN.TXT\t> /tmp/out.txt >&> e", 0, "x", "C:\\IN.TXT", "/tmp/out.txt", "e", false,
       true},
      // Syntax errors.
      {"x >", 0x600, nullptr, "", "", "", false, false},
      {"x > |", 0x600, nullptr, "", "", "", false, false},
      {"x >A >B", 0x600, nullptr, "", "", "", false, false},
      {"x <A <B", 0x600, nullptr, "", "", "", false, false},
      {"x >A junk", 0x600, nullptr, "", "", "", false, false},
  };
  for (const auto& c : cases) {
    // A fresh copy for each row, because parse_redirections cuts the redirections out of the
    // string it is handed.
    PString args = c.tail;
    Redirections r;
    EXPECT_EQ(parse_redirections(args, r), c.result) << c.tail;
    // A refused tail is judged by its code alone; rest is null in those rows and must not reach
    // the comparison below.
    if (c.result != 0) continue;
    EXPECT_EQ(args, c.rest) << c.tail;
    EXPECT_EQ(r.input, c.in) << c.tail;
    EXPECT_EQ(r.output, c.out) << c.tail;
    EXPECT_EQ(r.error, c.err) << c.tail;
    EXPECT_EQ(r.output_append, c.out_append) << c.tail;
    EXPECT_EQ(r.error_append, c.err_append) << c.tail;
  }
}

}  // namespace

}  // namespace exec
