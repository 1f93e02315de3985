// The modem layer against a scripted modem on the far end of a UART-driver port.
#include "modem/modem.h"

#include <gtest/gtest.h>

#include "modem/scripted_modem.h"
#include "serial/serial_fixture.h"

namespace modem {

namespace status = serial::status;

namespace {

using namespace serial::fixture;
using modem_test::ScriptedModem;

// Each test gets a fresh port on an emulated UART with the scripted modem at its far end. uart_
// owns that modem, so far_ is valid only until uart_ is reset.
class ModemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    start_machine();
    auto far = std::make_unique<ScriptedModem>();
    // The raw pointer is taken before the move, which leaves the unique_ptr empty.
    far_ = far.get();
    uart_ = pc::make_uart(pc::UartType::u16550A, 0x3F8, 4, std::move(far));
    serial::open_port_keep_line(port_, 0, 5000, 5000);
    ASSERT_EQ(serial::port_status, 0);
    serial::set_dtr(port_, true);
    serial::set_rts(port_, true);
    modem_create(modem_, port_);
    ASSERT_EQ(serial::port_status, 0);
    ASSERT_NE(modem_, nullptr);
    // Forget what the setup itself caused, so the tests can count from zero: the DTR test expects
    // exactly two changes.
    far_->heard.clear();
    far_->dtr_changes.clear();
  }
  void TearDown() override {
    // modem_destroy takes the pointer by reference and clears it. The modem goes first and the
    // UART last, since the modem refers to the port on it.
    modem_destroy(modem_);
    EXPECT_EQ(modem_, nullptr);
    stop_machine();
    uart_.reset();
  }
  ScriptedModem* far_ = nullptr;
  std::unique_ptr<pc::Uart16550> uart_;
  serial::ComPort* port_ = nullptr;
  HayesModem* modem_ = nullptr;
};

TEST_F(ModemTest, StartsWithTheDocumentedValues) {
  EXPECT_EQ(modem_->port, port_);
  EXPECT_TRUE(modem_->await_response);
  // Timeouts are in timer ticks, about 18.2 a second: 182 ticks are 10 seconds and 1092 are 60.
  EXPECT_EQ(modem_->response_timeout, 182);
  EXPECT_EQ(modem_->long_response_timeout, 1092);
  EXPECT_EQ(modem_->command_pause, 2);
  EXPECT_EQ(modem_->command_prefix, "AT");
  // -1 stands for no result code, because 0 is a real one (OK).
  EXPECT_EQ(modem_->result_code, -1);
  EXPECT_EQ(modem_->connect_speed, 0);
  EXPECT_STREQ(hayes_commands.name, "hayes commands");
  EXPECT_EQ(hayes_commands.size, 110);
  EXPECT_EQ(hayes_responses.size, 120);
  EXPECT_EQ(hayes_codes.size, 60);
}

// Every answer, verbal and numeric, with and without the modem echoing the command.
TEST_F(ModemTest, AnswersAreClassified) {
  struct Row {
    std::string answer;  // as the modem sends it after the command
    std::uint16_t status;
    std::int32_t speed;
    std::string text;
    std::int16_t code;
  };
  // A verbal reply leaves the code at -1, a numeric one leaves the text empty. Matching ignores
  // case, but the text keeps the modem's spelling. "CONNECT 9600 LAPM COMPRESSION" has 29
  // characters, so the cut at 30 keeps one blank after it, which the trim then removes. Code 10 is
  // looked up as a connect with value 16, which gives 2400.
  const Row rows[] = {
      {"\r\nCONNECT 2400/ARQ\r\n", status::modem_connect, 2400, "CONNECT 2400/ARQ", -1},
      {"\r\nconnect 14400\r\n", status::modem_connect, 14400, "connect 14400", -1},
      {"\r\nCONNECT\r\n", status::modem_connect, 0, "CONNECT", -1},
      {"\r\nOK\r\n", 0, 0, "OK", -1},
      {"\r\nRING\r\n", status::modem_ring, 0, "RING", -1},
      {"\r\nNO CARRIER\r\n", status::warning(status::modem_no_carrier), 0, "NO CARRIER", -1},
      {"\r\nNO DIALTONE\r\n", status::warning(status::modem_no_dial_tone), 0, "NO DIALTONE", -1},
      {"\r\nBUSY\r\n", status::warning(status::modem_busy), 0, "BUSY", -1},
      {"\r\nNO ANSWER\r\n", status::warning(status::modem_no_answer), 0, "NO ANSWER", -1},
      {"\r\nERROR\r\n", status::warning(status::modem_error), 0, "ERROR", -1},
      {"\r\nVOICE\r\n", status::modem_unrecognised, 0, "VOICE", -1},
      {"\r\n\r\nOK\r\n", 0, 0, "OK", -1},  // a blank line before the reply
      // Cut to 30, then trimmed; the speed is read only up to the delimiter, so words after
      // the number leave it unknown.
      {"\r\nCONNECT 9600 LAPM COMPRESSION V42BIS\r\n", status::modem_connect, 0,
       "CONNECT 9600 LAPM COMPRESSION", -1},
      {"\r\nCONNECT 9600/LAPM COMPRESSION V42BIS\r\n", status::modem_connect, 9600,
       "CONNECT 9600/LAPM COMPRESSION", -1},
      {"0\r", 0, 0, "", 0},
      {"10\r", status::modem_connect, 2400, "", 10},
      {"5\r", status::modem_connect, 1200, "", 5},
      {"1\r", status::modem_connect, 0, "", 1},
      {"9\r", status::modem_unrecognised, 0, "", 9},
      {"3\r", status::warning(status::modem_no_carrier), 0, "", 3},
      {"7\r", status::warning(status::modem_busy), 0, "", 7},
      {"255\r", 0, 0, "", 255},
  };
  for (bool echo : {true, false}) {
    for (const Row& r : rows) {
      far_->echo = echo;
      far_->script["ATA"] = r.answer;
      // No row expects -1, so a speed of 0 after a connect must have been written by this command
      // and not left from the row before.
      modem_->connect_speed = -1;
      modem_command(modem_, cmd_answer, -1);
      std::string what = r.answer + (echo ? " (echo)" : "");
      EXPECT_EQ(serial::port_status, r.status) << what;
      // The speed is compared for connects only; in the other rows the 0 is not checked.
      if (status::base(r.status) == status::modem_connect) {
        EXPECT_EQ(modem_->connect_speed, r.speed) << what;
      }
      EXPECT_EQ(modem_->response_text.str(), r.text) << what;
      EXPECT_EQ(modem_->result_code, r.code) << what;
      EXPECT_EQ(modem_->verbal_response, r.code < 0) << what;
      EXPECT_EQ(modem_->command_flags, 0);
      // The command went out exactly once, whether or not the modem echoed it.
      EXPECT_EQ(far_->heard_text(), "ATA\r") << what;
      far_->heard.clear();
    }
  }
}

TEST_F(ModemTest, ResponsesThatAreNotUnderstood) {
  struct Row {
    std::string answer;
    std::uint16_t status;
  };
  // Junk before the reply and a letter after a digit break the form of an answer and give a
  // warning. HELLO is framed properly and merely unknown, so it gives the plain status.
  for (Row r : {Row{"#junk\r\n", status::warning(status::modem_unrecognised)},
                Row{"1X\r", status::warning(status::modem_unrecognised)},
                Row{"\r\nHELLO\r\n", status::modem_unrecognised}}) {
    far_->echo = false;
    far_->script["ATZ"] = r.answer;
    modem_command(modem_, cmd_reset, -1);
    EXPECT_EQ(serial::port_status, r.status) << r.answer;
    EXPECT_EQ(modem_->result_code, -1);
    pump();
    EXPECT_FALSE(serial::char_ready(port_)) << "what was not understood is not left behind";
    // A failed EXPECT does not stop the loop, so the flush keeps one row's leftovers out of the
    // next.
    serial::flush_input(port_);
  }
}

TEST_F(ModemTest, NoAnswerTimesOutWithClearedResults) {
  far_->silent = true;
  // Old results are planted so that the test can tell a cleared field from an untouched one.
  modem_->response_text = "old";
  modem_->result_code = 5;
  std::int64_t t0 = pc::clock::monotonic_ms();
  modem_command(modem_, cmd_dial, -1);  // dialling waits the long time
  EXPECT_EQ(serial::port_status, status::warning(status::timed_out));
  EXPECT_TRUE(modem_->response_text.empty());
  EXPECT_EQ(modem_->result_code, -1);
  // The long timeout is 1092 / 18.2 = 60 seconds; the bound leaves a second to spare.
  EXPECT_GE(pc::clock::monotonic_ms() - t0, 59000);
  t0 = pc::clock::monotonic_ms();
  modem_command(modem_, cmd_echo, 0);
  EXPECT_EQ(serial::port_status, status::warning(status::timed_out));
  EXPECT_LT(pc::clock::monotonic_ms() - t0, 12000);  // the normal 10 s for others
  // Nothing cleared the record between the two commands, so both are in it. An argument of -1 adds
  // no digit, while 0 is sent as one.
  EXPECT_EQ(far_->heard_text(), "ATD\rATE0\r");
}

TEST_F(ModemTest, CommandsAreBuiltFromTheTable) {
  struct Row {
    std::uint8_t id;
    std::int16_t arg;
    std::string sent;
  };
  // Most commands are prefix, letters, argument and carriage return; "A/" and "+++" go out bare,
  // with neither prefix nor carriage return.
  for (Row r :
       {Row{cmd_hook, 0, "ATH0\r"}, Row{cmd_register, 7, "ATS7\r"}, Row{cmd_dtr_mode, 2, "AT&D2\r"},
        Row{cmd_repeat, -1, "A/"}, Row{cmd_dial, 5, "ATD5\r"}, Row{cmd_escape, -1, "+++"}}) {
    far_->heard.clear();
    // Without this each command would wait for an answer. It stays off for the rest of the test,
    // so pump() has to run before the modem's record is compared.
    modem_->await_response = false;
    modem_command(modem_, r.id, r.arg);
    pump();
    EXPECT_EQ(far_->heard_text(), r.sent) << int(r.id);
  }
  far_->heard.clear();
  // The table has no command 18: it is refused before a single character is sent.
  modem_command(modem_, 18, -1);
  EXPECT_EQ(serial::port_status, status::unknown_modem_command);
  pump();
  EXPECT_TRUE(far_->heard.empty());
  // Characters go 10 ms apart.
  modem_command(modem_, cmd_reset, -1);
  pump();
  // The four characters are A, T, Z and the carriage return.
  ASSERT_EQ(far_->heard.size(), 4u);
  for (std::size_t i = 1; i < far_->heard.size(); ++i)
    EXPECT_GE(far_->heard[i].ms - far_->heard[i - 1].ms, 10);
}

bool abort_now() {
  return true;
}

TEST_F(ModemTest, AbortDuringTheCommandPauseSendsNothing) {
  // The check says yes from its first call, so the command ends in the pause before its first
  // character and not even the prefix goes out.
  serial::set_abort_check(port_, abort_now);
  modem_command(modem_, cmd_hook, 0);
  EXPECT_EQ(serial::port_status, status::warning(status::aborted));
  pump();
  EXPECT_TRUE(far_->heard.empty());
}

TEST_F(ModemTest, ErrorCorrectionMarker) {
  far_->script["ATA"] = "\r\nCONNECT 2400/ARQ\r\n";
  modem_command(modem_, cmd_answer, -1);
  EXPECT_FALSE(modem_->error_correction);  // empty marker: never
  modem_->error_correction_marker = "ARQ";
  modem_command(modem_, cmd_answer, -1);
  EXPECT_TRUE(modem_->error_correction);
  far_->script["ATA"] = "\r\nCONNECT 2400\r\n";
  // A reply without the marker has to clear the flag that the reply before it set.
  modem_command(modem_, cmd_answer, -1);
  EXPECT_FALSE(modem_->error_correction);
}

TEST_F(ModemTest, HangUpByDtr) {
  // A speed other than 0 is planted so that the last check can see the hang-up reset it.
  modem_->connect_speed = 2400;
  std::uint32_t start = pc::clock::ticks();
  modem_hang_up(modem_, 0, true);
  EXPECT_EQ(serial::port_status, 0);
  pump();
  ASSERT_EQ(far_->dtr_changes.size(), 2u);
  EXPECT_FALSE(far_->dtr_changes[0].dtr);
  EXPECT_TRUE(far_->dtr_changes[1].dtr);
  EXPECT_LE(far_->dtr_changes[0].tick - start, 1u);
  // DTR stays low for 8 to 10 ticks, roughly half a second, and is then raised again so the port
  // can be used for the next call.
  EXPECT_GE(far_->dtr_changes[1].tick - far_->dtr_changes[0].tick, 8u);
  EXPECT_LE(far_->dtr_changes[1].tick - far_->dtr_changes[0].tick, 10u);
  EXPECT_TRUE(far_->heard.empty());
  EXPECT_EQ(modem_->connect_speed, 0);
}

TEST_F(ModemTest, HangUpByCommand) {
  for (bool echo : {true, false}) {
    far_->echo = echo;
    far_->heard.clear();
    modem_->connect_speed = 2400;
    std::uint32_t start = pc::clock::ticks();
    modem_hang_up(modem_, 0, false);
    EXPECT_EQ(serial::port_status, 0) << echo;
    pump();
    // This has to be an ASSERT: the checks below index the first four characters heard.
    ASSERT_EQ(far_->heard_text(), "+++ATH0\r") << echo;
    // A guard pause of 27 ticks before the escape and after it.
    EXPECT_GE(far_->heard[0].tick - start, 27u);
    // heard[2] is the last plus and heard[3] the A of ATH0. 27 ticks are about 1.5 seconds; a
    // Hayes modem needs silence around the pluses, or it takes them for data.
    EXPECT_GE(far_->heard[3].tick - far_->heard[2].tick, 27u);
    EXPECT_EQ(modem_->connect_speed, 0);
    EXPECT_TRUE(modem_->await_response);  // restored after the escape
    EXPECT_TRUE(far_->dtr_changes.empty());
  }
}

TEST(ModemTables, Lookups) {
  start_machine();
  HayesModem* m = nullptr;
  // The lookups use only the modem's tables, so no port is given.
  modem_create(m, nullptr);
  ASSERT_NE(m, nullptr);
  struct Reply {
    const char* reply;
    std::uint8_t type;
  };
  // Type 99 means no match, also for an empty reply. Case does not matter and the reply may run on
  // past the table's entry: "RINGING" still counts as type 2.
  for (Reply r : {Reply{"NO DIALTONE", 6}, Reply{"no tone", 6}, Reply{"CONNECT 2400", 1},
                  Reply{"RINGING", 2}, Reply{"OK", 0}, Reply{"HELLO", 99}, Reply{"", 99}})
    EXPECT_EQ(match_response(m, r.reply), r.type) << r.reply;
  std::uint16_t value = 1;
  EXPECT_EQ(find_result_code(m, 10, value), 1);
  EXPECT_EQ(value, 16);
  EXPECT_EQ(find_result_code(m, 0, value), 0);
  // A code that is not in the table gives 99 and also sets value to 0, so the caller does not keep
  // one from an earlier lookup.
  EXPECT_EQ(find_result_code(m, 11, value), 99);
  EXPECT_EQ(value, 0);
  struct Speed {
    std::uint16_t value;
    std::int32_t speed;
  };
  // The value is a set of bits: 17 is 16 + 1 and still gives 2400, as the 1 names no speed. 24 is
  // 16 + 8, two speeds at once, and gives 0.
  for (Speed s : {Speed{4, 600}, Speed{8, 1200}, Speed{17, 2400}, Speed{64, 7200},
                  Speed{512, 14400}, Speed{2, 0}, Speed{24, 0}, Speed{1024, 0}})
    EXPECT_EQ(speed_of_result_value(s.value), s.speed) << s.value;
  // The number ends at the slash, extra blanks before it are skipped, and a reply without a number
  // or without CONNECT gives 0.
  EXPECT_EQ(connect_speed_of(m, "CONNECT 2400/ARQ"), 2400);
  EXPECT_EQ(connect_speed_of(m, "CONNECT  19200 \r"), 19200);
  EXPECT_EQ(connect_speed_of(m, "CONNECT FAST"), 0);
  EXPECT_EQ(connect_speed_of(m, "NO CARRIER"), 0);
  EXPECT_EQ(trim_blanks(" \t OK\r\n"), "OK");
  // The result is a position in the table, not the ID: command 1 sits at position 0, and -1 means
  // not found.
  EXPECT_EQ(find_command(m, 18), -1);
  EXPECT_EQ(find_command(m, 1), 0);
  modem_destroy(m);
  serial::fail_allocations_after(0);
  // A pointer that is not null and never followed: only modem_create can have set it to null when
  // the allocation fails.
  m = reinterpret_cast<HayesModem*>(1);
  modem_create(m, nullptr);
  // Allocations must work again before the machine is stopped and later tests run.
  serial::fail_allocations_after(-1);
  EXPECT_EQ(m, nullptr);
  EXPECT_EQ(serial::port_status, status::no_memory);
  stop_machine();
}

}  // namespace

}  // namespace modem
