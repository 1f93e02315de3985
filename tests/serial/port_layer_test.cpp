// The port layer's behaviour, run against both drivers: the UART driver on a 16550A model and
// the FOSSIL driver, each over an in-memory line whose far end the test plays.
#include <gtest/gtest.h>

#include <string>

#include "pc/fossil.h"
#include "serial_fixture.h"

namespace serial {

namespace {

using namespace fixture;

// Runs each port layer test once per driver and expects the same results from both, apart from the
// drain on a stuck line. SetUp starts the machine, installs the driver on an in-memory line and
// then opens the port, which needs the driver in place. The test and the line share line_: bytes
// put in there come up through pumping to the port, and output and modem lines are read back from
// it. Timed calls count clock ticks of about 55 ms on the simulated clock, so time-outs can be
// measured exactly. Outcomes arrive in the shared port_status.
class PortLayerTest : public BothDriversTest {
 protected:
  void SetUp() override {
    start();
    line_ = std::make_shared<pc::MemoryLineState>();
    install_driver(pc::make_memory_line(line_));
    // An ASSERT inside open_com1 only leaves that helper; this wrapper makes SetUp stop as well.
    ASSERT_NO_FATAL_FAILURE(open_com1());
    pump();
  }
  // Puts the far end's bytes in and lets them reach the driver's input.
  void arrive(std::string_view bytes) {
    feed(*line_, bytes);
    pump(200);
  }
  void discard_input() {
    // Three places can hold leftovers: pumping brings bytes from the line into the driver, the
    // flush drops them there, and the clear removes what the driver had not taken.
    pump();
    flush_input(port_);
    line_->from_far.clear();
  }

  std::shared_ptr<pc::MemoryLineState> line_;
};

bool abort_now() {
  return true;
}

TEST_P(PortLayerTest, GetCharTimed) {
  std::int64_t t0 = pc::clock::monotonic_ms();
  std::uint8_t c = 0;
  get_char_timed(port_, c, 18);
  EXPECT_EQ(c, 255);
  EXPECT_EQ(port_status, status::warning(status::timed_out));
  // A tick lasts about 54.9 ms, so 18 ticks are some 989 ms; the bounds allow 972 up to 1155.
  EXPECT_GE(pc::clock::monotonic_ms() - t0, 18 * 54);  // it waited out the ticks...
  EXPECT_LT(pc::clock::monotonic_ms() - t0, 21 * 55);  // ...and no more

  arrive("Z");
  t0 = pc::clock::monotonic_ms();
  get_char_timed(port_, c, 18);
  EXPECT_EQ(c, 'Z');
  EXPECT_EQ(port_status, 0);
  EXPECT_EQ(pc::clock::monotonic_ms(), t0);  // a waiting byte starts no timer

  set_abort_check(port_, abort_now);
  get_char_timed(port_, c, 18);
  EXPECT_EQ(c, 255);
  EXPECT_EQ(port_status, status::warning(status::aborted));
  // The same abort is reported as the plain code once this is set, without the warning wrapper
  // seen above.
  port_->reduce_codes = true;  // a transfer session wants the base codes
  get_char_timed(port_, c, 18);
  EXPECT_EQ(port_status, status::aborted);
}

TEST_P(PortLayerTest, ABytePeekedStaysForTheRead) {
  arrive("pq");
  std::uint8_t c = 0;
  peek_char_timed(port_, c, 1, 18);
  EXPECT_EQ(c, 'p');
  EXPECT_EQ(port_status, 0);
  get_char_timed(port_, c, 18);
  EXPECT_EQ(c, 'p');
  get_char_timed(port_, c, 18);
  EXPECT_EQ(c, 'q');
  peek_char_timed(port_, c, 1, 5);
  EXPECT_EQ(port_status, status::warning(status::timed_out));
}

TEST_P(PortLayerTest, StringReads) {
  struct Row {
    std::string input;
    std::uint8_t max;
    std::string terminators;
    std::uint16_t set, clear;  // port options for the row
    std::string expect;
    std::uint16_t status;
  };
  // Longer than the 255 characters a read returns at most, so 45 are left over.
  const std::string long_line(300, 'a');
  const Row rows[] = {
      {"OK\r", 0, "\r", 0, opt_keep_terminator, "OK", 0},
      {"OK\r", 0, "\r", 0, 0, "OK\r", 0},
      {"ABCDEF", 4, "", 0, 0, "ABCD", 0},    // max length without terminator: all kept
      {"AB\rCD", 4, "\r", 0, 0, "AB\r", 0},  // whichever comes first
      {"ABC", 0, "\r", 0, 0, "ABC",
       status::warning(status::timed_out)},  // partial line on time-out
      {"xyzg", 0, "G", opt_ignore_case, 0, "xyzg", 0},
      {"xyzg", 0, "G", 0, 0, "xyzg", status::warning(status::timed_out)},
      {"a[b", 0, "{", opt_ignore_case, 0, "a[", 0},
      {long_line, 0, "\r", 0, 0, std::string(255, 'a'), status::warning(status::string_too_long)},
  };
  for (const Row& r : rows) {
    // Saved whole because a row may set or clear an option that was already in that state; undoing
    // the row's own bits could then change the port for later rows.
    std::uint16_t saved = port_->options;
    set_port_options(port_, r.set);
    clear_port_options(port_, r.clear);
    arrive(r.input);
    PString s;
    get_string_timed(port_, s, r.max, chars(r.terminators), 36);
    EXPECT_EQ(s.str(), r.expect) << r.input.substr(0, 10);
    EXPECT_EQ(port_status, r.status) << r.input.substr(0, 10);
    port_->options = saved;
    // Some rows stop early, such as "ABCDEF" with a maximum of 4, and the "EF" left behind would
    // open the next row's input.
    discard_input();
  }
}

TEST_P(PortLayerTest, StringReadOfWhatIsWaiting) {
  PString s = "junk";
  // With no maximum and no terminator nothing could end the read, so it is refused, and the old
  // "junk" is cleared all the same.
  get_string(port_, s, 0, CharSet{});
  EXPECT_EQ(port_status, status::bad_argument);
  EXPECT_TRUE(s.empty());
  get_string(port_, s, 0, chars("\r"));
  EXPECT_EQ(port_status, status::warning(status::nothing_waiting));
  arrive("OK");
  get_string(port_, s, 0, chars("\r"));
  EXPECT_EQ(s, "OK");
  EXPECT_EQ(port_status,
            status::warning(status::string_cut_short));  // ended because nothing more was waiting
  arrive("GO\rNEXT");
  get_string(port_, s, 0, chars("\r"));
  EXPECT_EQ(s, "GO\r");
  EXPECT_EQ(port_status, 0);
}

TEST_P(PortLayerTest, WaitForString) {
  struct Row {
    std::string input, pattern;
    bool ignore_case;
    std::uint16_t status;
    std::string left;  // what is still to be read afterwards
  };
  // In "aaab" the first two letters match, the third fails against 'b' and the match starts over,
  // so the final 'b' cannot complete it. The wait consumes what it reads: a time-out leaves
  // nothing, while a match leaves what follows the pattern, here "!".
  const Row rows[] = {
      {"aaab", "aab", false, status::warning(status::timed_out),
       ""},  // no back-tracking after a failed partial match
      {"xxaab!", "aab", false, 0, "!"},
      {"xxaab", "AAB", false, status::warning(status::timed_out), ""},
      {"xAaB!", "aab", true, 0, "!"},
      {"abc", "", false, status::warning(status::timed_out), ""},  // an empty pattern never matches
  };
  for (const Row& r : rows) {
    if (r.ignore_case) set_port_options(port_, opt_ignore_case);
    arrive(r.input);
    wait_for_string(port_, r.pattern, 18);
    EXPECT_EQ(port_status, r.status) << r.input << " / " << r.pattern;
    PString rest;
    get_string(port_, rest, 0, chars("!"));
    EXPECT_EQ(rest.str(), r.left) << r.input;
    clear_port_options(port_, opt_ignore_case);
    discard_input();
  }
  set_abort_check(port_, abort_now);
  wait_for_string(port_, "never", 18);
  EXPECT_EQ(port_status, status::warning(status::aborted));
}

TEST_P(PortLayerTest, OutputArrivesIntactAndInOrder) {
  std::string block;
  // Since 7 is odd, 256 consecutive steps give 256 different bytes, and i / 256 shifts each run by
  // one: i = 0 gives 0 and i = 256 gives 1. A lost or repeated stretch of 256 bytes therefore
  // shows in the comparison.
  for (int i = 0; i < 3000; ++i) block.push_back(static_cast<char>(i * 7 + i / 256));
  std::uint16_t written = 0;
  put_block_direct(port_, reinterpret_cast<const std::uint8_t*>(block.data()), 3000, written);
  EXPECT_EQ(port_status, 0);
  EXPECT_EQ(written, 3000);
  put_block(port_, reinterpret_cast<const std::uint8_t*>("|blk"), 4, written);
  EXPECT_EQ(written, 4);
  put_string(port_, "|end\r\n");
  EXPECT_EQ(port_status, 0);
  drain_output(port_, 182);
  EXPECT_EQ(port_status, 0);
  EXPECT_EQ(output_count(port_), 0);
  EXPECT_EQ(take_sent(*line_), block + "|blk|end\r\n");
  put_block(port_, reinterpret_cast<const std::uint8_t*>(""), 0, written);
  EXPECT_EQ(port_status, status::bad_argument);
}

TEST_P(PortLayerTest, FlushInputDiscardsWhatCameIn) {
  arrive("stale");
  EXPECT_EQ(input_count(port_), 5);
  flush_input(port_);
  EXPECT_EQ(input_count(port_), 0);
  EXPECT_FALSE(char_ready(port_));
  arrive("fresh");
  PString s;
  // An empty terminator set is allowed here because the maximum of 5 ends the read.
  get_string(port_, s, 5, CharSet{});
  EXPECT_EQ(s, "fresh");
}

TEST_P(PortLayerTest, CarrierAndDtr) {
  EXPECT_TRUE(carrier_detect(port_));
  line_->far_lines.dcd = false;
  // The far end's change becomes visible to the port only after the devices have been serviced.
  pump();
  EXPECT_FALSE(carrier_detect(port_));
  line_->far_lines.dcd = true;
  pump();
  EXPECT_TRUE(carrier_detect(port_));
  set_dtr(port_, false);
  pump();
  EXPECT_FALSE(line_->dtr);
  EXPECT_EQ(line_->hangups, 1);
  set_dtr(port_, true);
  pump();
  EXPECT_TRUE(line_->dtr);
}

// The abort check is a plain function without arguments, so its countdown lives here and must be
// set before the check is installed.
int polls_left = 0;
bool abort_after_polls() {
  // Starting from 50, the first 50 calls return false and the 51st, which reaches -1, returns
  // true.
  return --polls_left < 0;
}

// A line that takes nothing: the drain ends by the abort check instead of waiting forever.
TEST_P(PortLayerTest, DrainOutputEndsOnAStuckLine) {
  line_->max_send_per_call = 0;  // the far end takes nothing
  put_string(port_, "stuck");
  polls_left = 50;
  set_abort_check(port_, abort_after_polls);
  drain_output(port_, 1092);
  if (GetParam() == Driver::uart) {
    EXPECT_EQ(port_status, status::warning(status::aborted));
    EXPECT_GT(port_->out_count, 0);
  } else {
    EXPECT_EQ(port_status, 0);  // no output ring of its own: nothing to wait for
  }
  // Neither the aborted drain nor the immediate return may discard the text: once the line accepts
  // bytes again it must arrive whole.
  set_abort_check(port_, never_abort);
  line_->max_send_per_call = SIZE_MAX;
  EXPECT_EQ(take_sent(*line_), "stuck");
}

INSTANTIATE_TEST_SUITE_P(BothDrivers, PortLayerTest,
                         ::testing::Values(Driver::uart, Driver::fossil), driver_name);

TEST(TerminatorSets, CaseFolding) {
  struct Row {
    std::uint8_t in, also;
  };
  // Folding adds the code 32 away: 'G' is 71 and brings in 103. It is not symmetric at the edge,
  // since 64 adds 96 but 96 adds 128.
  for (Row r : {Row{'G', 'g'}, Row{'g', 'G'}, Row{'[', '{'}, Row{'{', '['}, Row{64, 96},
                Row{96, 128}, Row{128, 96}, Row{'_', 127}}) {
    CharSet set = fold_case(CharSet{r.in});
    EXPECT_TRUE(set.has(r.also)) << int(r.in);
    EXPECT_TRUE(set.has(r.in));
  }
  CharSet digits = fold_case(chars("09\r"));
  int n = 0;
  for (int c = 0; c < 256; ++c) n += digits.has(static_cast<std::uint8_t>(c));
  EXPECT_EQ(n, 3);  // nothing outside 64..128 is folded
}

}  // namespace

}  // namespace serial
