// The transfer's port operations straight on host descriptors, with an output ring of its
// own: for running the sender on a link outside the virtual PC's COM ports (a receiver on a
// socketpair). It is a service client of the virtual PC, so the sender's idle
// waits wake as soon as the descriptors are ready.
#pragma once

#include <cstdint>
#include <vector>

#include "pc/io.h"
#include "transfer/port_link.h"

class FdLink : public transfer::PortLink, public pc::ServiceClient {
 public:
  FdLink(int in_fd, int out_fd, std::uint16_t out_size = 32768);
  ~FdLink() override;

  bool char_ready() override;
  std::uint8_t get_char() override;
  void flush_input() override;
  std::uint16_t output_count() override;
  std::uint16_t output_free() override;
  std::uint16_t put_block_direct(const std::uint8_t* bytes, std::uint16_t length) override;
  void put_string(const PString& text) override;
  void flush_output() override;
  void drain_output(std::uint16_t ticks) override;
  void send_break() override {}
  bool carrier() override { return !hung_up_; }
  bool abort_check() override { return abort_check_ != nullptr && abort_check_(); }
  void report_error(std::uint16_t code) override;
  void set_reduce_codes(bool on) override { reduce_codes_ = on; }
  bool buffered_input() override { return true; }
  std::uint16_t out_size() override { return out_size_; }
  std::int32_t baud() override { return 115200; }

  void set_abort_check(bool (*check)()) { abort_check_ = check; }
  // The far end closed its side.
  bool hung_up() const { return hung_up_; }

  // pc::ServiceClient
  void service() override;
  void poll_fds(std::vector<struct pollfd>& fds) override;

 private:
  void pump();

  int in_fd_, out_fd_;
  std::uint16_t out_size_;
  std::vector<std::uint8_t> out_;  // queued output, sent from out_pos_
  std::size_t out_pos_ = 0;
  std::vector<std::uint8_t> in_;
  std::size_t in_pos_ = 0;
  bool reduce_codes_ = false;
  bool hung_up_ = false;
  bool (*abort_check_)() = nullptr;
};
