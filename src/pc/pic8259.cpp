#include "pc/pic8259.h"

namespace pc {

void Pic8259::reset(std::uint8_t vector_base, std::uint8_t mask) {
  irr_ = isr_ = 0;
  imr_ = mask;
  lines_ = 0;
  vector_base_ = vector_base;
  read_isr_ = false;
  auto_eoi_ = false;
  init_step_ = 0;
  expect_icw3_ = expect_icw4_ = false;
}

std::uint8_t Pic8259::irr() const {
  std::uint8_t r = irr_;
  if (slave_ != nullptr && slave_->interrupt_output()) r |= std::uint8_t(1u << slave_ir_);
  return r;
}

std::uint8_t Pic8259::io_read(std::uint16_t offset) {
  if (offset & 1) return imr_;
  return read_isr_ ? isr_ : irr();
}

void Pic8259::io_write(std::uint16_t offset, std::uint8_t value) {
  if ((offset & 1) == 0) {
    if (value & 0x10) {  // ICW1: start of initialisation
      irr_ = isr_ = imr_ = 0;
      lines_ = 0;
      read_isr_ = false;
      auto_eoi_ = false;
      expect_icw3_ = (value & 0x02) == 0;  // not single: cascaded, ICW3 follows
      expect_icw4_ = (value & 0x01) != 0;
      init_step_ = 2;
      return;
    }
    if ((value & 0x18) == 0x08) {  // OCW3
      if (value & 0x02) read_isr_ = (value & 0x01) != 0;
      return;
    }
    // OCW2: EOI commands. 001 non-specific, 011 specific; rotations are not modelled (the PC
    // runs in fixed priority), their EOI part still ends the interrupt.
    switch (value >> 5) {
      case 1:  // non-specific EOI
      case 5:  // rotate on non-specific EOI
        end_of_interrupt();
        break;
      case 3:  // specific EOI
      case 7:  // rotate on specific EOI
        end_of_interrupt(value & 0x07);
        break;
      default:
        break;
    }
    return;
  }
  switch (init_step_) {
    case 2:
      vector_base_ = value & 0xF8;
      init_step_ = expect_icw3_ ? 3 : (expect_icw4_ ? 4 : 0);
      return;
    case 3:  // which inputs carry slaves / the slave's identity: wired in set_slave
      init_step_ = expect_icw4_ ? 4 : 0;
      return;
    case 4:
      auto_eoi_ = (value & 0x02) != 0;
      init_step_ = 0;
      return;
    default:
      imr_ = value;  // OCW1
      return;
  }
}

int Pic8259::pending() const {
  const std::uint8_t requests = irr() & std::uint8_t(~imr_);
  for (int ir = 0; ir < 8; ++ir) {
    const std::uint8_t bit = std::uint8_t(1u << ir);
    if (isr_ & bit) return -1;  // fully nested: nothing of this or lower priority gets in
    if (requests & bit) return ir;
  }
  return -1;
}

void Pic8259::acknowledge(int ir) {
  const std::uint8_t bit = std::uint8_t(1u << ir);
  irr_ &= std::uint8_t(~bit);
  if (!auto_eoi_) isr_ |= bit;
}

void Pic8259::end_of_interrupt() {
  for (int ir = 0; ir < 8; ++ir) {
    const std::uint8_t bit = std::uint8_t(1u << ir);
    if (isr_ & bit) {
      isr_ &= std::uint8_t(~bit);
      return;
    }
  }
}

void Pic8259::end_of_interrupt(int ir) {
  isr_ &= std::uint8_t(~(1u << (ir & 7)));
}

}  // namespace pc
