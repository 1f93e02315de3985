// 8250/16450/16550 register offsets and the bits the UART driver uses, as in the data sheets,
// and the 8259A controller ports.
#pragma once

#include <cstdint>

namespace serial {

namespace uart_reg {
constexpr std::uint16_t rbr = 0, thr = 0, dll = 0;  // DLL while LCR.7
constexpr std::uint16_t ier = 1, dlm = 1;           // DLM while LCR.7
constexpr std::uint16_t iir = 2, fcr = 2;
constexpr std::uint16_t lcr = 3, mcr = 4, lsr = 5, msr = 6, scr = 7;
}  // namespace uart_reg

namespace uart_bit {
constexpr std::uint8_t ier_rx_line_modem = 0x0D;  // receive data, line status, modem status
constexpr std::uint8_t ier_all = 0x0F;            // the above and transmitter empty
constexpr std::uint8_t iir_none = 0x01;
constexpr std::uint8_t iir_fifo = 0xC0;
constexpr std::uint8_t lcr_break = 0x40, lcr_dlab = 0x80;
constexpr std::uint8_t mcr_dtr = 0x01, mcr_rts = 0x02, mcr_out2 = 0x08;
constexpr std::uint8_t lsr_data_ready = 0x01, lsr_overrun = 0x02, lsr_parity = 0x04,
                       lsr_framing = 0x08, lsr_thr_empty = 0x20, lsr_tx_empty = 0x40;
constexpr std::uint8_t msr_dcd = 0x80;
}  // namespace uart_bit

namespace pic {
constexpr std::uint16_t master_command = 0x20, master_mask = 0x21;
constexpr std::uint16_t slave_command = 0xA0, slave_mask = 0xA1;
constexpr std::uint8_t end_of_interrupt = 0x20;
}  // namespace pic

}  // namespace serial
