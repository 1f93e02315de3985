// A register-level model of the PC's serial UARTs: 8250B, 8250A/16450, 16550 and 16550A, one
// per COM port, mapped at its base address (8 ports) and wired to a Line.
//
// The device side is the data sheet: RBR/THR, IER, IIR/FCR, LCR, MCR, LSR, MSR, SCR, the
// divisor latch under LCR bit 7, 16-byte FIFOs with trigger levels and the character time-out,
// interrupt identification in priority order, OUT2 gating the IRQ line, MSR deltas, break and
// loopback. The line side runs at service points: received bytes are taken from the Line only
// while the receive FIFO (or the one-byte RBR) has room, so nothing is lost between host and
// model; transmitted bytes wait in THR/FIFO and the shift register until the Line takes them.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "pc/io.h"
#include "pc/lines.h"
#include "pc/pic8259.h"

namespace pc {

// What a detect routine can tell apart:
//   u8250B   no scratch register (SCR does not read back), no FIFO
//   u16450   scratch register, no FIFO (also the 8250A)
//   u16550   FIFO that reports itself unusable (IIR bits 7-6 = 10); behaves as a 16450
//   u16550A  working 16-byte FIFOs (IIR bits 7-6 = 11)
enum class UartType : std::uint8_t { u8250B, u16450, u16550, u16550A };

// "8250", "8250B" -> 8250B; "8250A", "16450" -> 16450; "16550"; "16550A" (case ignored).
// False for anything else.
bool parse_uart_type(std::string_view name, UartType& type);
const char* uart_type_name(UartType type);

// Register offsets from the base address.
enum UartRegister : std::uint16_t {
  reg_rbr_thr = 0,  // DLL while LCR.7
  reg_ier = 1,      // DLM while LCR.7
  reg_iir_fcr = 2,
  reg_lcr = 3,
  reg_mcr = 4,
  reg_lsr = 5,
  reg_msr = 6,
  reg_scr = 7,
};

namespace uart_bits {
// IER
constexpr std::uint8_t ier_received_data = 0x01, ier_thr_empty = 0x02, ier_line_status = 0x04,
                       ier_modem_status = 0x08;
// IIR
constexpr std::uint8_t iir_no_interrupt = 0x01, iir_line_status = 0x06, iir_received_data = 0x04,
                       iir_char_timeout = 0x0C, iir_thr_empty = 0x02, iir_modem_status = 0x00,
                       iir_fifo_usable = 0xC0, iir_fifo_unusable = 0x80;
// FCR
constexpr std::uint8_t fcr_enable = 0x01, fcr_clear_rx = 0x02, fcr_clear_tx = 0x04;
// LCR
constexpr std::uint8_t lcr_break = 0x40, lcr_dlab = 0x80;
// MCR
constexpr std::uint8_t mcr_dtr = 0x01, mcr_rts = 0x02, mcr_out1 = 0x04, mcr_out2 = 0x08,
                       mcr_loopback = 0x10;
// LSR
constexpr std::uint8_t lsr_data_ready = 0x01, lsr_overrun = 0x02, lsr_parity = 0x04,
                       lsr_framing = 0x08, lsr_break = 0x10, lsr_thr_empty = 0x20,
                       lsr_tx_empty = 0x40, lsr_fifo_error = 0x80;
constexpr std::uint8_t lsr_errors = lsr_overrun | lsr_parity | lsr_framing | lsr_break;
// MSR
constexpr std::uint8_t msr_delta_cts = 0x01, msr_delta_dsr = 0x02, msr_trailing_ri = 0x04,
                       msr_delta_dcd = 0x08, msr_cts = 0x10, msr_dsr = 0x20, msr_ri = 0x40,
                       msr_dcd = 0x80;
}  // namespace uart_bits

// A FIFO of at most N entries in place: the model's FIFOs are touched at every register access
// and service point, where a deque's bookkeeping costs more than the work.
template <typename T, std::size_t N>
class SmallFifo {
 public:
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  T& front() { return items_[head_]; }
  const T& front() const { return items_[head_]; }
  T& back() { return items_[index(count_ - 1)]; }
  const T& operator[](std::size_t i) const { return items_[index(i)]; }
  void push_back(const T& v) {
    items_[index(count_)] = v;
    ++count_;
  }
  void pop_front() { drop_front(1); }
  void drop_front(std::size_t n) {
    head_ = index(n);
    count_ -= n;
  }
  void clear() { head_ = count_ = 0; }
  void keep_front(std::size_t n) {
    if (n < count_) count_ = n;
  }

 private:
  std::size_t index(std::size_t i) const {
    std::size_t at = head_ + i;
    return at >= N ? at - N : at;
  }
  T items_[N]{};
  std::size_t head_ = 0, count_ = 0;
};

class Uart16550 : public IoDevice, public ServiceClient, private LineHolderWatch {
 public:
  // Does not register itself; make_uart does (map_io at base, add_service_client).
  Uart16550(UartType type, std::uint16_t base, int irq, std::unique_ptr<Line> line);
  ~Uart16550() override;
  Uart16550(const Uart16550&) = delete;
  Uart16550& operator=(const Uart16550&) = delete;

  std::uint8_t io_read(std::uint16_t offset) override;
  void io_write(std::uint16_t offset, std::uint8_t value) override;
  // The same, the busy transmitter's accesses inline (uart16550_registers.h): the port
  // dispatch calls these for a UART.
  std::uint8_t read_register(std::uint16_t offset) { return read_register(offset, in_interrupt()); }
  // in_handler: in_interrupt(), as a driver's port took it for its run of accesses.
  std::uint8_t read_register(std::uint16_t offset, bool in_handler);
  void write_register(std::uint16_t offset, std::uint8_t value);
  // The busy transmitter's accesses alone, for a driver's port (port_io.h), which then knows
  // whether the CPU may be interrupted after them; false: nothing was done, take the above.
  bool answer_in_handler(std::uint16_t offset, std::uint8_t& value);
  bool write_quickly(std::uint16_t offset, std::uint8_t value, bool& raised);

  // Moves bytes between the FIFOs and the line, follows the modem lines, ages the character
  // time-out and drives the IRQ line.
  void service() override;
  void poll_fds(std::vector<struct pollfd>& fds) override;
  std::int64_t next_deadline_ms() override;

  UartType type() const { return type_; }
  std::uint16_t base() const { return base_; }
  int irq() const { return irq_; }
  Line* line() const { return line_.get(); }
  // Whether the model currently drives its IRQ output high (after OUT2 gating).
  bool irq_output() const { return irq_level_; }
  // The port as the BBS leaves it for a door: DTR and RTS up on the caller's line. A program
  // that restores the registers it found when it closes the port then leaves the line up.
  void raise_lines_as_left_by_host();

 private:
  // The FOSSIL took the line or let it go: what the inline accesses may do is noted again.
  void line_holder_changed() override;
  bool fifo_mode() const { return fifo_bits_ == uart_bits::iir_fifo_usable; }
  std::size_t rx_capacity() const { return fifo_mode() ? 16 : 1; }
  std::size_t tx_capacity() const { return fifo_mode() ? 16 : 1; }
  bool thr_empty() const { return tx_.size() <= 1; }  // tx_[0] is in the shift register
  // Nothing left in the transmitter: the bytes it handed on were taken by the line.
  bool transmitter_empty() const { return tx_.empty() && handed_count_ == 0 && !handed_refused_; }
  bool calm_now() const;
  bool streaming_now() const;
  bool calm() const;
  bool streaming() const;
  // Notes calm_ when it goes out of scope: at the end of every way into the model but the
  // inline accesses.
  struct CalmNote {
    Uart16550& uart;
    ~CalmNote() {
      uart.calm_ = uart.calm_now();
      uart.streaming_ = uart.streaming_now();
    }
  };
  std::uint8_t read_register_in_full(std::uint16_t offset);
  void write_register_in_full(std::uint16_t offset, std::uint8_t value);
  // The same, out of line: what the inline accesses leave.
  [[gnu::noinline]] std::uint8_t read_register_slow(std::uint16_t offset);
  [[gnu::noinline]] void write_register_slow(std::uint16_t offset, std::uint8_t value);
  bool rx_cause() const;
  std::uint8_t compute_iir() const;
  bool cause_pending() const;
  bool look_at_line();
  bool look_at_line_unless_in_handler();
  [[gnu::noinline]] bool look_at_line_in_full();
  std::uint8_t read_lsr();
  bool fifo_error() const;
  std::uint8_t read_rbr();
  std::uint8_t read_other(std::uint16_t offset);
  void write_other(std::uint16_t offset, std::uint8_t value);
  void write_thr(std::uint8_t value);
  void queue_thr(std::uint8_t value);
  void write_ier(std::uint8_t value);
  void write_fcr(std::uint8_t value);
  void write_lcr(std::uint8_t value);
  void write_mcr(std::uint8_t value);
  void receive_byte(std::uint8_t value, std::uint8_t status);
  void note_head_errors();
  void hand_on();
  void move_tx();
  void move_rx();
  void follow_modem_lines();
  void update_irq();
  bool irq_gate_open() const;
  void set_irq_output(bool level);
  bool line_usable() const;

  const UartType type_;
  const std::uint16_t base_;
  const int irq_;
  const IrqWire irq_wire_;
  std::unique_ptr<Line> line_;
  Line* wire_line_ = nullptr;  // the line while the UART is on it (not in loopback)

  // Registers, named as in the data sheet.
  std::uint8_t ier_ = 0, fcr_ = 0, lcr_ = 0, mcr_ = 0, msr_ = 0, scr_ = 0;
  std::uint16_t divisor_ = 12;  // 9600 bit/s, as a BIOS leaves it

  // Hidden state.
  struct RxByte {
    std::uint8_t value, status;  // status: LSR error bits that came with the byte
  };
  SmallFifo<RxByte, 16> rx_;        // receive FIFO (one entry without FIFO)
  SmallFifo<std::uint8_t, 17> tx_;  // shift register (front) and THR/transmit FIFO behind it
  std::uint8_t lsr_errors_ = 0;     // bits 1-4 until LSR is read
  std::uint8_t fifo_bits_ = 0;      // IIR bits 7-6 as FCR has set them
  std::size_t rx_trigger_ = 1;      // received-data level (1 without FIFO)
  bool thre_pending_ = false;       // THR-empty cause: set when THR empties, cleared by IIR read
  unsigned rx_quiet_services_ = 0;  // service points with no receive activity (time-out)
  bool irq_level_ = false;
  bool format_known_ = false;  // what went to Line::set_format / set_dtr_rts last
  std::uint32_t format_bps_ = 0;
  std::uint8_t format_lcr_ = 0;
  bool line_dtr_ = false, line_rts_ = false, line_outputs_known_ = false;
  bool line_break_ = false;
  bool registered_ = false;  // put on the machine by make_uart
  // Bytes that went from THR straight out of an idle transmitter before a service point is
  // asked for. They wait here and reach the line together at the next service point, or
  // before anything else the line is told (a wire change, a format, a break): the far side
  // moves in bulk, but not so far ahead of the rest of the machine that a caller's carrier
  // loss or a key is noticed only a whole buffer later.
  // A load starts at a FIFO's worth. While the line takes every load whole the next is twice
  // as large, up to direct_bytes_most, so a fast line takes its bytes in fewer calls; a load
  // the line leaves some of starts them again at a FIFO's worth.
  static constexpr unsigned direct_bytes = 16;
  static constexpr unsigned direct_bytes_most = 256;
  std::uint8_t handed_[direct_bytes_most];
  unsigned direct_load_ = direct_bytes;
  unsigned handed_count_ = 0;
  bool handed_refused_ = false;  // the line left some of them: it is full for now
  bool sending_ = false;         // inside the line's send
  bool calm_ = true;             // calm_now() as last noted (see calm())
  bool streaming_ = false;       // streaming_now() as last noted
  unsigned direct_budget_ = direct_bytes;

  friend std::unique_ptr<Uart16550> make_uart(UartType, std::uint16_t, int, std::unique_ptr<Line>);
};

// Where the machine puts the UART of COMn (1..8): the PC's standard addresses (COM3 and COM4
// as on an AT, COM5..COM8 at 0x4220..0x5228 on IRQ 3). Base 0 for any other n.
struct ComAddress {
  std::uint16_t base;
  int irq;
};
ComAddress com_address(int com);

// Constructs a UART model and puts it on the machine: its registers at base..base+7, its
// service point registered. Destroying it takes it off again.
std::unique_ptr<Uart16550> make_uart(UartType type, std::uint16_t base, int irq,
                                     std::unique_ptr<Line> line);

}  // namespace pc

#include "pc/uart16550_registers.h"
