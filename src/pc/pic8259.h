// One 8259A programmable interrupt controller as the PC wires it: edge-triggered inputs, fixed
// priority (IR0 highest), non-specific and specific end of interrupt, the OCW3 read of IRR or
// ISR on the command port, IMR on the data port, and the ICW1..ICW4 initialisation sequence.
// The master and the slave are two instances; the slave's interrupt output is the master's IR2
// input (the cascade).
#pragma once

#include <cstdint>

#include "pc/io.h"

namespace pc {

class Pic8259 : public IoDevice {
 public:
  // Power-on state after the BIOS has programmed the controller.
  Pic8259(std::uint8_t vector_base, std::uint8_t mask) { reset(vector_base, mask); }
  void reset(std::uint8_t vector_base, std::uint8_t mask);

  std::uint8_t io_read(std::uint16_t offset) override;
  void io_write(std::uint16_t offset, std::uint8_t value) override;

  // An input line changed. A rising edge latches the request in IRR; a request whose line
  // falls before it was acknowledged is dropped (the UART cleared its cause in time).
  // Inline: a busy UART moves its line twice a byte.
  void set_line(int ir, bool level) {
    const std::uint8_t bit = std::uint8_t(1u << (ir & 7));
    if (level)
      raise_input(bit);
    else
      lower_input(bit);
  }
  // The same for the input whose bit is given.
  void raise_input(std::uint8_t bit) {
    irr_ |= std::uint8_t(bit & ~lines_);  // latched on the rising edge only
    lines_ |= bit;
  }
  void lower_input(std::uint8_t bit) {
    lines_ &= std::uint8_t(~bit);
    irr_ &= std::uint8_t(~bit);
  }
  // A fall and a rise of an input that stays high: the request is latched.
  void latch_input(std::uint8_t bit) { irr_ |= bit; }

  // Wires a slave's interrupt output to input ir of this controller.
  void set_slave(const Pic8259* slave, int ir) {
    slave_ = slave;
    slave_ir_ = ir;
  }
  // The input that would interrupt the CPU now, or -1: the highest-priority unmasked request
  // with no equal or higher-priority interrupt in service. (For a master, a slave with a
  // request of its own to deliver requests on the cascade input.)
  int pending() const;
  bool interrupt_output() const { return pending() >= 0; }
  // INTA: the request moves from IRR to ISR (unless the controller ends interrupts itself).
  void acknowledge(int ir);
  void end_of_interrupt();        // non-specific: the highest-priority ISR bit
  void end_of_interrupt(int ir);  // specific

  std::uint8_t vector_base() const { return vector_base_; }
  // IRR as the OCW3 read shows it (the cascade input included).
  std::uint8_t irr() const;
  std::uint8_t isr() const { return isr_; }
  std::uint8_t imr() const { return imr_; }

 private:
  // Register names from the data sheet.
  std::uint8_t irr_ = 0;  // interrupt request register: latched edges not yet acknowledged
  std::uint8_t isr_ = 0;  // in-service register
  std::uint8_t imr_ = 0;  // interrupt mask register (OCW1)
  // Hidden state.
  std::uint8_t lines_ = 0;        // current input levels, for edge detection
  std::uint8_t vector_base_ = 0;  // ICW2
  bool read_isr_ = false;         // OCW3 RR/RIS: the command port reads ISR instead of IRR
  bool auto_eoi_ = false;         // ICW4 AEOI
  // Initialisation: which ICW the data port expects next (0 = none, 2, 3, 4).
  int init_step_ = 0;
  bool expect_icw3_ = false, expect_icw4_ = false;
  const Pic8259* slave_ = nullptr;
  int slave_ir_ = 2;
};

// A device's interrupt request output wired to its controller input, for a device that moves
// its line often (a busy UART twice a byte): set_irq_line without the look-up.
struct IrqWire {
  Pic8259* pic = nullptr;           // null: no such IRQ, the output goes nowhere
  std::uint16_t* levels = nullptr;  // the machine's record of the lines that are high
  std::uint16_t bit = 0;            // the IRQ's bit in levels
  std::uint8_t input_bit = 0;       // the controller input's bit
  [[gnu::always_inline]] void set(bool level) const {
    if (detail::hot.untold_fall != nullptr) [[unlikely]] {
      if (detail::hot.untold_fall == this && level) {
        detail::hot.untold_fall = nullptr;
        pic->latch_input(input_bit);  // the untold fall and this rise: one edge
        return;
      }
      detail::tell_untold_fall();
    }
    tell(level);
  }
  bool wired() const { return pic != nullptr; }
  // The output of a wired line falls, but the controller is told only when something looks at
  // it or another wire changes: a rise of this wire before then is one latched edge (rise).
  [[gnu::always_inline]] void fall_untold() const {
    if (detail::hot.untold_fall != nullptr) [[unlikely]] {
      if (detail::hot.untold_fall == this) return;
      detail::tell_untold_fall();
    }
    detail::hot.untold_fall = this;
  }
  // set(true) for a wired line.
  [[gnu::always_inline]] void rise() const {
    if (detail::hot.untold_fall == this) [[likely]] {
      detail::hot.untold_fall = nullptr;
      pic->latch_input(input_bit);  // the untold fall and this rise: one edge
      return;
    }
    if (detail::hot.untold_fall != nullptr) detail::tell_untold_fall();
    *levels |= bit;
    pic->raise_input(input_bit);
  }
  [[gnu::always_inline]] void tell(bool level) const {
    if (pic == nullptr) [[unlikely]]
      return;
    if (level) {
      *levels |= bit;
      pic->raise_input(input_bit);
    } else {
      *levels &= std::uint16_t(~bit);
      pic->lower_input(input_bit);
    }
  }
};
// The wire of IRQ 0..15 (an unwired one for any other number). It stays valid for the whole
// run: the machine's controllers are put back to power-on in place.
IrqWire irq_wire(int irq);

}  // namespace pc
