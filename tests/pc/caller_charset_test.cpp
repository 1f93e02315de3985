// The caller's character set and telnet's text mode on a line: the UTF-8 translation both
// ways, asking the caller's terminal at connection time, CR NUL for a telnet client that
// refuses binary mode, and the client's window size.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "pc/clock.h"
#include "pc/lines.h"
#include "pc/telnet_filter.h"
#include "pc/utf8_translator.h"

namespace {

using namespace pc;

// Goes through the string's length, not a terminator, so a NUL inside a std::string argument
// survives the trip to bytes.
std::vector<std::uint8_t> bytes(std::string_view s) {
  return std::vector<std::uint8_t>(s.begin(), s.end());
}
std::string text(const std::vector<std::uint8_t>& v) {
  return std::string(v.begin(), v.end());
}
std::string text(const std::deque<std::uint8_t>& v) {
  return std::string(v.begin(), v.end());
}

// Encoding is a static call that appends to `wire`, so it carries no state between calls. Only
// decoding needs an object.
std::string encode(std::string_view cp437) {
  std::vector<std::uint8_t> wire;
  auto in = bytes(cp437);
  Utf8Translator::encode(in.data(), in.size(), wire);
  return text(wire);
}

TEST(Utf8Translator, EveryCodePageCharacterGoesOutAsUtf8AndComesBack) {
  // Three glyphs of three bytes each and one of two bytes: four CP437 bytes become eleven on the
  // wire.
  EXPECT_EQ(encode("\xC4\xDB\xB2\x82"), "\u2500\u2588\u2593\u00E9");
  for (int b = 0; b < 0x80; ++b) {
    const std::string one(1, static_cast<char>(b));
    EXPECT_EQ(encode(one), one) << "control and ASCII bytes pass as they are: " << b;
  }
  // The whole upper half, one character at a time and in one piece, decodes to itself.
  std::string all;
  // The counter is an int because a std::uint8_t can never exceed 0xFF and the loop would not end.
  for (int b = 0x80; b <= 0xFF; ++b) all += static_cast<char>(b);
  Utf8Translator decoder;
  std::vector<std::uint8_t> back;
  auto wire = bytes(encode(all));
  // One byte per call cuts every sequence apart, so the decoder has to keep its lead bytes between
  // calls. partial() below then shows that nothing is left pending.
  for (std::uint8_t w : wire) decoder.decode(&w, 1, back);
  EXPECT_EQ(text(back), all);
  EXPECT_FALSE(decoder.partial());
}

TEST(Utf8Translator, DecodesSequencesSplitAnywhereAndReplacesWhatCp437Lacks) {
  // A malformed sequence yields one question mark however many bytes it has: three for the
  // surrogate, two for the overlong slash. A letter that breaks a sequence off is kept, so C3
  // followed by A gives "?A".
  struct Case {
    const char* what;
    // Some literals are broken in two after a hex escape, because a following letter such as B
    // would be read as another hex digit.
    std::string wire, cp437;
  } cases[] = {
      {"e acute", "\u00E9", "\x82"},
      {"box line between letters", "A\u2500B",
       "A\xC4"
       "B"},
      {"euro sign has no CP437 form", "x\u20AC", "x?"},
      {"emoji", "\U0001F600!", "?!"},
      {"a sequence cut short by a letter",
       "\xC3"
       "A",
       "?A"},
      {"stray continuation byte", "\x80", "?"},
      {"overlong slash", "\xC0\xAF", "?"},
      {"surrogate", "\xED\xA0\x80", "?"},
      {"a glyph of a control byte is no control", "\u263A", "?"},
      {"cursor key", "\x1b[A", "\x1b[A"},
      {"DEL and CR", "\x7f\r", "\x7f\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Split 0 and split size() hand the decoder an empty first or second piece. The emoji case has
    // five wire bytes and so six splits, and each must give the same output.
    for (std::size_t split = 0; split <= c.wire.size(); ++split) {
      Utf8Translator d;
      std::vector<std::uint8_t> out;
      auto w = bytes(c.wire);
      d.decode(w.data(), split, out);
      d.decode(w.data() + split, w.size() - split, out);
      EXPECT_EQ(text(out), c.cp437) << "split at " << split;
    }
  }
}

// A line of the given character set over a memory line the test holds.
struct Caller {
  // Must stay declared before `line`: members are initialised in declaration order, and the
  // constructor passes this pointer to make_memory_line(). The test keeps its own reference to
  // inspect both directions.
  std::shared_ptr<MemoryLineState> far = std::make_shared<MemoryLineState>();
  std::unique_ptr<Line> line;
  explicit Caller(Charset charset) : line(make_charset_line(make_memory_line(far), charset)) {}

  // Services the line first so that output held back can move, then empties the buffer. Each call
  // therefore returns only what was sent since the last one.
  std::string take_sent() {
    line->service();
    std::string s = text(far->to_far);
    far->to_far.clear();
    return s;
  }
  void types(std::string_view s) { far->from_far.insert(far->from_far.end(), s.begin(), s.end()); }
  // A return of zero ends the loop, so input the line is holding, such as half a character, shows
  // up as an empty string and not as a hang.
  std::string received() {
    std::uint8_t buf[64];
    std::string out;
    std::size_t n;
    while ((n = line->receive(buf, sizeof buf)) != 0) out.append(reinterpret_cast<char*>(buf), n);
    return out;
  }
  void send(std::string_view s) {
    auto b = bytes(s);
    std::size_t done = 0;
    // The far end takes whatever comes, so a send that takes nothing even after the line's
    // service point is a fault, not a wait.
    while (done < b.size()) {
      std::size_t n = line->send(b.data() + done, b.size() - done);
      if (n == 0) {
        line->service();
        n = line->send(b.data() + done, b.size() - done);
      }
      // Leaves the loop when the line is stuck, so the count below fails the test instead of
      // looping for ever.
      if (n == 0) break;
      done += n;
    }
    EXPECT_EQ(done, b.size());
  }
};

TEST(CharsetLine, Utf8LineTranslatesBothWaysAndATransferPassesBytesAsTheyAre) {
  Caller c(Charset::utf8);
  c.far->max_send_per_call = 1;  // a line that takes one byte at a time holds nothing back
  c.send("\xC4\xDB\xB2 ok\r\n");
  EXPECT_EQ(c.take_sent(), "\u2500\u2588\u2593 ok\r\n");
  // C3 A9 is e acute in UTF-8. The first byte alone delivers nothing, and the second completes
  // CP437 byte 82.
  c.types("\xC3");
  EXPECT_EQ(c.received(), "") << "half a character waits for the rest";
  c.types("\xA9\x7f");
  EXPECT_EQ(c.received(), "\x82\x7f");

  c.line->set_translation(false);
  c.send("\xC4\x82\xFF");
  EXPECT_EQ(c.take_sent(), "\xC4\x82\xFF");
  // With translation on, C3 would be held as the start of a character. Here it must arrive at
  // once, as a file transfer needs.
  c.types("\xC3\x18\x18");
  EXPECT_EQ(c.received(), "\xC3\x18\x18");
  // Switching back on restores the line's UTF-8 translation: the same C4 that just went out raw is
  // a three-byte character again.
  c.line->set_translation(true);
  c.send("\xC4");
  EXPECT_EQ(c.take_sent(), "\u2500");
}

// Draws one UTF-8 box character at column 1 and asks for the cursor position. A UTF-8 terminal
// shows one cell and reports column 2, while a CP437 terminal shows its three bytes as three
// characters and reports column 4. The three spaces then wipe either drawing, and the last CR
// returns to column 1.
constexpr char question[] = "\r\u2500\x1b[6n\r   \r";

struct AskCase {
  const char* what;
  std::string typed_before;  // by the caller before the answer
  std::string answer;        // empty: the terminal says nothing
  // Counted in simulated milliseconds from the start of the polling loop, which moves in steps of
  // 10.
  std::int64_t answer_at_ms;
  bool utf8;
  std::string door_gets;  // everything the door reads in the end
};

// GoogleTest finds this by argument lookup and prints the case name in place of the struct's raw
// bytes.
void PrintTo(const AskCase& c, std::ostream* os) {
  *os << c.what;
}

// The plain TEST_F tests below share this fixture for its clock alone. They have no parameter, so
// they must not call GetParam().
class AskingTheTerminal : public ::testing::TestWithParam<AskCase> {
 protected:
  void SetUp() override {
    // Simulated time moves only when the test advances it, so the timeouts are exact and cost no
    // real waiting. The switch is global, hence the reset in TearDown().
    clock::use_simulated_clock(true);
    clock::set_simulated(2026, 12, 23, 10, 0, 0);
  }
  void TearDown() override { clock::use_simulated_clock(false); }
};

TEST_P(AskingTheTerminal, TheAnswerChoosesAndNeverReachesTheDoor) {
  const AskCase& k = GetParam();
  Caller c(Charset::automatic);
  const std::int64_t start = clock::monotonic_ms();
  EXPECT_EQ(c.take_sent(), question) << "asked as the caller connects";
  c.send("\xC4");
  EXPECT_EQ(c.take_sent(), "") << "the door's output waits for the answer";
  c.types(k.typed_before);
  std::string door_got = c.received();
  EXPECT_EQ(door_got, "") << "the caller's keys wait too";

  std::string sent;
  // A silent terminal counts as answered from the start, so the loop then waits only for the held
  // output to appear.
  bool answered = k.answer.empty();
  // Half a pass of the answer now, the other half later: split reads are put together.
  for (std::int64_t t = 0; t <= 4000; t += 10) {
    if (!answered && t >= k.answer_at_ms) {
      c.types(k.answer.substr(0, 3));
      // Reading between the halves makes the line see an unfinished reply such as ESC [ 1, which
      // must not leak to the door.
      door_got += c.received();
      // The min() matters for the lone escape: substr() throws when its start lies beyond the end
      // of a one-byte string.
      c.types(k.answer.substr(std::min<std::size_t>(3, k.answer.size())));
      answered = true;
    }
    sent += c.take_sent();
    door_got += c.received();
    clock::advance_ms(10);
    // Runs on for 100 ms after the answer so that any reply bytes released late would still be
    // collected in door_got and fail the comparison.
    if (!sent.empty() && answered && t > k.answer_at_ms + 100) break;
  }
  EXPECT_EQ(sent, k.utf8 ? "\u2500" : "\xC4");
  EXPECT_EQ(door_got, k.door_gets);
  EXPECT_LT(clock::monotonic_ms() - start, 4200);

  // After the question, the choice holds: one character each way.
  c.types(k.utf8 ? "\u00E9" : "\x82");
  EXPECT_EQ(c.received(), "\x82");
}

// The column in the reply decides and the row is ignored: 2 or 3 means UTF-8, 4 means CP437. An
// arrow key starts with ESC [ just as a reply does, so the typed-before case checks that it is
// told apart and kept. At 900 ms the choice is already made, yet the reply is still swallowed and
// only the k after it gets through.
INSTANTIATE_TEST_SUITE_P(
    Terminals, AskingTheTerminal,
    ::testing::Values(
        AskCase{"utf8_terminal", "", "\x1b[1;2R", 20, true, ""},
        AskCase{"utf8_terminal_drawing_the_line_wide", "", "\x1b[7;3R", 20, true, ""},
        AskCase{"cp437_terminal_shows_three_characters", "", "\x1b[12;4R", 20, false, ""},
        AskCase{"keys_typed_before_the_answer_stay", "a\x1b[Ab", "\x1b[3;2R", 100, true,
                "a\x1b[Ab"},
        AskCase{"silent_terminal_is_cp437", "", "", 0, false, ""},
        AskCase{"late_answer_is_dropped", "", "\x1b[1;2Rk", 900, false, "k"},
        AskCase{"a_lone_escape_after_the_wait_is_a_key_at_once", "", "\x1b", 700, false, "\x1b"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(AskingTheTerminal, ASilentTerminalGetsCp437AfterHalfASecondAndTheNextCallerIsAskedAgain) {
  Caller c(Charset::automatic);
  EXPECT_EQ(c.take_sent(), question);
  c.send("\xDB");
  const std::int64_t start = clock::monotonic_ms();
  std::string sent;
  while (sent.empty() && clock::monotonic_ms() - start < 2000) {
    // The line names its deadline, so a door waiting in idle() wakes for it.
    std::int64_t deadline = c.line->next_deadline_ms();
    ASSERT_GE(deadline, 0);
    // Jumps straight to the deadline. The minimum of 1 ms keeps time moving if the deadline is
    // already due, otherwise the loop would never end.
    clock::advance_ms(std::max<std::int64_t>(1, deadline - clock::monotonic_ms()));
    sent = c.take_sent();
  }
  EXPECT_EQ(sent, "\xDB");
  EXPECT_GE(clock::monotonic_ms() - start, 500);
  EXPECT_LT(clock::monotonic_ms() - start, 1000);

  c.far->far_lines.dcd = false;
  // Servicing the line here lets it notice that carrier is down. Dropping and raising dcd back to
  // back would leave nothing to see, and the next caller would not be asked.
  EXPECT_EQ(c.take_sent(), "");
  c.far->far_lines.dcd = true;
  EXPECT_EQ(c.take_sent(), question);
  // Nothing calls receive() before the output is checked, so sending and servicing alone must pick
  // up the reply. The new caller gets UTF-8 although the last one was settled as CP437.
  c.types("\x1b[1;2R");
  c.send("\xDB");
  EXPECT_EQ(c.take_sent(), "\u2588");
}

TEST_F(AskingTheTerminal, ATransferThatStartsMeanwhileEndsTheQuestionAndLosesNoKey) {
  Caller c(Charset::automatic);
  EXPECT_EQ(c.take_sent(), question);
  c.send("\xC4");
  // ESC [ could be the start of the reply, so it is held back together with the x before it.
  c.types("x\x1b[");
  EXPECT_EQ(c.received(), "");
  // Ending the question releases both directions untranslated: the held keys come out in the order
  // typed, and the waiting C4 goes out as one raw byte.
  c.line->set_translation(false);
  EXPECT_EQ(c.received(), "x\x1b[");
  EXPECT_EQ(c.take_sent(), "\xC4");
}

TEST(TelnetFilter, WithoutBinaryModeEveryCrGoesAsCrNulAndCrLfStays) {
  // A CR at the end of one piece cannot be settled until the next arrives: LF leaves it bare,
  // anything else puts a NUL after it. In CR CR NUL each CR gains its own NUL and the data NUL
  // follows, which makes five bytes.
  struct Case {
    const char* what;
    bool binary;
    std::vector<std::string> pieces;
    std::string wire;
  } cases[] = {
      {"binary: unchanged", true, {"a\rb\r\n\r"}, "a\rb\r\n\r"},
      {"text: lone CR", false, {"a\rb"}, std::string("a\r\0b", 4)},
      {"text: CR LF", false, {"a\r\nb"}, "a\r\nb"},
      {"text: CR LF split", false, {"a\r", "\nb"}, "a\r\nb"},
      {"text: CR split from a letter", false, {"\r", "x"}, std::string("\r\0x", 3)},
      {"text: CR CR NUL", false, {std::string("\r\r\0", 3)}, std::string("\r\0\r\0\0", 5)},
      {"text: CR IAC", false, {"\r\xff"}, std::string("\r\0\xff\xff", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TelnetFilter f;
    std::vector<std::uint8_t> wire, data, replies;
    f.offer(wire);
    if (!c.binary) {
      // IAC DONT BINARY, answered by IAC WONT BINARY. Without this refusal the offer alone leaves
      // the outgoing side in binary mode.
      const std::uint8_t dont_binary[] = {255, 254, 0};
      f.decode(dont_binary, sizeof dont_binary, data, replies);
      EXPECT_EQ(text(replies), std::string("\xff\xfc\x00", 3));
    }
    EXPECT_EQ(f.binary_out(), c.binary);
    // Drops the opening negotiation so that only encoded data is compared.
    wire.clear();
    for (const std::string& p : c.pieces) {
      auto b = bytes(p);
      f.encode(b.data(), b.size(), wire);
    }
    EXPECT_EQ(text(wire), c.wire);
  }
}

TEST(TelnetFilter, TextModeDataComesBackWholeThroughAPeerThatDropsTheNulAfterCr) {
  // The seed is fixed and the engine's sequence is set by the standard, so every run tests the
  // same 4000 bytes.
  std::mt19937 random(7);
  std::string data;
  for (int i = 0; i < 4000; ++i) {
    // CR, NUL, LF and 0xFF are the bytes the filter may treat specially, and the letter is the
    // plain case.
    const char pick[] = {'\r', '\0', '\n', '\xff', 'a'};
    data += pick[random() % 5];
  }
  TelnetFilter door, peer;
  std::vector<std::uint8_t> wire, ignored, back;
  door.offer(wire);
  peer.offer(ignored);
  const std::uint8_t refuse[] = {255, 254, 0, 255, 252, 0};  // DONT and WONT BINARY
  // Refusals carry no data, so `back` must still be empty after both calls. Any byte that leaked
  // would break the final comparison.
  door.decode(refuse, sizeof refuse, back, ignored);
  peer.decode(refuse + 3, 3, back, ignored);  // the peer's own refusal, seen from our side
  wire.clear();
  auto in = bytes(data);
  // Pieces of seven bytes leave many CRs at the end of a call. The last piece holds three bytes,
  // since 571 times 7 is 3997.
  for (std::size_t at = 0; at < in.size(); at += 7)
    door.encode(in.data() + at, std::min<std::size_t>(7, in.size() - at), wire);
  peer.decode(wire.data(), wire.size(), back, ignored);
  EXPECT_EQ(text(back), data);
}

TEST(TelnetFilter, TheClientsWindowSizeComesFromItsNawsAnswer) {
  // NAWS sends width and height as two bytes each, high byte first: 00 50 00 19 is 80 by 25. A 255
  // inside is doubled, so 00 FF FF 00 18 reads as 255 by 24.
  struct Case {
    const char* what;
    std::string wire;
    WindowSizeState state;
    std::uint16_t columns, rows;
  } cases[] = {
      {"no answer yet", "", WindowSizeState::asked, 0, 0},
      {"80x25", std::string("\xff\xfb\x1f\xff\xfa\x1f\x00\x50\x00\x19\xff\xf0", 12),
       WindowSizeState::known, 80, 25},
      {"a doubled 255 inside",
       std::string("\xff\xfa\x1f\x00\xff\xff\x00\x18\xff\xf0"
                   "x",
                   11),
       WindowSizeState::known, 255, 24},
      {"refused", "\xff\xfc\x1f", WindowSizeState::unknown, 0, 0},
      {"a size of zero is no size", std::string("\xff\xfa\x1f\x00\x00\x00\x00\xff\xf0", 9),
       WindowSizeState::asked, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (std::size_t split = 0; split <= c.wire.size(); ++split) {
      TelnetFilter f;
      std::vector<std::uint8_t> offer, data, replies;
      f.offer(offer);
      auto w = bytes(c.wire);
      f.decode(w.data(), split, data, replies);
      f.decode(w.data() + split, w.size() - split, data, replies);
      // Start at zero because the cases without a known size expect zero here after the call.
      std::uint16_t columns = 0, rows = 0;
      EXPECT_EQ(f.window_size(columns, rows), c.state) << "split at " << split;
      EXPECT_EQ(columns, c.columns);
      EXPECT_EQ(rows, c.rows);
      // Only the case with a trailing x carries data; the negotiation bytes must never reach the
      // reader.
      EXPECT_EQ(text(data), c.wire.ends_with("x") ? "x" : "");
    }
  }
}

TEST(CharsetLine, FlagsNameTheCharacterSetAndAWrappedTelnetLineStillTellsTheWindow) {
  // The bare flag and the charset= form are both accepted. For the rejected setting only the error
  // text is checked, not the charset column.
  struct Case {
    const char* setting;
    bool ok;
    Charset charset;
  } cases[] = {{"pty,utf8", true, Charset::utf8},
               {"tcp:127.0.0.1:23,telnet,charset=auto", true, Charset::automatic},
               {"stdio,charset=utf-8", true, Charset::utf8},
               {"stdio,charset=cp437", true, Charset::cp437},
               {"stdio,charset=latin1", false, Charset::cp437}};
  for (const Case& c : cases) {
    LineSetting s;
    std::string error;
    EXPECT_EQ(parse_line_setting(c.setting, s, error), c.ok) << c.setting;
    if (c.ok) {
      EXPECT_EQ(s.charset, c.charset) << c.setting;
    } else {
      EXPECT_NE(error, "") << c.setting;
    }
  }

  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  std::string error;
  // The character set layer lies over the telnet layer, so window_size() has to reach through it.
  // The test plays the client on sv[1].
  auto line = open_line("fd:" + std::to_string(sv[0]) + ",telnet,utf8", error);
  ASSERT_NE(line, nullptr) << error;
  std::uint16_t columns = 0, rows = 0;
  line->service();
  EXPECT_EQ(line->window_size(columns, rows), WindowSizeState::asked);
  const std::string naws("\xff\xfb\x1f\xff\xfa\x1f\x00\x46\x00\x14\xff\xf0", 12);
  ASSERT_EQ(write(sv[1], naws.data(), naws.size()), ssize_t(naws.size()));
  const std::int64_t start = clock::monotonic_ms();
  // Waits on the host's clock for at most five seconds. If the size never arrives, both values
  // stay zero and the checks below fail instead of hanging.
  while (line->window_size(columns, rows) != WindowSizeState::known &&
         clock::monotonic_ms() - start < 5000) {
    std::uint8_t b[16];
    line->receive(b, sizeof b);
    line->service();
    usleep(1000);
  }
  EXPECT_EQ(columns, 70);
  EXPECT_EQ(rows, 20);
  line.reset();
  close(sv[1]);
}

}  // namespace
