/*
 * Carries a byte stream over two non-blocking descriptors with a queue in each direction. pump()
 * does the moving: it writes what it can from out_ and reads what has arrived into in_. The port
 * operations call it when they need fresh state, and the virtual PC calls it through service().
 * Both queues are vectors with a read position, so taking bytes from the front moves no memory.
 */
#include "support/fd_link.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "serial/port_status.h"
#include "serial/timers.h"

FdLink::FdLink(int in_fd, int out_fd, std::uint16_t out_size)
    : in_fd_(in_fd), out_fd_(out_fd), out_size_(out_size) {
  // pump() runs inside service points and status queries, so neither descriptor may block it.
  fcntl(in_fd_, F_SETFL, fcntl(in_fd_, F_GETFL) | O_NONBLOCK);
  fcntl(out_fd_, F_SETFL, fcntl(out_fd_, F_GETFL) | O_NONBLOCK);
  out_.reserve(out_size_);
  pc::add_service_client(this);
}

FdLink::~FdLink() {
  pc::remove_service_client(this);
}

void FdLink::pump() {
  if (out_pos_ < out_.size()) {
    ssize_t n = ::write(out_fd_, out_.data() + out_pos_, out_.size() - out_pos_);
    if (n > 0) {
      out_pos_ += static_cast<std::size_t>(n);
      pc::note_activity();  // moving bytes is work, not a program polling the clock
    } else if (n < 0 && errno != EAGAIN && errno != EINTR)
      hung_up_ = true;
    if (out_pos_ == out_.size()) {
      out_.clear();
      // The sent part is cut off once it reaches out_size_ bytes, which limits the growth of a
      // queue that never runs quite empty without moving memory on each partial write.
      out_pos_ = 0;
    } else if (out_pos_ >= out_size_) {
      out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(out_pos_));
      out_pos_ = 0;
    }
  }
  if (in_pos_ == in_.size()) {
    in_.clear();
    in_pos_ = 0;
  }
  // Reading stops while in_ holds 65536 bytes or more, so a fast sender is held back by the
  // descriptor. Bytes already taken count too, until the queue has been read to its end.
  if (in_.size() < 65536) {
    std::uint8_t buf[8192];
    ssize_t n = ::read(in_fd_, buf, sizeof buf);
    if (n > 0) {
      in_.insert(in_.end(), buf, buf + n);
      pc::note_activity();
      // The bytes have left the descriptor: without this an idle that read them at its own
      // service point would sleep to its deadline with them unread.
      pc::note_arrival();
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR))
      hung_up_ = true;
  }
}

void FdLink::service() {
  pump();
}

void FdLink::poll_fds(std::vector<struct pollfd>& fds) {
  // A closed descriptor reports ready all the time, so watching it after a hang-up would end each
  // wait at once.
  if (!hung_up_) fds.push_back({in_fd_, POLLIN, 0});
  if (out_pos_ < out_.size()) fds.push_back({out_fd_, POLLOUT, 0});
}

bool FdLink::char_ready() {
  if (in_pos_ == in_.size()) pump();
  return in_pos_ < in_.size();
}

std::uint8_t FdLink::get_char() {
  if (!char_ready()) return 255;
  pc::note_activity();
  return in_[in_pos_++];
}

void FdLink::flush_input() {
  // Pumping first brings in bytes still waiting in the descriptor, so they are dropped along with
  // the queued ones.
  pump();
  in_.clear();
  in_pos_ = 0;
}

std::uint16_t FdLink::output_count() {
  pump();
  return static_cast<std::uint16_t>(out_.size() - out_pos_);
}

std::uint16_t FdLink::output_free() {
  // output_count() pumps before it counts, so the answer includes room made just now.
  return static_cast<std::uint16_t>(out_size_ - output_count());
}

std::uint16_t FdLink::put_block_direct(const std::uint8_t* bytes, std::uint16_t length) {
  // The count is cut to the free room, so the caller must look at the result to see how much was
  // taken.
  std::uint16_t n = std::min(length, output_free());
  out_.insert(out_.end(), bytes, bytes + n);
  if (n > 0) pc::note_activity();
  pump();
  return n;
}

void FdLink::put_string(const PString& text) {
  put_block_direct(reinterpret_cast<const std::uint8_t*>(text.view().data()),
                   static_cast<std::uint16_t>(text.size()));
}

void FdLink::flush_output() {
  out_.clear();
  out_pos_ = 0;
}

void FdLink::drain_output(std::uint16_t ticks) {
  serial::Timer timer;
  // The wait ends when the queue is empty, the far end is gone or the ticks have run out,
  // whichever comes first.
  serial::timer_start(timer, ticks);
  while (output_count() > 0 && !hung_up_ && !serial::timer_expired(timer)) pc::idle();
}

void FdLink::report_error(std::uint16_t code) {
  serial::port_status = reduce_codes_ ? serial::status::base(code) : code;
}
