// Port I/O, the interrupt flag and vectors, the two 8259As and delivery at service points,
// service clients and idling.
#include "pc/io.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "pc/clock.h"
#include "pc/pic8259.h"
#include "pc/runtime.h"
#include "pc/uart16550.h"

namespace pc {

int detail::interrupt_depth = 0;
detail::HotState detail::hot;

namespace {

// BIOS masks after power-on: timer, keyboard and the cascade open on the master; everything
// on the slave closed until a driver opens it.
constexpr std::uint8_t master_power_on_mask = 0xB8;
constexpr std::uint8_t slave_power_on_mask = 0xFF;
constexpr std::uint8_t master_vector_base = 0x08;
constexpr std::uint8_t slave_vector_base = 0x70;
constexpr int cascade_ir = 2;
// Deliveries in one service point before the rest wait for the next one (a handler that ends
// its interrupt while its device keeps requesting must not hold the main line forever).
constexpr int max_deliveries_per_point = 256;
// Unchanged tick reads in a row, with nothing else done in between, that make a clock poll;
// and empty device polls in a row that make an idle loop. A program at work reads the clock a
// few times between its real steps (a key reader looks at its timers after taking a key), so
// a handful of reads must not send it to sleep until the next tick; a loop that does nothing
// but poll reaches these counts within microseconds.
constexpr int idle_poll_reads = 64;
constexpr int idle_empty_polls = 64;
constexpr int max_quick_returns = 2;
// The longest sleep on a deadline: a safety net for anything a poll could miss. Every input
// that can reach a buffer without waking the poll is noted (note_arrival), so the net is
// rarely needed; an idle node wakes for it once in five seconds.
constexpr std::int64_t longest_sleep_ms = 5000;

struct Mapping {
  std::uint16_t first;
  std::uint16_t count;
  IoDevice* device;
};

using detail::PortEntry;

struct State {
  std::array<InterruptVector, 256> vectors{};
  std::array<bool, 256> running{};  // a handler of this vector is on the stack

  std::vector<Mapping> mappings;
  // Port -> the device that answers it and the device's first port, so an access is one
  // look-up. Zero pages from calloc, written only where devices sit, so the table is resident
  // only for the few pages of the ports in use.
  PortEntry* port_map = static_cast<PortEntry*>(std::calloc(65536, sizeof(PortEntry)));
  std::vector<Mapping> mapped;  // the ranges written into port_map
  // Base port -> the UART answering all eight registers from there (see HotState), zero pages
  // as port_map.
  Uart16550** uart_at_base = static_cast<Uart16550**>(std::calloc(65536, sizeof(Uart16550*)));

  Pic8259 master{master_vector_base, master_power_on_mask};
  Pic8259 slave{slave_vector_base, slave_power_on_mask};

  std::vector<ServiceClient*> clients;
  bool clients_removed = false;  // a null left in clients by a removal during service()
  // The IRQ lines the devices drive high. With all of them low no controller can hold a
  // request (a request is latched on a rising edge and dropped when its line falls), so a
  // service point need not ask the controllers.
  std::int64_t wake_by = -1;  // see wake_by_ms; -1: none

  std::uint8_t model = 0xFC;
  bool has_config_table = true;
  std::array<std::uint8_t, 10> config_table{};

  std::uint64_t deliveries = 0;  // interrupts delivered so far
  std::uint64_t arrivals = 0;    // see note_arrival
  // Arrivals as the last idle returned: the program looks after an idle, so these are seen.
  std::uint64_t arrivals_seen = 0;
  // Service points the program itself made (not idle's own), and an idle cut short by news.
  std::uint64_t outside_service_points = 0;
  std::uint64_t service_points_at_news = 0;
  bool news_unseen = false;
  int quick_returns = 0;  // idles in a row that returned without waiting
  bool in_idle = false;
  std::uint64_t poll_activity = 0;
  std::uint32_t poll_ticks = 0;
  int poll_repeats = 0;
  std::uint64_t empty_poll_activity = 0;
  int empty_polls = 0;
};

void rebuild_port_map(State& s) {
  for (const Mapping& m : s.mapped)
    for (std::uint32_t p = m.first; p < std::uint32_t(m.first) + m.count && p < 65536; ++p)
      s.port_map[p] = PortEntry{nullptr, nullptr, 0};
  for (const Mapping& m : s.mapped) s.uart_at_base[m.first] = nullptr;
  s.mapped = s.mappings;
  for (const Mapping& m : s.mappings) {
    Uart16550* const uart = dynamic_cast<Uart16550*>(m.device);
    for (std::uint32_t p = m.first; p < std::uint32_t(m.first) + m.count && p < 65536; ++p)
      s.port_map[p] = PortEntry{m.device, uart, m.first};
  }
  for (const Mapping& m : s.mappings) {
    const PortEntry& at_base = s.port_map[m.first];
    if (at_base.uart == nullptr || at_base.first != m.first || m.first > 65536 - 8) continue;
    bool whole = true;
    for (std::uint32_t p = m.first; p < std::uint32_t(m.first) + 8; ++p)
      whole = whole && s.port_map[p].uart == at_base.uart && s.port_map[p].first == m.first;
    if (whole) s.uart_at_base[m.first] = at_base.uart;
  }
}

void build_config_table(State& s, std::uint8_t model, std::uint8_t submodel) {
  // Length word (8 bytes follow), model, submodel, BIOS revision, feature byte 1 (bit 6: a
  // second 8259 on IRQ 2), features 2..5.
  s.config_table = {8, 0, model, submodel, 0, 0x40, 0, 0, 0, 0};
}

void power_on(State& s) {
  detail::hot.interrupt_flag = true;
  s.vectors.fill(nullptr);
  s.running.fill(false);
  detail::interrupt_depth = 0;
  s.mappings.clear();
  s.master.reset(master_vector_base, master_power_on_mask);
  s.slave.reset(slave_vector_base, slave_power_on_mask);
  s.master.set_slave(&s.slave, cascade_ir);
  s.mappings.push_back({0x20, 2, &s.master});
  s.mappings.push_back({0xA0, 2, &s.slave});
  rebuild_port_map(s);
  s.clients.clear();
  detail::hot.in_clients = false;
  s.clients_removed = false;
  detail::hot.irq_levels = 0;
  detail::hot.untold_fall = nullptr;
  detail::hot.uart_at_base = s.uart_at_base;  // no service point asked for
  s.wake_by = -1;
  s.model = 0xFC;
  s.has_config_table = true;
  build_config_table(s, 0xFC, 0x01);
  // The idle's bookkeeping too: news or quick returns of a previous run must not decide
  // whether the first idle after a reset waits.
  s.arrivals_seen = s.arrivals;
  s.news_unseen = false;
  s.quick_returns = 0;
  s.poll_repeats = 0;
  s.empty_polls = 0;
}

State* make_state() {
  auto* fresh = new State;  // lives for the whole run: exit procedures may still do I/O
  if (fresh->port_map == nullptr || fresh->uart_at_base == nullptr) {
    std::fputs("out of memory for the I/O port map\n", stderr);
    std::abort();
  }
  power_on(*fresh);
  return fresh;
}

// A plain pointer rather than a function-local static: every port access starts here, and a
// static's guard check on each of millions of calls a second is measurable.
State* the_state = nullptr;

inline State& state() {
  if (the_state == nullptr) [[unlikely]]
    the_state = make_state();
  return *the_state;
}

// The vector and controller of the interrupt the CPU would take now, or -1.
int resolve(State& s, bool& on_slave, int& slave_ir) {
  const int ir = s.master.pending();
  if (ir < 0) return -1;
  on_slave = false;
  if (ir == cascade_ir) {
    slave_ir = s.slave.pending();
    if (slave_ir >= 0) {
      on_slave = true;
      return ir;
    }
    // The cascade input is not requesting through the slave: a device on IR2 itself.
    if ((s.master.irr() & (1u << cascade_ir)) == 0) return -1;
  }
  return ir;
}

// The controllers as the devices' wires have them, before they are asked.
inline void tell_controllers() {
  if (detail::hot.untold_fall != nullptr) [[unlikely]]
    detail::tell_untold_fall();
}

void deliver_pending(State& s) {
  tell_controllers();
  if (detail::hot.irq_levels == 0) return;  // no line high: nothing latched anywhere
  for (int n = 0; n < max_deliveries_per_point && detail::hot.interrupt_flag; ++n) {
    tell_controllers();  // the handler before may have left a fall untold
    bool on_slave = false;
    int slave_ir = -1;
    const int ir = resolve(s, on_slave, slave_ir);
    if (ir < 0) return;
    const std::uint8_t vector = on_slave ? std::uint8_t(s.slave.vector_base() + slave_ir)
                                         : std::uint8_t(s.master.vector_base() + ir);
    if (s.running[vector]) return;  // its handler is on the stack (it re-enabled interrupts)
    s.master.acknowledge(ir);
    if (on_slave) s.slave.acknowledge(slave_ir);
    ++detail::hot.activity;
    ++s.deliveries;

    const InterruptVector handler = s.vectors[vector];
    // As the CPU does: flags pushed, IF cleared, handler, IRET restores the pushed flags.
    detail::hot.interrupt_flag = false;
    if (handler != nullptr) {
      s.running[vector] = true;
      ++detail::interrupt_depth;
      handler();
      --detail::interrupt_depth;
      s.running[vector] = false;
    } else {
      // Empty slot: the BIOS default only acknowledges the interrupt.
      if (on_slave) s.slave.end_of_interrupt(slave_ir);
      s.master.end_of_interrupt(ir);
    }
    detail::hot.interrupt_flag = true;
  }
}

}  // namespace

// ---- interrupt flag ----
void cli() {
  detail::hot.interrupt_flag = false;
}

void sti() {
  State& s = state();
  detail::hot.interrupt_flag = true;
  // A request held off by cli is taken as soon as the flag is back.
  if (!detail::hot.in_clients) deliver_pending(s);
}

bool interrupts_enabled() {
  return detail::hot.interrupt_flag;
}

// ---- vectors ----
InterruptVector get_vector(std::uint8_t number) {
  return state().vectors[number];
}
void set_vector(std::uint8_t number, InterruptVector handler) {
  state().vectors[number] = handler;
}

// ---- port I/O ----
// A port access is the device's own business: the device looks at its far side itself when
// the answer depends on it. Only an access that leaves an IRQ line high can make the CPU take
// an interrupt right after the instruction.
// A device that asked for a service point (it moved a wire another device may be on, or handed
// its line a FIFO-load) gets it at the next access, before the access, as every access was once.
inline void catch_up() {
  if (detail::hot.uart_at_base == nullptr) [[unlikely]] {
    detail::hot.uart_at_base = the_state->uart_at_base;
    service();
  }
}

// The flag first: inside an interrupt handler, where most accesses of a busy port are made, it
// is clear and the check ends there.
inline bool may_deliver() {
  return detail::hot.interrupt_flag && detail::hot.irq_levels != 0 && !detail::hot.in_clients;
}

// The whole way, for what the quick way in port_io.h leaves: a service point asked for, a
// device that is not a UART, no device at all.
std::uint8_t inb(std::uint16_t port) {
  State& s = state();
  catch_up();
  tell_controllers();
  const PortEntry& e = s.port_map[port];
  std::uint8_t value;
  if (e.uart != nullptr) {
    value = e.uart->read_register(std::uint16_t(port - e.first));
  } else {
    if (e.device == nullptr) return 0xFF;
    value = e.device->io_read(std::uint16_t(port - e.first));
  }
  if (may_deliver()) deliver_pending(s);
  return value;
}

void outb(std::uint16_t port, std::uint8_t value) {
  State& s = state();
  catch_up();
  tell_controllers();
  const PortEntry& e = s.port_map[port];
  if (e.uart != nullptr) {
    e.uart->write_register(std::uint16_t(port - e.first), value);
  } else {
    if (e.device == nullptr) return;
    e.device->io_write(std::uint16_t(port - e.first), value);
  }
  ++detail::hot.activity;
  // An EOI, an unmask or a device write that raises its line interrupts right after the OUT.
  if (may_deliver()) deliver_pending(s);
}

Uart16550* detail::uart_answering(std::uint16_t base) {
  return state().uart_at_base[base];
}

void detail::deliver_after_access() {
  deliver_pending(*the_state);
}

void detail::tell_untold_fall() {
  const IrqWire* const wire = hot.untold_fall;
  hot.untold_fall = nullptr;
  if (wire != nullptr) wire->tell(false);
}

void map_io(std::uint16_t first_port, std::uint16_t count, IoDevice* device) {
  State& s = state();
  if (device == nullptr || count == 0) return;
  if (s.mappings.size() >= 0xFFFF) return;
  s.mappings.push_back({first_port, count, device});  // a later mapping wins where they overlap
  rebuild_port_map(s);
}

void unmap_io(IoDevice* device) {
  State& s = state();
  std::erase_if(s.mappings, [device](const Mapping& m) { return m.device == device; });
  rebuild_port_map(s);
}

// ---- controllers ----
void set_irq_line(int irq, bool level) {
  State& s = state();
  if (unsigned(irq) > 15) return;
  tell_controllers();
  const std::uint16_t bit = std::uint16_t(1u << irq);
  detail::hot.irq_levels = level ? std::uint16_t(detail::hot.irq_levels | bit)
                                 : std::uint16_t(detail::hot.irq_levels & ~bit);
  (irq < 8 ? s.master : s.slave).set_line(irq & 7, level);
}

IrqWire irq_wire(int irq) {
  State& s = state();
  if (unsigned(irq) > 15) return IrqWire{};
  return IrqWire{irq < 8 ? &s.master : &s.slave, &detail::hot.irq_levels, std::uint16_t(1u << irq),
                 std::uint8_t(1u << (irq & 7))};
}

std::uint8_t irq_vector(int irq) {
  State& s = state();
  if (irq < 8) return std::uint8_t(s.master.vector_base() + (irq & 7));
  return std::uint8_t(s.slave.vector_base() + (irq & 7));
}

// ---- service points ----
void add_service_client(ServiceClient* client) {
  State& s = state();
  if (client == nullptr) return;
  if (std::find(s.clients.begin(), s.clients.end(), client) == s.clients.end())
    s.clients.push_back(client);
}

void remove_service_client(ServiceClient* client) {
  State& s = state();
  // Cleared in place so a removal from inside a client's service() keeps the loop valid.
  std::replace(s.clients.begin(), s.clients.end(), client, static_cast<ServiceClient*>(nullptr));
  if (!detail::hot.in_clients)
    std::erase(s.clients, nullptr);
  else
    s.clients_removed = true;
}

void service() {
  State& s = state();
  if (detail::hot.in_clients)
    return;  // a client calling back into pc/ does not run the others again
  if (!s.in_idle) ++s.outside_service_points;
  if (detail::interrupt_depth == 0) runtime::check_break();
  detail::hot.in_clients = true;
  for (std::size_t i = 0; i < s.clients.size(); ++i)
    if (s.clients[i] != nullptr) s.clients[i]->service();
  if (s.clients_removed) {
    std::erase(s.clients, nullptr);
    s.clients_removed = false;
  }
  detail::hot.in_clients = false;
  deliver_pending(s);
}

void idle() {
  State& s = state();
  if (detail::hot.in_clients) return;
  struct InIdle {
    State& s;
    bool was;
    explicit InIdle(State& st) : s(st), was(st.in_idle) { s.in_idle = true; }
    ~InIdle() { s.in_idle = was; }
  } in_idle(s);
  // The deadline the program gave holds for this idle only, however it ends.
  const std::int64_t wake_by = s.wake_by;
  s.wake_by = -1;
  // The idle before this one was cut short by an interrupt and the program has not looked at
  // anything since (two idles in a row, as the time-slice release makes them): it gets to look
  // before the PC sleeps.
  // Idles that return without waiting are limited to two in a row, so a device that interrupts
  // at every service point cannot keep the PC awake (or the simulated clock standing still).
  const bool may_return_early = s.quick_returns < max_quick_returns;
  if (may_return_early && s.news_unseen && s.outside_service_points == s.service_points_at_news) {
    s.news_unseen = false;
    ++s.quick_returns;
    service();
    s.arrivals_seen = s.arrivals;
    return;
  }
  s.news_unseen = false;
  const std::uint64_t delivered_before = s.deliveries;
  service();
  // Input that reached a buffer since the program last came back from an idle (at this service
  // point or at one of the program's own after it looked there) has left its descriptor: a
  // poll would not wake for it.
  const bool arrived = s.arrivals != s.arrivals_seen;
  // An interrupt handler ran: the program has news (a key in its ring, room to send) and looks
  // at it before anything sleeps.
  const bool interrupted = s.deliveries != delivered_before;
  if (may_return_early && (interrupted || arrived)) {
    s.arrivals_seen = s.arrivals;
    s.poll_repeats = 0;
    if (interrupted) {
      s.news_unseen = true;
      s.service_points_at_news = s.outside_service_points;
    }
    ++s.quick_returns;
    return;
  }
  s.quick_returns = 0;

  std::vector<pollfd> fds;
  std::int64_t deadline = -1;
  for (ServiceClient* c : s.clients) {
    if (c == nullptr) continue;
    c->poll_fds(fds);
    const std::int64_t d = c->next_deadline_ms();
    if (d >= 0 && (deadline < 0 || d < deadline)) deadline = d;
  }
  const std::int64_t now = clock::monotonic_ms();
  const std::int64_t next_tick = clock::next_tick_ms();

  if (clock::simulated()) {
    // Nothing waits on the host clock: a ready descriptor is served at once, otherwise time
    // jumps to whatever comes first, a client's deadline or the next tick.
    int ready = fds.empty() ? 0 : ::poll(fds.data(), fds.size(), 0);
    if (ready <= 0 && !arrived) {
      if (deadline >= 0 && deadline < next_tick) {
        if (deadline > now) clock::advance_ms(deadline - now);
      } else {
        clock::advance_to_next_tick();
      }
    }
  } else {
    // The tick count is computed from the host clock when it is read, so a tick wakes only a
    // program that has not said what it waits for.
    // An interrupt this idle took but may not return early for (the program has had its quick
    // returns) still means news: the program looks at the next tick, not at its deadline.
    const bool news = s.deliveries != delivered_before;
    // And a deadline holds for five seconds at most: whatever a poll could miss is seen then,
    // with the tick of the time-slice call that follows.
    std::int64_t until =
        wake_by >= 0 && !news ? std::min(wake_by, now + longest_sleep_ms) : next_tick;
    if (deadline >= 0 && deadline < until) until = deadline;
    // Input waiting unread in a buffer: a look at the descriptors, no sleep.
    if (arrived) until = now;
    const std::int64_t wait = std::max<std::int64_t>(0, until - now);
    // A stop request that came since the last service point looked (even just now, between the
    // clients' descriptors and the wait) ends the wait at once instead of at the deadline.
    const int r =
        runtime::poll_unless_break(fds.empty() ? nullptr : fds.data(), fds.size(), int(wait));
    (void)r;  // EINTR or ready: either way the clients look for themselves
  }
  s.poll_repeats = 0;
  service();
  s.arrivals_seen = s.arrivals;
}

void look_at_lines() {
  State& s = state();
  if (detail::hot.in_clients) return;
  std::vector<pollfd> unused;
  for (ServiceClient* c : s.clients)
    if (c != nullptr) c->poll_fds(unused);
  service();
}

void wake_by_ms(std::int64_t monotonic_ms) {
  State& s = state();
  if (s.wake_by < 0 || monotonic_ms < s.wake_by) s.wake_by = monotonic_ms;
}

void note_arrival() {
  ++state().arrivals;
}

void request_service_point() {
  state();
  detail::hot.uart_at_base = nullptr;  // the next access takes the whole way, with its catch-up
}

void note_activity() {
  ++detail::hot.activity;
}

void note_empty_poll() {
  State& s = state();
  if (detail::hot.activity != s.empty_poll_activity) {
    s.empty_poll_activity = detail::hot.activity;
    s.empty_polls = 0;
    return;
  }
  if (detail::interrupt_depth > 0 || detail::hot.in_clients) return;
  if (++s.empty_polls >= idle_empty_polls) {
    idle();
    s.empty_polls = 0;
    s.empty_poll_activity = detail::hot.activity;
  }
}

void note_clock_poll(std::uint32_t ticks) {
  State& s = state();
  if (ticks != s.poll_ticks || detail::hot.activity != s.poll_activity) {
    s.poll_ticks = ticks;
    s.poll_activity = detail::hot.activity;
    s.poll_repeats = 0;
    return;
  }
  if (detail::interrupt_depth > 0 || detail::hot.in_clients) return;
  if (++s.poll_repeats >= idle_poll_reads) {
    idle();
    s.poll_activity = detail::hot.activity;
  }
}

// ---- software interrupts ----
void int15(Registers& regs) {
  State& s = state();
  if (regs.ax == 0x1000) {
    idle();
    return;
  }
  if (regs.ah() == 0xC0) {
    if (s.has_config_table) {
      regs.result_pointer = s.config_table.data();
      regs.carry = false;
      regs.set_ah(0);
    } else {
      regs.result_pointer = nullptr;
      regs.carry = true;
      regs.set_ah(0x86);  // function not supported
    }
    return;
  }
  regs.carry = true;
  regs.set_ah(0x86);
}

void int2f(Registers& regs) {
  if (regs.ax == 0x1680) {
    idle();
    regs.set_al(0);  // a multitasker took the slice
  }
}

std::uint8_t bios_model_byte() {
  return state().model;
}

void set_bios_model(std::uint8_t model, bool has_config_table, std::uint8_t table_model,
                    std::uint8_t table_submodel) {
  State& s = state();
  s.model = model;
  s.has_config_table = has_config_table;
  build_config_table(s, table_model, table_submodel);
}

void reset_io() {
  power_on(state());
}

}  // namespace pc
