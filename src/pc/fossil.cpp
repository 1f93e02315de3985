#include "pc/fossil.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "pc/clock.h"
#include "pc/lines.h"

namespace pc {
namespace fossil {
namespace {

constexpr std::uint8_t kXon = 0x11, kXoff = 0x13;
constexpr std::uint8_t kRevision = 5;
constexpr std::uint8_t kHighestFunction = 0x1B;
constexpr std::uint8_t kDefaultLine = 0xE3;  // 9600 bit/s, no parity, 1 stop, 8 data
constexpr std::size_t kHighMark = kBufferSize * 3 / 4, kLowMark = kBufferSize / 4;
constexpr char kIdent[] = "DROVAN virtual PC FOSSIL";

// Flow control bits of function 0Fh.
constexpr std::uint8_t kObeyXon = 0x01, kRtsCts = 0x02, kSendXon = 0x08;

class Ring {
 public:
  std::size_t count() const { return count_; }
  std::size_t free() const { return kBufferSize - count_; }
  bool empty() const { return count_ == 0; }
  void clear() { head_ = tail_ = count_ = 0; }
  void push(std::uint8_t b) {
    buf_[head_] = b;
    head_ = (head_ + 1) % kBufferSize;
    ++count_;
  }
  std::uint8_t front() const { return buf_[tail_]; }
  // The oldest bytes as one contiguous run.
  std::size_t contiguous(const std::uint8_t*& p) const {
    p = buf_.data() + tail_;
    return std::min(count_, kBufferSize - tail_);
  }
  void pop(std::size_t n) {
    tail_ = (tail_ + n) % kBufferSize;
    count_ -= n;
  }

 private:
  std::array<std::uint8_t, kBufferSize> buf_{};
  std::size_t head_ = 0, tail_ = 0, count_ = 0;
};

struct Port {
  bool active = false;
  Line* line = nullptr;
  Ring in, out;
  std::uint8_t line_setting = kDefaultLine;
  std::uint8_t flow = 0;
  bool dtr = false, rts = true;
  bool remote_xoff = false;  // the far end sent XOFF: transmission waits for XON
  bool xoff_sent = false;    // we sent XOFF: XON goes when the buffer has room again
  bool rts_held = false;     // RTS dropped because the input buffer is nearly full
  int control = -1;          // an XON or XOFF to go ahead of the buffer
  bool overrun = false;
  ModemLines lines{};  // as the line showed them at the last look
};

class Driver : public ServiceClient {
 public:
  std::array<Port, 8> ports;

  void service() override {
    for (std::size_t i = 0; i < ports.size(); ++i) {
      Port& p = ports[i];
      if (!p.active) continue;
      // The machine took the line away (detached or replaced): the port is gone with it.
      if (com_line(int(i) + 1) != p.line) {
        p = Port{};
        continue;
      }
      move(p);
    }
  }
  void poll_fds(std::vector<struct pollfd>& fds) override {
    for (Port& p : ports) {
      if (p.active && p.line) p.line->poll_fds(fds);
    }
  }
  std::int64_t next_deadline_ms() override {
    std::int64_t best = -1;
    for (Port& p : ports) {
      if (!p.active || !p.line) continue;
      std::int64_t d = p.line->next_deadline_ms();
      if (d >= 0 && (best < 0 || d < best)) best = d;
    }
    return best;
  }

  static void move(Port& p) {
    Line& line = *p.line;
    line.service();
    const ModemLines m = p.lines = line.modem_lines();
    // Receive side: only what fits, so nothing is lost between line and buffer.
    std::uint8_t buf[512];
    while (p.in.free() > 0) {
      std::size_t n = line.receive(buf, std::min(sizeof buf, p.in.free()));
      if (n == 0) break;
      for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t b = buf[i];
        if (p.flow & kObeyXon) {
          if (b == kXoff) {
            p.remote_xoff = true;
            continue;
          }
          if (b == kXon) {
            p.remote_xoff = false;
            continue;
          }
        }
        p.in.push(b);
      }
      note_arrival();
    }
    receive_flow(p);
    // Transmit side.
    if (p.control >= 0) {
      std::uint8_t c = std::uint8_t(p.control);
      if (line.send(&c, 1) == 1) p.control = -1;
    }
    bool may_send =
        p.control < 0 && !((p.flow & kRtsCts) && !m.cts) && !((p.flow & kObeyXon) && p.remote_xoff);
    while (may_send && !p.out.empty()) {
      const std::uint8_t* run;
      std::size_t n = p.out.contiguous(run);
      std::size_t taken = line.send(run, n);
      p.out.pop(taken);
      if (taken < n) break;
    }
  }

  // Holds the far end off near the top of the input buffer and lets it go near the bottom.
  static void receive_flow(Port& p) {
    std::size_t c = p.in.count();
    if ((p.flow & kSendXon) && p.control < 0) {
      if (!p.xoff_sent && c >= kHighMark) {
        p.xoff_sent = true;
        p.control = kXoff;
      } else if (p.xoff_sent && c <= kLowMark) {
        p.xoff_sent = false;
        p.control = kXon;
      }
    }
    if (p.flow & kRtsCts) {
      if (!p.rts_held && c >= kHighMark) {
        p.rts_held = true;
        p.line->set_dtr_rts(p.dtr, false);
      } else if (p.rts_held && c <= kLowMark) {
        p.rts_held = false;
        p.line->set_dtr_rts(p.dtr, p.rts);
      }
    }
  }
};

Driver& driver() {
  static Driver d;
  return d;
}

std::uint16_t status(Port& p) {
  std::uint8_t ah = 0, al = kModemAlways;
  if (!p.in.empty()) ah |= kStatusDataReady;
  if (p.overrun) ah |= kStatusOverrun;
  if (p.out.free() > 0) ah |= kStatusRoom;
  if (p.out.empty() && p.control < 0) ah |= kStatusEmpty;
  const ModemLines& m = p.lines;
  if (m.cts) al |= kModemCts;
  if (m.dsr) al |= kModemDsr;
  if (m.ri) al |= kModemRi;
  if (m.dcd) al |= kModemDcd;
  return std::uint16_t(ah << 8 | al);
}

// Idles until done() or the wait runs out; true when done. A call that need not wait returns
// at once, and a waiting one reads the clock once per idle, not in a loop.
template <class Done>
bool wait(Done done) {
  if (done()) return true;
  service();
  if (done()) return true;
  const std::uint32_t start = clock::ticks();
  for (;;) {
    idle();
    if (done()) return true;
    std::uint32_t elapsed = (clock::ticks() + clock::ticks_per_day - start) % clock::ticks_per_day;
    if (elapsed >= kWaitTicks) return false;
  }
}

// A look at the port's own line for a status answer, unless the line has said it has nothing
// new for this many looks.
void look(Port& p) {
  if (p.line->skip_quiet_service()) return;
  Driver::move(p);
}

// Queued output goes to the line in bulk; what stays below this waits for the next service
// point (the next status call, tick read, key poll or idle).
constexpr std::size_t kBulk = 256;

void queue(Port& p, std::uint8_t b) {
  p.out.push(b);
  if (p.out.count() >= kBulk) Driver::move(p);
}

void set_line(Port& p, std::uint8_t al) {
  static constexpr std::uint32_t rates[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};
  p.line_setting = al;
  std::uint8_t lcr = std::uint8_t((al & 0x03) | (al & 0x04));
  switch ((al >> 3) & 3) {
    case 1:
      lcr |= 0x08;
      break;  // odd
    case 3:
      lcr |= 0x18;
      break;  // even
    default:
      break;  // none
  }
  if (p.line) p.line->set_format(rates[al >> 5], lcr);
}

void info(Port& p, Registers& r) {
  std::uint8_t rec[19] = {};
  auto word = [&](int off, std::size_t v) {
    rec[off] = std::uint8_t(v & 0xFF);
    rec[off + 1] = std::uint8_t(v >> 8);
  };
  word(0, sizeof rec);
  rec[2] = kRevision;
  rec[3] = 0;
  // 4..7: far pointer to the identification text; a host address has no segment:offset,
  // so it stays 0 and the text comes back in result_pointer.
  word(8, kBufferSize);
  word(10, p.in.free());
  word(12, kBufferSize);
  word(14, p.out.free());
  rec[16] = 80;
  rec[17] = 25;
  rec[18] = p.line_setting;
  std::size_t n = std::min<std::size_t>(r.cx, sizeof rec);
  if (r.buffer) {
    std::memcpy(r.buffer, rec, n);
  } else {
    n = 0;
  }
  r.result_pointer = kIdent;
  r.ax = std::uint16_t(n);
}

}  // namespace

void reset() {
  Driver& d = driver();
  for (std::size_t i = 0; i < d.ports.size(); ++i) {
    Port& p = d.ports[i];
    // A line detached since it was taken is gone; only a line still on its port is let go.
    if (p.line && com_line(int(i) + 1) == p.line) p.line->set_held_by_fossil(false);
    p = Port{};
  }
  remove_service_client(&d);
}

}  // namespace fossil

void int14(Registers& r) {
  using namespace fossil;
  Driver& d = driver();
  // The functions that depend on the line look at this port's line; the whole machine is
  // serviced only at every 64th call, so a program that does nothing but call the driver
  // still lets the rest of the machine (keys, break, other lines) move.
  static std::uint32_t calls = 0;
  const bool machine_due = (++calls & 63) == 0;
  if (machine_due) service();
  std::uint8_t fn = r.ah();
  if (r.dx >= d.ports.size()) return;  // no such port: registers unchanged
  Port& p = d.ports[r.dx];

  if (fn == 0x04) {
    Line* line = open_com_line(r.dx + 1);
    if (!line) return;  // no line: no driver for this port
    if (!p.active || p.line != line) {
      p = Port{};
      p.line = line;
      p.active = true;
    }
    line->set_held_by_fossil(true);
    p.dtr = true;
    line->set_dtr_rts(true, p.rts && !p.rts_held);
    p.lines = line->modem_lines();
    add_service_client(&d);
    r.ax = 0x1954;
    r.set_bl(kHighestFunction);
    r.set_bh(kRevision);
    return;
  }
  if (p.active && com_line(r.dx + 1) != p.line) p = Port{};  // the machine took the line away
  if (!p.active || !p.line) return;
  if (machine_due) add_service_client(&d);  // again after the machine's state was reset

  switch (fn) {
    case 0x00:
      service();
      set_line(p, r.al());
      r.ax = status(p);
      break;
    case 0x01: {
      std::uint8_t b = r.al();
      bool ok = wait([&] { return p.out.free() > 0; });
      if (ok) queue(p, b);
      r.ax = status(p);
      if (!ok) r.set_ah(r.ah() | kStatusTimeout);
      break;
    }
    case 0x02: {
      bool ok = wait([&] { return !p.in.empty() || !p.line->modem_lines().dcd; });
      if (ok && !p.in.empty()) {
        std::uint8_t b = p.in.front();
        p.in.pop(1);
        Driver::receive_flow(p);
        r.ax = std::uint16_t((status(p) & 0xFF00) | b);
      } else {
        r.ax = 0x87FF;  // time-out (and no carrier): AH bits 7 and 0-2
      }
      break;
    }
    case 0x03:
      look(p);
      r.ax = status(p);
      break;
    case 0x05:
      Driver::move(p);
      p.active = false;
      p.line->set_held_by_fossil(false);
      p.line = nullptr;
      break;
    case 0x06:
      p.dtr = r.al() & 1;
      p.line->set_dtr_rts(p.dtr, p.rts && !p.rts_held);
      p.lines = p.line->modem_lines();
      break;
    case 0x08:
      wait([&] { return p.out.empty() && p.control < 0; });
      break;
    case 0x09:
      p.out.clear();
      break;
    case 0x0A:
      p.in.clear();
      p.overrun = false;
      Driver::receive_flow(p);
      break;
    case 0x0B:
      if (p.out.free() > 0) {
        queue(p, r.al());
        r.ax = 1;
      } else {
        r.ax = 0;
      }
      break;
    case 0x0C:
      if (p.in.empty()) look(p);
      r.ax = p.in.empty() ? 0xFFFF : std::uint16_t((status(p) & 0xFF00) | p.in.front());
      break;
    case 0x0F: {
      std::uint8_t was = p.flow;
      p.flow = r.al() & (kObeyXon | kRtsCts | kSendXon);
      if (!(p.flow & kObeyXon)) p.remote_xoff = false;
      if ((was & kRtsCts) && !(p.flow & kRtsCts) && p.rts_held) {
        p.rts_held = false;
        p.line->set_dtr_rts(p.dtr, p.rts);
      }
      if ((was & kSendXon) && !(p.flow & kSendXon) && p.xoff_sent) {
        p.xoff_sent = false;
        p.control = kXon;
      }
      Driver::receive_flow(p);
      break;
    }
    case 0x1B:
      if (!p.out.empty()) Driver::move(p);  // the free space counts what the line took
      info(p, r);
      break;
    default:
      break;  // functions this driver does not offer leave the registers alone
  }
}

}  // namespace pc
