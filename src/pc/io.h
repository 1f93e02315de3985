// The CPU's side of the virtual PC: the interrupt flag, the interrupt vector table, port I/O,
// the two 8259A interrupt controllers, software interrupts, and the service points at which
// device models move their data and pending hardware interrupts are delivered.
//
// Single thread. Service points (a tick read, a keyboard poll, a yield, idling) run service():
// devices exchange bytes with their host backends without blocking, and while the interrupt
// flag is set and an unmasked IRQ is pending, the installed vector's handler runs as the CPU
// would run it (flag cleared while it runs; the handler ends the interrupt itself through port
// 0x20/0xA0). A port access touches only its device.
#pragma once

#include <cstdint>
#include <vector>

struct pollfd;

namespace pc {

// ---- interrupt flag ----------------------------------------------------------------------
void cli();
void sti();
bool interrupts_enabled();

// Clears the interrupt flag for its lifetime and restores the previous state afterwards.
class InterruptGuard {
 public:
  InterruptGuard() : was_enabled_(interrupts_enabled()) { cli(); }
  ~InterruptGuard() {
    if (was_enabled_) sti();
  }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  bool was_enabled_;
};

// ---- interrupt vectors ---------------------------------------------------------------------
// A vector is a far code address on a PC; here it is the handler's entry point. A null vector
// is an empty slot (the BIOS default: delivering it only acknowledges the interrupt).
using InterruptVector = void (*)();
InterruptVector get_vector(std::uint8_t number);
void set_vector(std::uint8_t number, InterruptVector handler);

// ---- port I/O -----------------------------------------------------------------------------
// A device that answers a range of I/O ports. Offsets are from the range's first port.
class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual std::uint8_t io_read(std::uint16_t offset) = 0;
  virtual void io_write(std::uint16_t offset, std::uint8_t value) = 0;
};

// The device answers by itself (it looks at its far side when the answer depends on it); an
// access that leaves an IRQ line high is followed by delivery, as the CPU takes an interrupt
// after the instruction. A port that no device answers reads 0xFF; writes to it vanish.
std::uint8_t inb(std::uint16_t port);
void outb(std::uint16_t port, std::uint8_t value);
// inb and outb inline, for a driver that makes several accesses a byte: pc/port_io.h.

class Uart16550;
struct IrqWire;
namespace detail {
// Port -> the device that answers it and the device's first port, so an access is one look-up.
// A UART is dispatched to directly: its per-byte registers are inline (uart16550_registers.h).
struct PortEntry {
  IoDevice* device;
  Uart16550* uart;  // the same device when it is a UART
  std::uint16_t first;
};
// What every port access reads, together in one cache line.
struct HotState {
  // Base port -> the UART whose eight registers start there, while no service point is asked
  // for (request_service_point); null while one is, and until the machine is first used: the
  // quick way's one check. A base another device overlaps has no entry.
  Uart16550* const* uart_at_base = nullptr;
  std::uint64_t activity = 0;  // see note_activity
  // The IRQ lines the devices drive high. With all of them low no controller can hold a
  // request (a request is latched on a rising edge and dropped when its line falls), so a
  // service point need not ask the controllers.
  std::uint16_t irq_levels = 0;
  bool interrupt_flag = true;
  bool in_clients = false;  // service clients are running
  // A wire whose fall the controller has not been told of yet (IrqWire::fall_untold): a
  // transmitting handler's UART falls at its IIR read and rises again at the THR write that
  // follows, and a fall and a rise with nothing looking in between are one latched edge.
  const IrqWire* untold_fall = nullptr;
};
extern HotState hot;
// Delivers what the controllers hold, after an access that left an IRQ line high.
[[gnu::noinline]] void deliver_after_access();
// The UART whose eight registers start at base, or null (none, or another device overlaps).
Uart16550* uart_answering(std::uint16_t base);
// Tells the controller of the untold fall: before anything looks at a controller.
[[gnu::noinline]] void tell_untold_fall();
}  // namespace detail

void map_io(std::uint16_t first_port, std::uint16_t count, IoDevice* device);
void unmap_io(IoDevice* device);

// ---- 8259A interrupt controllers (master 0x20/0x21, slave 0xA0/0xA1, cascade on IRQ 2) ------
// Device models drive their IRQ line; the controllers latch requests, apply the mask
// registers and in-service state, and deliver at service points.
void set_irq_line(int irq, bool level);
// Vector number the PC maps an IRQ to (IRQ 0-7 -> 0x08-0x0F, 8-15 -> 0x70-0x77).
std::uint8_t irq_vector(int irq);

// ---- service points and idling -------------------------------------------------------------
// Something with host-side work to do at service points (a UART model and its line, the
// FOSSIL driver, the terminal's key reader). poll_fds adds what service() would wait on when
// the program idles; next_deadline_ms gives the host-clock time by which it wants to run
// again (or -1 for no deadline).
class ServiceClient {
 public:
  virtual ~ServiceClient() = default;
  virtual void service() = 0;
  virtual void poll_fds(std::vector<struct pollfd>& fds) { (void)fds; }
  virtual std::int64_t next_deadline_ms() { return -1; }
};
void add_service_client(ServiceClient* client);
void remove_service_client(ServiceClient* client);

// Runs every service client, then delivers pending interrupts while the flag is set.
void service();

// A service point at which every client looks at its host side in full, as after an idle's
// poll, without waiting: for a program that must see everything that has arrived (input typed
// while a child program ran, which no throttled look may miss).
void look_at_lines();

// The program has nothing to do until something happens: blocks in poll() until a client's
// descriptor is ready, a deadline passes or the next clock tick (with the simulated clock:
// advances it to the next tick instead of sleeping). Then service().
void idle();

// Input reached a buffer the program reads (a key in the BIOS buffer, bytes in a FOSSIL's or a
// UART's receive buffer) at a service point the program may not look after: the next idle
// returns at once rather than sleep with it unread. Reaching a buffer takes the bytes out of
// the descriptor, so no poll would wake for them any more.
void note_arrival();

// The waiting program's next deadline on the monotonic clock (clock::monotonic_ms): the next idle
// on the host clock sleeps until then, or until a line, a key or a device's own deadline, rather
// than until the next tick. The earliest of several calls holds; an idle uses it up.
void wake_by_ms(std::int64_t monotonic_ms);
// Called by pc/ when a tick-count read returns the same value as the previous read with nothing
// else happening: a program polling the clock is idle too.
void note_clock_poll(std::uint32_t ticks);
// Marks that the program did something at this service point (output to a device, a key
// taken, a screen change), so a tick read that follows is not taken for an idle poll.
void note_activity();
// Called by pc/ when a device poll finds nothing new (no key waiting): a loop that only polls
// is idle too, and after a few such polls with nothing else done it idles.
void note_empty_poll();
// A device asks for a service point at the next port access: a write changed an output wire of
// its line (DTR, RTS) that another device may be on, or it has handed its line a FIFO-load.
void request_service_point();
// True while an interrupt handler runs (delivered by the controllers). Inline: a UART asks at
// its register reads.
namespace detail {
extern int interrupt_depth;  // handlers on the stack
}
[[gnu::always_inline]] inline bool in_interrupt() {
  return detail::interrupt_depth > 0;
}

// ---- software interrupts -------------------------------------------------------------------
struct Registers {
  std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0, ds = 0, es = 0;
  bool carry = false;
  // A far buffer passed in ES:DI / DS:SI by the caller (FOSSIL driver information, the
  // system-configuration table): its host address.
  void* buffer = nullptr;
  const void* result_pointer = nullptr;

  std::uint8_t al() const { return ax & 0xFF; }
  std::uint8_t ah() const { return ax >> 8; }
  std::uint8_t bl() const { return bx & 0xFF; }
  std::uint8_t bh() const { return bx >> 8; }
  void set_al(std::uint8_t v) { ax = (ax & 0xFF00) | v; }
  void set_ah(std::uint8_t v) { ax = (ax & 0x00FF) | (v << 8); }
  void set_bl(std::uint8_t v) { bx = (bx & 0xFF00) | v; }
  void set_bh(std::uint8_t v) { bx = (bx & 0x00FF) | (v << 8); }
};

// INT 15h: AX=1000h (multitasker pause: idles) and AH=C0h (system configuration table; the
// table's address comes back in result_pointer, carry set when the BIOS has none).
void int15(Registers& regs);
// INT 2Fh: AX=1680h (release the time slice: idles).
void int2f(Registers& regs);
// INT 14h is the resident FOSSIL driver, declared in pc/fossil.h.

// The BIOS model byte at F000:FFFE (0xFC AT-class by default; set by the machine
// configuration).
std::uint8_t bios_model_byte();
void set_bios_model(std::uint8_t model, bool has_config_table, std::uint8_t table_model,
                    std::uint8_t table_submodel);

// Puts the vector table, the controllers and the BIOS model back to their power-on state and
// forgets every service client and I/O mapping (tests call it between cases).
void reset_io();

}  // namespace pc
