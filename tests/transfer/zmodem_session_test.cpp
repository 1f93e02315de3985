// Whole sender sessions on COM1 through the UART driver, over an in-memory line whose far end
// the test plays, on the simulated clock: the ways a session is cancelled or given up.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "pc/clock.h"
#include "serial/port_status.h"
#include "serial/serial_fixture.h"
#include "transfer/support/zmodem_headers.h"
#include "transfer/zmodem.h"

namespace fs = std::filesystem;

namespace {

using namespace serial::fixture;
using zmtest::hex_header;

int count_of(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1))
    ++n;
  return n;
}

std::vector<std::uint16_t> events;
int abort_calls_left = -1;  // the abort check answers true when this reaches 0

bool abort_when_due() {
  return abort_calls_left >= 0 && abort_calls_left-- == 0;
}

class ZmodemSession : public ::testing::Test {
 protected:
  void SetUp() override {
    start_machine();
    transfer::init_time_base();
    line_ = std::make_shared<pc::MemoryLineState>();
    uart_ = uart_on(line_);
    serial::install_uart_driver();
    serial::open_port_keep_line(port_, 0, 5000, 5000);
    ASSERT_EQ(serial::port_status, 0);
    serial::set_dtr(port_, true);
    serial::set_rts(port_, true);
    pump();
    dir_ = fs::temp_directory_path() / ("zmsess_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    std::ofstream(dir_ / "data.bin", std::ios::binary) << std::string(20000, 'x');
    events.clear();
    abort_calls_left = -1;
  }
  void TearDown() override {
    serial::close_all_ports();
    stop_machine();
    uart_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs a session offering data.bin with the far end's bytes already on the line.
  std::uint16_t send(const std::string& from_receiver, transfer::IdleHook idle = nullptr) {
    feed(*line_, from_receiver);
    transfer::TransferProtocol* p = nullptr;
    transfer::zmodem_create(p, port_);
    EXPECT_NE(p, nullptr);
    std::string mask = (dir_ / "data.bin").string();
    for (char& c : mask)
      if (c == '/') c = '\\';
    transfer::set_file_mask(*p, PString(mask));
    p->log_hook = [](transfer::TransferProtocol&, std::uint16_t event) { events.push_back(event); };
    p->idle_hook = idle;
    transfer::zmodem_send_files(*p);
    std::uint16_t outcome = serial::port_status;
    file_left_open_ = p->file_open;
    transfer::zmodem_destroy(p);
    sent_ += take_sent(*line_);
    return outcome;
  }

  std::shared_ptr<pc::MemoryLineState> line_;
  std::unique_ptr<pc::Uart16550> uart_;
  serial::ComPort* port_ = nullptr;
  fs::path dir_;
  std::string sent_;
  bool file_left_open_ = false;
};

const std::string cancel_sequence = std::string(8, '\x18') + std::string(10, '\x08');

// Five CANs in a row end the session at once, while the offered file waits for its answer;
// the file is closed and logged as aborted.
TEST_F(ZmodemSession, FiveCansFromTheReceiverCancel) {
  std::string zrinit = hex_header(transfer::zrinit, 0, 0, 0,
                                  transfer::canfdx | transfer::canovio | transfer::canfc32);
  EXPECT_EQ(send(zrinit + std::string(5, '\x18')), serial::status::cancelled);
  EXPECT_FALSE(file_left_open_);
  EXPECT_EQ(events,
            (std::vector<std::uint16_t>{transfer::log_file_begins, transfer::log_file_aborted}));
  EXPECT_EQ(count_of(sent_,
                     "**\x18"
                     "B00"),
            1)
      << "no ZRQINIT after the ZRINIT";
}

// Four CANs, then anything else, are line noise: the count starts again.
TEST_F(ZmodemSession, FourCansAndAnotherByteDoNotCancel) {
  std::string zrinit = hex_header(transfer::zrinit, 0, 0, 0,
                                  transfer::canfdx | transfer::canovio | transfer::canfc32);
  std::string skip = hex_header(transfer::zskip);
  std::string zfin = hex_header(transfer::zfin);
  EXPECT_EQ(send(zrinit + std::string(4, '\x18') + "x" + skip + zfin), 0);
  EXPECT_EQ(events,
            (std::vector<std::uint16_t>{transfer::log_file_begins, transfer::log_file_skipped}));
  EXPECT_NE(sent_.find("OO"), std::string::npos);
}

// The door's ESC: an abort check that answers true in the data phase sends 8 CAN and 10
// backspaces, which are the last bytes on the line, and the session ends cancelled.
TEST_F(ZmodemSession, LocalAbortSendsTheCancelSequence) {
  std::string zrinit = hex_header(transfer::zrinit, 0, 0, 0,
                                  transfer::canfdx | transfer::canovio | transfer::canfc32);
  std::string zrpos = hex_header(transfer::zrpos);
  abort_calls_left = 12;
  serial::set_abort_check(port_, abort_when_due);
  EXPECT_EQ(send(zrinit + zrpos), serial::status::cancelled);
  serial::set_abort_check(port_, nullptr);
  ASSERT_GE(sent_.size(), cancel_sequence.size());
  EXPECT_EQ(sent_.substr(sent_.size() - cancel_sequence.size()), cancel_sequence);
  EXPECT_NE(sent_.find("\x18"
                       "C\x0a"),
            std::string::npos)
      << "the data had begun";
  EXPECT_FALSE(file_left_open_);
  EXPECT_EQ(events,
            (std::vector<std::uint16_t>{transfer::log_file_begins, transfer::log_file_aborted}));
}

// A receiver that asks for the file's CRC before it decides: the answer is the CRC-32 that
// every other tool computes for the file (0x46ce8aac for "hello" CR LF), least significant
// byte in ZP0; then it skips the file and the session closes normally.
TEST_F(ZmodemSession, ZcrcIsAnsweredWithTheFilesCrc32) {
  std::ofstream(dir_ / "data.bin", std::ios::binary | std::ios::trunc) << "hello\r\n";
  std::string zrinit = hex_header(transfer::zrinit, 0, 0, 0,
                                  transfer::canfdx | transfer::canovio | transfer::canfc32);
  EXPECT_EQ(send(zrinit + hex_header(transfer::zcrc) + hex_header(transfer::zskip) +
                 hex_header(transfer::zfin)),
            0);
  EXPECT_NE(sent_.find("**\x18"
                       "B0dac8ace46"),
            std::string::npos)
      << ::testing::PrintToString(sent_);
  EXPECT_EQ(events,
            (std::vector<std::uint16_t>{transfer::log_file_begins, transfer::log_file_skipped}));
}

// The line the carrier tests drop, and when: once this many bytes of the file went out, or
// (below 0) while the first ZRQINIT waits for its answer.
pc::MemoryLineState* dropping_line = nullptr;
std::int32_t drop_after = 0;
std::int32_t dropped_at = -1;

void drop_carrier_when_due(transfer::TransferProtocol& p) {
  const bool due = drop_after < 0
                       ? transfer::zmodem_of(p).sender_state == transfer::SenderState::await_zrinit
                       : p.bytes_transferred >= drop_after;
  if (due && dropped_at < 0) {
    dropping_line->far_lines.dcd = false;
    dropped_at = serial::bios_ticks();
  }
}

// A caller who hangs up ends the session at once, cancelled, whether the receiver had not yet
// answered or the data was flowing; a file begun is closed and logged as aborted.
TEST_F(ZmodemSession, CarrierLossEndsTheSessionAtOnce) {
  struct Case {
    const char* when;
    std::string from_receiver;
    std::int32_t drop_after;
    std::vector<std::uint16_t> events;
  };
  const std::string zrinit = hex_header(transfer::zrinit, 0, 0, 0,
                                        transfer::canfdx | transfer::canovio | transfer::canfc32);
  const Case cases[] = {
      {"before the receiver's first answer", "", -1, {}},
      {"in the middle of the data",
       zrinit + hex_header(transfer::zrpos),
       8192,
       {transfer::log_file_begins, transfer::log_file_aborted}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    line_->far_lines.dcd = true;
    pump();
    events.clear();
    dropping_line = line_.get();
    drop_after = c.drop_after;
    dropped_at = -1;
    EXPECT_EQ(send(c.from_receiver, drop_carrier_when_due), serial::status::cancelled);
    ASSERT_GE(dropped_at, 0);
    EXPECT_LT(serial::bios_ticks() - dropped_at, 5) << "the hang-up waited for a time-out";
    EXPECT_EQ(events, c.events);
    EXPECT_FALSE(file_left_open_);
    line_->from_far.clear();
  }
}

// A line that never had carrier (a cable without the signal) is not watched: the session runs.
TEST_F(ZmodemSession, ALineWithoutCarrierIsNotWatched) {
  line_->far_lines.dcd = false;
  pump();
  std::string zrinit = hex_header(transfer::zrinit, 0, 0, 0,
                                  transfer::canfdx | transfer::canovio | transfer::canfc32);
  EXPECT_EQ(send(zrinit + hex_header(transfer::zskip) + hex_header(transfer::zfin)), 0);
  EXPECT_EQ(events,
            (std::vector<std::uint16_t>{transfer::log_file_begins, transfer::log_file_skipped}));
}

// A receiver that answers the ZFIN with ZRINIT has not seen it yet (it was still asking for
// files): the ZFIN goes again, and the receiver's ZFIN gets "OO". A receiver that keeps asking
// is given up after ten more, as a closed session.
TEST_F(ZmodemSession, ZfinIsSentAgainWhileTheReceiverStillAsksForFiles) {
  const std::string zrinit = hex_header(transfer::zrinit, 0, 0, 0,
                                        transfer::canfdx | transfer::canovio | transfer::canfc32);
  const std::string zfin_sent =
      "**\x18"
      "B08";
  struct Case {
    const char* what;
    int zrinits_after_zfin;
    bool answered;
  };
  for (const Case& c : {Case{"one more ZRINIT", 1, true}, Case{"ZRINIT for ever", 40, false}}) {
    SCOPED_TRACE(c.what);
    sent_.clear();
    events.clear();
    std::string answers = zrinit + hex_header(transfer::zskip);
    for (int i = 0; i < c.zrinits_after_zfin; ++i) answers += zrinit;
    if (c.answered) answers += hex_header(transfer::zfin);
    EXPECT_EQ(send(answers), 0);
    EXPECT_EQ(count_of(sent_, zfin_sent), c.answered ? 2 : 11);
    EXPECT_EQ(sent_.ends_with("OO"), c.answered);
    EXPECT_EQ(events,
              (std::vector<std::uint16_t>{transfer::log_file_begins, transfer::log_file_skipped}));
    line_->from_far.clear();
  }
}

// A receiver that never answers: ZRQINIT goes out 11 times in all, 1092 ticks apart, then the
// session ends with receiver_silent and no file was opened.
TEST_F(ZmodemSession, SilentReceiverEndsWith9934) {
  std::int32_t start = serial::bios_ticks();
  EXPECT_EQ(send(""), serial::status::receiver_silent);
  std::int32_t elapsed = serial::bios_ticks() - start;
  EXPECT_EQ(count_of(sent_,
                     "**\x18"
                     "B00"),
            11);
  EXPECT_TRUE(sent_.starts_with("rz\r"));
  EXPECT_GE(elapsed, 11 * 1092);
  EXPECT_LT(elapsed, 11 * 1092 + 40);
  EXPECT_TRUE(events.empty());
}

// ZDATA positions in what the sender sent (binary headers with CRC-32).
std::vector<std::int32_t> zdata_positions(const std::string& sent) {
  std::vector<std::int32_t> out;
  const std::string start =
      "*\x18"
      "C\x0a";
  for (std::size_t at = sent.find(start); at != std::string::npos; at = sent.find(start, at + 1)) {
    std::uint32_t v = 0;
    std::size_t i = at + start.size();
    for (int k = 0; k < 4 && i < sent.size(); ++k) {
      std::uint8_t b = static_cast<std::uint8_t>(sent[i++]);
      if (b == 0x18 && i < sent.size()) b = static_cast<std::uint8_t>(sent[i++] ^ 0x40);
      v |= static_cast<std::uint32_t>(b) << (8 * k);
    }
    out.push_back(static_cast<std::int32_t>(v));
  }
  return out;
}

// A session stepped by hand, the far end answering between steps.
class ZmodemStepped : public ZmodemSession {
 protected:
  void begin(const char* file = "data.bin") {
    transfer::zmodem_create(p_, port_);
    ASSERT_NE(p_, nullptr);
    std::string mask = (dir_ / file).string();
    for (char& c : mask)
      if (c == '/') c = '\\';
    transfer::set_file_mask(*p_, PString(mask));
    zmodem_send_files_prepare();
  }
  // What zmodem_send_files does before its loop.
  void zmodem_send_files_prepare() {
    transfer::ZmodemSender& z = transfer::zmodem_of(*p_);
    p_->first_search = true;
    transfer::reset_statistics(*p_);
    z.sender_state = transfer::SenderState::start;
    z.saved_status = 0;
    serial::port_status = 0;
  }
  // Steps until the condition holds, letting the line and the clock move; bounded by time.
  template <class F>
  void step_until(F done, std::chrono::seconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      if (transfer::zmodem_step(*p_) == transfer::StepResult::waiting) pc::idle();
      sent_ += take_sent(*line_, 5);
    }
    ASSERT_TRUE(done());
  }
  // Steps without letting the clock move: what the sender does with what came, at once.
  void step_now(int steps = 50) {
    for (int i = 0; i < steps; ++i) {
      transfer::zmodem_step(*p_);
      sent_ += take_sent(*line_, 5);
    }
  }
  // Steps on with the far end silent for this many ticks of the simulated clock.
  void step_for(std::int32_t ticks) {
    const std::int32_t from = serial::bios_ticks();
    step_until([&] { return serial::bios_ticks() - from >= ticks; });
  }
  void answer(const std::string& bytes) {
    feed(*line_, bytes);
    pump(200);
  }
  transfer::SenderState state() { return transfer::zmodem_of(*p_).sender_state; }
  void TearDown() override {
    if (p_ != nullptr) transfer::zmodem_destroy(p_);
    ZmodemSession::TearDown();
  }
  transfer::TransferProtocol* p_ = nullptr;
};

std::string zrpos(std::int32_t at) {
  return zmtest::hex_header_at(transfer::zrpos, static_cast<std::uint32_t>(at));
}
std::string zack(std::int32_t at) {
  return zmtest::hex_header_at(transfer::zack, static_cast<std::uint32_t>(at));
}

std::string zrinit_crc32() {
  return hex_header(transfer::zrinit, 0, 0, 0,
                    transfer::canfdx | transfer::canovio | transfer::canfc32);
}

const std::string znak_header =
    "*\x18"
    "C\x06";
const std::string zfin_header =
    "**\x18"
    "B08";
const std::string zeof_header =
    "*\x18"
    "C\x0b";

// A ZRPOS in the stream: the queued data goes, the block size halves and a new ZDATA header at
// the asked place starts a stretch that ends asking for a ZACK (a probe), and then nothing until
// the probe is answered. Within it the block size comes back as always: four halved blocks, then
// full ones. A ZRPOS for the same place while the probe waits (the receiver still reading the
// old data, or finding the probe damaged) sends the probe again from there, without another
// halving; a ZACK for any other place answers an earlier probe and changes nothing. The probe's
// ZACK starts the data after it. A ZRPOS for that place once the data flows is a new request,
// and the data restarts at once.
TEST_F(ZmodemStepped, RestartProbesWithAStretchAndWaitsForItsAnswer) {
  begin();
  // A receiver as slow as the longest wait allows: no probe goes again for silence here.
  transfer::zmodem_of(*p_).silence_ms = transfer::max_silence_ms;
  answer(zrinit_crc32());
  step_until([&] { return state() == transfer::SenderState::await_zfile_answer; });
  answer(zrpos(0));
  step_until([&] { return p_->send_position >= 8192; });

  answer(zrpos(2048));
  const std::size_t mark = sent_.size();
  std::vector<std::uint16_t> sizes;
  std::int32_t last = 2048;
  step_until([&] {
    if (zdata_positions(sent_).size() == 2 && p_->send_position != last) {
      sizes.push_back(static_cast<std::uint16_t>(p_->send_position - last));
      last = p_->send_position;
    }
    return state() == transfer::SenderState::await_zack;
  });
  step_now();
  const std::int32_t probe_end = 2048 + static_cast<std::int32_t>(transfer::first_stretch);
  EXPECT_EQ(sizes, (std::vector<std::uint16_t>{512, 512, 512, 512, 1024, 1024}));
  EXPECT_EQ(p_->send_position, probe_end) << "one stretch before the probe is answered";
  EXPECT_EQ(zdata_positions(sent_), (std::vector<std::int32_t>{0, 2048}));
  const std::string probe = sent_.substr(mark);
  EXPECT_EQ(probe.find(std::string(512, 'x')), probe.find('x')) << "the probe carries data";
  EXPECT_EQ(count_of(probe, "\x18k"), 1);
  EXPECT_EQ(probe.rfind("\x18k"), probe.rfind('x') + 1) << "the probe ends asking for a ZACK";

  answer(zrpos(2048));
  step_until([&] { return zdata_positions(sent_).size() == 3; });
  step_until([&] { return state() == transfer::SenderState::await_zack; });
  answer(zack(2048 + 512));  // answers no probe of this restart
  step_now();
  EXPECT_EQ(zdata_positions(sent_).back(), 2048);
  EXPECT_EQ(p_->block_size, 1024) << "no new halving";
  EXPECT_EQ(p_->send_position, probe_end);
  EXPECT_EQ(state(), transfer::SenderState::await_zack);
  EXPECT_EQ(p_->total_errors, 1);

  answer(zack(probe_end));
  step_until([&] { return p_->send_position >= probe_end + 4096; });
  EXPECT_EQ(zdata_positions(sent_), (std::vector<std::int32_t>{0, 2048, 2048, probe_end}));
  EXPECT_EQ(count_of(sent_, znak_header), 0);

  answer(zrpos(2048));
  const std::int32_t asked_at = serial::bios_ticks();
  step_until([&] { return zdata_positions(sent_).size() == 5; });
  EXPECT_LT(serial::bios_ticks() - asked_at, 5) << "the restart waited for the clock";
  EXPECT_EQ(zdata_positions(sent_).back(), 2048);
  EXPECT_EQ(p_->block_size, 512) << "halved once more";
  EXPECT_EQ(p_->total_errors, 2);
}

// The probe never answered (its header or its end damaged on the way, so the receiver says
// nothing): after a short silence, not the receiver's own time-out of seconds, the probe goes
// again from the restart position, and each further silence is allowed twice as long.
TEST_F(ZmodemStepped, AnUnansweredProbeIsSentAgainAtTheLinesPace) {
  begin();
  answer(zrinit_crc32());
  step_until([&] { return state() == transfer::SenderState::await_zfile_answer; });
  answer(zrpos(0));
  step_until([&] { return p_->send_position >= 8192; });
  answer(zrpos(2048));
  step_until([&] { return state() == transfer::SenderState::await_zack; });
  const std::int32_t probe_end = p_->send_position;

  std::int64_t waiting_since = pc::clock::monotonic_ms();
  step_until([&] { return zdata_positions(sent_).size() == 3; });
  const std::int64_t first_wait = pc::clock::monotonic_ms() - waiting_since;
  EXPECT_GE(first_wait, transfer::min_silence_ms);
  EXPECT_LT(first_wait, transfer::min_silence_ms + 55) << "not stretched to the clock's tick";
  EXPECT_EQ(zdata_positions(sent_).back(), 2048);

  step_until([&] { return state() == transfer::SenderState::await_zack; });
  waiting_since = pc::clock::monotonic_ms();
  step_until([&] { return zdata_positions(sent_).size() == 4; });
  EXPECT_GE(pc::clock::monotonic_ms() - waiting_since, 2 * transfer::min_silence_ms);
  EXPECT_EQ(zdata_positions(sent_).back(), 2048);
  EXPECT_EQ(p_->block_size, 1024) << "no new request, no new halving";

  step_until([&] { return state() == transfer::SenderState::await_zack; });
  EXPECT_EQ(p_->send_position, probe_end);
  answer(zack(probe_end));
  step_until([&] { return p_->send_position >= probe_end + 2048; });
  EXPECT_EQ(zdata_positions(sent_).back(), probe_end);
}

// A header from the receiver often comes in pieces, with blocks sent between them: it is still
// read whole and right, so a request to go back is followed at once, never answered with ZNAK.
TEST_F(ZmodemStepped, AHeaderInPiecesBetweenBlocksIsReadRight) {
  begin();
  answer(zrinit_crc32());
  step_until([&] { return state() == transfer::SenderState::await_zfile_answer; });
  answer(zrpos(0));
  step_until([&] { return p_->send_position >= 4096; });
  const std::string request = zrpos(3072);
  answer(request.substr(0, 9));
  const std::int32_t before = p_->send_position;
  step_until([&] { return p_->send_position > before + 1024; });
  answer(request.substr(9));
  step_until([&] { return zdata_positions(sent_).size() == 2; });
  EXPECT_EQ(zdata_positions(sent_).back(), 3072);
  EXPECT_EQ(count_of(sent_, znak_header), 0);
  EXPECT_EQ(p_->total_errors, 1);
}

// Once the receiver has asked for data again, the file's last block asks for its ZACK before
// ZEOF goes: a receiver that lost the header of that stretch stays silent, and the stretch goes
// again from its ZDATA header at the line's pace. A ZEOF met by silence goes again the same way;
// the receiver's ZRINIT ends the file. So does a ZFIN met by silence; the receiver's ZFIN is
// answered with "OO".
TEST_F(ZmodemStepped, OnADamagedLineTheEndOfTheFileIsAcknowledgedBeforeZeof) {
  begin();
  answer(zrinit_crc32());
  step_until([&] { return state() == transfer::SenderState::await_zfile_answer; });
  answer(zrpos(0));
  step_until([&] { return p_->send_position >= 8192; });
  answer(zrpos(18000));  // the probe from there reaches the end of the file
  step_until([&] { return p_->send_position == 20000; });
  step_until([&] { return state() == transfer::SenderState::await_zack; });
  EXPECT_EQ(count_of(sent_, zeof_header), 0) << "ZEOF before the last block's ZACK";
  EXPECT_EQ(sent_.rfind("\x18k"), sent_.rfind('x') + 1) << "the last block asks for a ZACK";

  step_until([&] { return zdata_positions(sent_).size() == 3; });
  EXPECT_EQ(zdata_positions(sent_).back(), 18000) << "the stretch from its header again";
  step_until([&] { return state() == transfer::SenderState::await_zack; });
  answer(zack(20000));
  step_until([&] { return count_of(sent_, zeof_header) == 1; });

  const std::int64_t sent_at = pc::clock::monotonic_ms();
  step_until([&] { return count_of(sent_, zeof_header) == 2; });
  EXPECT_LT(pc::clock::monotonic_ms() - sent_at, transfer::max_silence_ms);
  answer(zrinit_crc32());
  step_until([&] { return state() == transfer::SenderState::await_zfin; });
  EXPECT_FALSE(p_->file_open);

  const std::int64_t zfin_at = pc::clock::monotonic_ms();
  step_until([&] { return count_of(sent_, zfin_header) == 2; });
  EXPECT_LT(pc::clock::monotonic_ms() - zfin_at, transfer::max_silence_ms);
  answer(zmtest::hex_header_at(transfer::zfin, 0));
  step_until([&] { return state() == transfer::SenderState::done; });
  EXPECT_EQ(sent_.substr(sent_.size() - 2), "OO");
  EXPECT_EQ(serial::port_status, 0);
}

// On a clean line the end of the file streams as it always has: the last block ends in ZCRCE
// and ZEOF follows at once.
TEST_F(ZmodemStepped, OnACleanLineZeofFollowsTheLastBlock) {
  begin();
  answer(zrinit_crc32());
  step_until([&] { return state() == transfer::SenderState::await_zfile_answer; });
  answer(zrpos(0));
  step_until([&] { return count_of(sent_, zeof_header) == 1; });
  EXPECT_EQ(sent_.rfind("\x18h"), sent_.rfind('x') + 1);
  EXPECT_EQ(count_of(sent_, "\x18k"), 1) << "only the file information asks for a ZACK";

  answer(zrinit_crc32());
  step_until([&] { return state() == transfer::SenderState::await_zfin; });
  step_for(100);
  EXPECT_EQ(count_of(sent_, zfin_header), 1) << "ZFIN waits for its answer's time-out";
}

// Once the receiver has asked for data again, the stream stops after a stretch of data for the
// receiver's ZACK, so that what follows a damaged byte is not sent far ahead in vain. The first
// restart's probe is the first stretch; each stretch that comes through makes the next a block
// longer, each further restart halves it; a receiver silent at the end of a stretch gets the
// stretch again from its ZDATA header.
TEST_F(ZmodemStepped, OnADamagedLineTheStreamWaitsForAZackAfterEachStretch) {
  std::ofstream(dir_ / "long.bin", std::ios::binary) << std::string(300000, 'x');
  begin("long.bin");
  answer(zrinit_crc32());
  step_until([&] { return state() == transfer::SenderState::await_zfile_answer; });
  answer(zrpos(0));
  step_until([&] { return p_->send_position >= 100000; });
  EXPECT_EQ(count_of(sent_, "\x18k"), 1) << "a clean line streams without waiting";

  const std::int32_t block = 1024, first = static_cast<std::int32_t>(transfer::first_stretch);
  // Answers the stretch that waits and lets the next one go until it waits; its length.
  auto next_stretch = [&] {
    const std::int32_t from = p_->send_position;
    answer(zack(from));
    step_until([&] { return state() == transfer::SenderState::read_block; });
    step_until([&] { return state() == transfer::SenderState::await_zack; });
    EXPECT_EQ(zdata_positions(sent_).back(), from);
    EXPECT_EQ(sent_.rfind("\x18k"), sent_.rfind('x') + 1) << "the stretch ends asking for a ZACK";
    return p_->send_position - from;
  };
  answer(zrpos(8192));
  step_until([&] { return state() == transfer::SenderState::await_zack; });
  EXPECT_EQ(p_->send_position - 8192, first) << "the probe";
  const std::int32_t second = next_stretch();
  EXPECT_GE(second, first + block);
  EXPECT_LT(second, first + 2 * block);
  const std::int32_t third = next_stretch();
  EXPECT_GE(third, first + 2 * block);
  EXPECT_LT(third, first + 3 * block);

  // Silent at the end of a stretch: the stretch again, from its header.
  const std::int32_t third_start = p_->send_position - third;
  const std::size_t headers = zdata_positions(sent_).size();
  step_until([&] { return zdata_positions(sent_).size() == headers + 1; });
  EXPECT_EQ(zdata_positions(sent_).back(), third_start);
  step_until([&] { return state() == transfer::SenderState::await_zack; });

  answer(zrpos(third_start + 2048));
  step_until([&] { return zdata_positions(sent_).back() == third_start + 2048; });
  step_until([&] { return state() == transfer::SenderState::await_zack; });
  const std::int32_t probe = p_->send_position - (third_start + 2048);
  EXPECT_GE(probe, (first + 2 * block) / 2) << "halved";
  EXPECT_LT(probe, (first + 2 * block) / 2 + block);
}

}  // namespace
