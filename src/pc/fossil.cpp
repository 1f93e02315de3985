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

constexpr std::uint8_t xon = 0x11, xoff = 0x13;
constexpr std::uint8_t revision = 5;
constexpr std::uint8_t highest_function = 0x1B;
constexpr std::uint8_t default_line = 0xE3;  // 9600 bit/s, no parity, 1 stop, 8 data
constexpr std::size_t high_mark = buffer_size * 3 / 4, low_mark = buffer_size / 4;
constexpr char ident[] = "DROVAN virtual PC FOSSIL";

// Flow control bits of function 0Fh.
constexpr std::uint8_t obey_xon = 0x01, rts_cts = 0x02, send_xon = 0x08;

// A program that does nothing but call the driver still lets the rest of the machine (keys,
// break, other lines) move: every this many calls the whole machine is serviced. Rarely
// enough that a sender's calls cost no service point, often enough to answer a key at once.
constexpr std::uint32_t machine_service_period = 1024;
static_assert((machine_service_period & (machine_service_period - 1)) == 0);

// How long the waiting functions wait, on the monotonic clock: wait_ticks BIOS ticks
// (1675/92 a second), rounded up.
constexpr std::int64_t wait_ms = (std::int64_t(wait_ticks) * 92000 + 1674) / 1675;

// Queued output goes to the line in bulk; what stays below this waits for the next service
// point (the next status call, tick read, key poll or idle). Well below a tenth of the
// buffer: a door with the usual options sees room for a block only while over 90 % is free.
constexpr std::size_t bulk = 256;

class Ring {
 public:
  // The storage comes with the port's first initialisation and stays for the process, as a
  // resident driver's memory does.
  void allocate() {
    if (buf_ == nullptr) buf_ = new std::uint8_t[buffer_size];
  }
  std::size_t count() const { return count_; }
  std::size_t free() const { return buffer_size - count_; }
  bool empty() const { return count_ == 0; }
  void clear() { head_ = tail_ = count_ = 0; }
  void push(std::uint8_t b) {
    buf_[head_] = b;
    head_ = (head_ + 1) & (buffer_size - 1);
    ++count_;
  }
  std::uint8_t front() const { return buf_[tail_]; }
  // The oldest bytes as one contiguous run.
  std::size_t contiguous(const std::uint8_t*& p) const {
    p = buf_ + tail_;
    return std::min(count_, buffer_size - tail_);
  }
  void pop(std::size_t n) {
    tail_ = (tail_ + n) & (buffer_size - 1);
    count_ -= n;
  }

 private:
  std::uint8_t* buf_ = nullptr;
  std::size_t head_ = 0, tail_ = 0, count_ = 0;
};

struct Port {
  bool active = false;
  Line* line = nullptr;
  Ring in, out;
  std::uint8_t line_setting = default_line;
  std::uint8_t flow = 0;
  bool dtr = false, rts = true;
  bool remote_xoff = false;  // the far end sent XOFF: transmission waits for XON
  bool xoff_sent = false;    // we sent XOFF: XON goes when the buffer has room again
  bool rts_held = false;     // RTS dropped because the input buffer is nearly full
  int control = -1;          // an XON or XOFF to go ahead of the buffer
  bool overrun = false;
  ModemLines lines{};             // as the line showed them at the last look
  std::uint8_t modem_status = 0;  // the same as function 03h answers them in AL

  void see_lines(const ModemLines& m) {
    lines = m;
    modem_status = std::uint8_t(modem_always | (m.cts ? modem_cts : 0) | (m.dsr ? modem_dsr : 0) |
                                (m.ri ? modem_ri : 0) | (m.dcd ? modem_dcd : 0));
  }

  // Back to the state of a port never initialised; the buffers' storage is kept.
  void forget() {
    const Ring kept_in = in, kept_out = out;
    *this = Port{};
    in = kept_in;
    out = kept_out;
    in.clear();
    out.clear();
  }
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
        p.forget();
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
    p.see_lines(line.modem_lines());
    take_input(p);
    receive_flow(p);
    send_output(p);
  }

  // Receive side: only what fits, so nothing is lost between line and buffer.
  static void take_input(Port& p) {
    std::uint8_t buf[512];
    while (p.in.free() > 0) {
      std::size_t n = p.line->receive(buf, std::min(sizeof buf, p.in.free()));
      if (n == 0) break;
      for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t b = buf[i];
        if (p.flow & obey_xon) {
          if (b == xoff) {
            p.remote_xoff = true;
            continue;
          }
          if (b == xon) {
            p.remote_xoff = false;
            continue;
          }
        }
        p.in.push(b);
      }
      note_arrival();
    }
  }

  static void send_output(Port& p) {
    Line& line = *p.line;
    if (p.control >= 0) {
      std::uint8_t c = std::uint8_t(p.control);
      if (line.send(&c, 1) == 1) p.control = -1;
    }
    const ModemLines& m = p.lines;
    bool may_send =
        p.control < 0 && !((p.flow & rts_cts) && !m.cts) && !((p.flow & obey_xon) && p.remote_xoff);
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
    if ((p.flow & send_xon) && p.control < 0) {
      if (!p.xoff_sent && c >= high_mark) {
        p.xoff_sent = true;
        p.control = xoff;
      } else if (p.xoff_sent && c <= low_mark) {
        p.xoff_sent = false;
        p.control = xon;
      }
    }
    if (p.flow & rts_cts) {
      if (!p.rts_held && c >= high_mark) {
        p.rts_held = true;
        p.line->set_dtr_rts(p.dtr, false);
      } else if (p.rts_held && c <= low_mark) {
        p.rts_held = false;
        p.line->set_dtr_rts(p.dtr, p.rts);
      }
    }
  }
};

// Constant-initialised, so a call pays no construction check; its buffers come only with a
// port's initialisation, so a program on the UART carries none of them.
constinit Driver the_driver;

// Every transmit answers with it, so it is built without branches.
std::uint16_t status(const Port& p) {
  const unsigned ah = (p.in.empty() ? 0u : status_data_ready) | (p.overrun ? status_overrun : 0u) |
                      (p.out.free() > 0 ? status_room : 0u) |
                      (p.out.empty() && p.control < 0 ? status_empty : 0u);
  return std::uint16_t(ah << 8 | p.modem_status);
}

// Idles until done() or the wait runs out; true when done. A call that need not wait returns
// at once. A waiting one tells the idle its time-out, so it sleeps until the line has news or
// the time is up, and looks at the clock once per wake-up.
template <class Done>
bool wait(Done done) {
  if (done()) return true;
  service();
  if (done()) return true;
  const std::int64_t deadline = clock::monotonic_ms() + wait_ms;
  for (;;) {
    wake_by_ms(deadline);
    idle();
    if (done()) return true;
    if (clock::monotonic_ms() >= deadline) return false;
  }
}

// A look at the port's own line for a status answer, unless the line has said it has nothing
// new for this many looks.
void look(Port& p) {
  if (p.line->skip_quiet_service()) return;
  Driver::move(p);
}

// One byte for the line: straight to it when nothing waits ahead and it takes the byte, else
// into the buffer, which goes to the line in bulk.
void queue(Port& p, std::uint8_t b) {
  p.out.push(b);
  if (p.out.count() < bulk) return;
  // A line that has said it has nothing new for this many looks is only given the output, as
  // a UART's service point gives it: no look for input or modem lines, which would find none.
  if (p.line->skip_quiet_service())
    Driver::send_output(p);
  else
    Driver::move(p);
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
  rec[2] = revision;
  rec[3] = 0;
  // 4..7: far pointer to the identification text; a host address has no segment:offset,
  // so it stays 0 and the text comes back in result_pointer.
  word(8, buffer_size);
  word(10, p.in.free());
  word(12, buffer_size);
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
  r.result_pointer = ident;
  r.ax = std::uint16_t(n);
}

// Function 04h: takes the port's line over; no line, no driver for the port.
void initialise(Driver& d, Port& p, Registers& r) {
  Line* line = open_com_line(r.dx + 1);
  if (!line) return;
  if (!p.active || p.line != line) {
    p.forget();
    p.line = line;
    p.active = true;
  }
  p.in.allocate();
  p.out.allocate();
  line->set_held_by_fossil(true);
  p.dtr = true;
  line->set_dtr_rts(true, p.rts && !p.rts_held);
  p.see_lines(line->modem_lines());
  add_service_client(&d);
  r.ax = 0x1954;
  r.set_bl(highest_function);
  r.set_bh(revision);
}

void transmit_with_wait(Port& p, Registers& r) {
  const std::uint8_t b = r.al();
  const bool ok = wait([&] { return p.out.free() > 0; });
  if (ok) queue(p, b);
  r.ax = status(p);
  if (!ok) r.set_ah(r.ah() | status_timeout);
}

void receive_with_wait(Port& p, Registers& r) {
  const bool ok = wait([&] { return !p.in.empty() || !p.line->modem_lines().dcd; });
  if (!ok || p.in.empty()) {
    r.ax = 0x87FF;  // time-out (and no carrier): AH bits 7 and 0-2
    return;
  }
  const std::uint8_t b = p.in.front();
  p.in.pop(1);
  Driver::receive_flow(p);
  r.ax = std::uint16_t((status(p) & 0xFF00) | b);
}

void deinitialise(Port& p) {
  Driver::move(p);
  p.active = false;
  p.line->set_held_by_fossil(false);
  p.line = nullptr;
}

void set_dtr(Port& p, bool on) {
  p.dtr = on;
  p.line->set_dtr_rts(p.dtr, p.rts && !p.rts_held);
  p.see_lines(p.line->modem_lines());
}

void set_flow_control(Port& p, std::uint8_t al) {
  const std::uint8_t was = p.flow;
  p.flow = al & (obey_xon | rts_cts | send_xon);
  if (!(p.flow & obey_xon)) p.remote_xoff = false;
  if ((was & rts_cts) && !(p.flow & rts_cts) && p.rts_held) {
    p.rts_held = false;
    p.line->set_dtr_rts(p.dtr, p.rts);
  }
  if ((was & send_xon) && !(p.flow & send_xon) && p.xoff_sent) {
    p.xoff_sent = false;
    p.control = xon;
  }
  Driver::receive_flow(p);
}

// The functions of an initialised port.
void call_function(Port& p, Registers& r) {
  switch (r.ah()) {
    case 0x00:
      service();
      set_line(p, r.al());
      r.ax = status(p);
      break;
    case 0x01:
      transmit_with_wait(p, r);
      break;
    case 0x02:
      receive_with_wait(p, r);
      break;
    case 0x03:
      look(p);
      r.ax = status(p);
      break;
    case 0x05:
      deinitialise(p);
      break;
    case 0x06:
      set_dtr(p, r.al() & 1);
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
    case 0x0F:
      set_flow_control(p, r.al());
      break;
    case 0x1B:
      if (!p.out.empty()) Driver::move(p);  // the free space counts what the line took
      info(p, r);
      break;
    default:
      break;  // functions this driver does not offer leave the registers alone
  }
}

std::uint32_t calls = 0;  // calls of the driver, for machine_service_period

// The call a sender makes for each byte, answered without the rest: a transmit (01h or 0Bh)
// on an initialised port whose buffer takes the byte below the bulk mark, with no machine
// service due. False leaves everything to the full path.
bool transmit_at_once(Registers& r) {
  const std::uint8_t fn = r.ah();
  if ((fn != 0x01 && fn != 0x0B) || r.dx >= the_driver.ports.size()) return false;
  if (((calls + 1) & (machine_service_period - 1)) == 0) return false;
  Port& p = the_driver.ports[r.dx];
  if (!p.active || p.out.count() + 1 >= bulk || com_line(r.dx + 1) != p.line) return false;
  ++calls;
  p.out.push(r.al());
  // Function 01h's status, knowing the buffer now holds a byte and has room.
  const unsigned ah =
      status_room | (p.in.empty() ? 0u : status_data_ready) | (p.overrun ? status_overrun : 0u);
  r.ax = fn == 0x01 ? std::uint16_t(ah << 8 | p.modem_status) : 1;
  return true;
}

// Everything but the sender's common call, out of line so that call stays short.
[[gnu::noinline]] void full_call(Registers& r) {
  Driver& d = the_driver;
  const bool machine_due = (++calls & (machine_service_period - 1)) == 0;
  if (machine_due) service();
  if (r.dx >= d.ports.size()) return;  // no such port: registers unchanged
  Port& p = d.ports[r.dx];
  if (r.ah() == 0x04) {
    initialise(d, p, r);
    return;
  }
  if (p.active && com_line(r.dx + 1) != p.line) p.forget();  // the machine took the line away
  if (!p.active || !p.line) return;
  if (machine_due) add_service_client(&d);  // again after the machine's state was reset
  call_function(p, r);
}

}  // namespace

void reset() {
  Driver& d = the_driver;
  for (std::size_t i = 0; i < d.ports.size(); ++i) {
    Port& p = d.ports[i];
    // A line detached since it was taken is gone; only a line still on its port is let go.
    if (p.line && com_line(int(i) + 1) == p.line) p.line->set_held_by_fossil(false);
    p.forget();
  }
  remove_service_client(&d);
}

}  // namespace fossil

void int14(Registers& r) {
  if (!fossil::transmit_at_once(r)) fossil::full_call(r);
}

}  // namespace pc
