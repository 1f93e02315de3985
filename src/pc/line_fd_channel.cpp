#include "pc/line_fd_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "pc/clock.h"
#include "pc/runtime.h"

namespace pc {
namespace {

// Throttles so that a program polling the UART does not turn every register access into a
// system call: a descriptor that had nothing is asked again after this long, or at once when
// idle() has polled it.
constexpr std::int64_t retry_us = 200;

int set_nonblocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return flags;
}

}  // namespace

// The channels alive, for release_empty_queues: a list through the channels themselves, with
// nothing to destroy at exit before the last channel goes.
FdChannel* FdChannel::first_live_ = nullptr;

void FdChannel::note_live() {
  next_live_ = first_live_;
  if (first_live_ != nullptr) first_live_->prev_live_ = this;
  first_live_ = this;
  pc::runtime::add_memory_release(release_empty_queues);
}

FdChannel::FdChannel(Owner& owner, std::uint32_t& quiet_services, Options options)
    : owner_(owner), quiet_services_(quiet_services), options_(options) {
  note_live();
}

FdChannel::FdChannel(Owner& owner, std::uint32_t& quiet_services, Options options, int read_fd,
                     int write_fd, bool owns_fds)
    : owner_(owner),
      quiet_services_(quiet_services),
      options_(options),
      rfd_(read_fd),
      wfd_(write_fd),
      owns_(owns_fds) {
  saved_rflags_ = set_nonblocking(rfd_);
  if (wfd_ != rfd_) saved_wflags_ = set_nonblocking(wfd_);
  // A reader that goes away must show as a lost connection, not kill the program.
  signal(SIGPIPE, SIG_IGN);
  note_live();
}

FdChannel::~FdChannel() {
  close();
  if (prev_live_ != nullptr) prev_live_->next_live_ = next_live_;
  if (next_live_ != nullptr) next_live_->prev_live_ = prev_live_;
  if (first_live_ == this) first_live_ = next_live_;
}

void FdChannel::release_empty_queues() {
  for (FdChannel* channel = first_live_; channel != nullptr; channel = channel->next_live_)
    channel->release_if_empty();
}

void FdChannel::release_if_empty() {
  if (out_pos_ >= out_.size() && out_.capacity() != 0) {
    std::vector<std::uint8_t>().swap(out_);
    out_pos_ = 0;
  }
  if (in_pos_ >= in_data_.size() && in_data_.capacity() != 0) {
    std::vector<std::uint8_t>().swap(in_data_);
    std::vector<std::uint8_t>().swap(in_status_);
    in_pos_ = 0;
  }
}

void FdChannel::close() {
  if (owns_) {
    if (rfd_ >= 0) ::close(rfd_);
    if (wfd_ >= 0 && wfd_ != rfd_) ::close(wfd_);
  } else {
    if (rfd_ >= 0 && saved_rflags_ >= 0) fcntl(rfd_, F_SETFL, saved_rflags_);
    if (wfd_ >= 0 && wfd_ != rfd_ && saved_wflags_ >= 0) fcntl(wfd_, F_SETFL, saved_wflags_);
  }
  rfd_ = wfd_ = -1;
  connected_ = false;
  unsettle();
}

void FdChannel::attach(int fd) {
  rfd_ = wfd_ = fd;
  owns_ = true;
  set_nonblocking(fd);
  unsettle();
  connected_ = true;
  discard_output();
  in_data_.clear();
  in_status_.clear();
  in_pos_ = 0;
  read_eagain_ = false;
}

void FdChannel::drop() {
  connected_ = false;
  unsettle();
  discard_output();
}

void FdChannel::discard_output() {
  out_.clear();
  out_pos_ = 0;
  pending_since_us_ = 0;
}

// ---- device side ----------------------------------------------------------------------------

std::size_t FdChannel::send_more(const std::uint8_t* data, std::size_t count) {
  return send_encoded(data, count, 1, [](const std::uint8_t* d, std::size_t n, auto& wire) {
    wire.insert(wire.end(), d, d + n);
  });
}

// How many of count bytes may go now: what the pacing allows and what the queue has room for.
std::size_t FdChannel::send_allowance(std::size_t count, std::size_t expansion) {
  std::size_t n = count;
  if (options_.pace) {
    n = std::min(n, pace_out_.allowance());
    out_held_by_pace_ = n < count;
  }
  const std::size_t pending = out_.size() - out_pos_;
  const std::size_t room = out_limit > pending ? out_limit - pending : 0;
  n = std::min(n, room / expansion);
  if (n != 0 && out_pos_ > 0 && out_pos_ == out_.size()) {
    out_.clear();
    out_pos_ = 0;
  }
  return n;
}

void FdChannel::sent(std::size_t count) {
  if (options_.pace) {
    pace_out_.consume(count);
    // The pacing cut the send: this burst is whole, and it goes in one write now rather than
    // at a later service point or after a wake-up of its own.
    if (out_held_by_pace_) {
      if (!write_eagain_) flush();
      return;
    }
  }
  if (out_.size() - out_pos_ >= flush_at && !write_eagain_) flush();
}

std::size_t FdChannel::receive(std::uint8_t* data, std::size_t max) {
  std::uint8_t status[256];
  std::size_t total = 0;
  while (total < max) {
    std::size_t n = receive_status(data + total, status, std::min<std::size_t>(max - total, 256));
    if (n == 0) break;
    total += n;
  }
  return total;
}

std::size_t FdChannel::receive_status(std::uint8_t* data, std::uint8_t* status, std::size_t max) {
  if (input_held_) return 0;
  // A descriptor that had nothing is asked again by service(), which throttles the asking.
  if (in_available() == 0 && (!read_eagain_ || poll_requested_) && quiet_until_us_ == 0) {
    read_in();
  }
  std::size_t n = std::min(max, in_available());
  if (options_.pace) {
    const std::size_t could = n;
    n = std::min(n, pace_in_.allowance());
    in_held_by_pace_ = n < could;
  }
  if (n == 0) return 0;
  std::copy_n(in_data_.begin() + std::ptrdiff_t(in_pos_), n, data);
  std::copy_n(in_status_.begin() + std::ptrdiff_t(in_pos_), n, status);
  in_pos_ += n;
  if (options_.pace) pace_in_.consume(n);
  if (in_pos_ == in_data_.size()) {
    in_data_.clear();
    in_status_.clear();
    in_pos_ = 0;
  } else {
    unsettle();
  }
  return n;
}

void FdChannel::follow_rts(bool rts) {
  if (rts) rts_raised_once_ = true;
  input_held_ = rts_raised_once_ && !rts;
}

void FdChannel::set_bit_rate(std::uint32_t bits_per_second) {
  unsettle();
  if (options_.pace) {
    pace_out_.set_rate(bits_per_second);
    pace_in_.set_rate(bits_per_second);
  }
}

// The moment the next of the held bytes may go (which may be now, when the allowance came
// back since they were held).
std::int64_t FdChannel::next_deadline_ms() {
  if (!options_.pace || !connected_) return -1;
  std::int64_t wait = -1;
  if (out_held_by_pace_) wait = std::max<std::int64_t>(0, pace_out_.wait_us());
  if (in_held_by_pace_) wait = std::max<std::int64_t>(wait, pace_in_.wait_us());
  // The next cut sets them again: bytes the device dropped meanwhile make no deadline.
  out_held_by_pace_ = in_held_by_pace_ = false;
  if (wait < 0) return -1;
  // On the host clock the deadline is the first millisecond at or after the moment itself:
  // counted from the current millisecond it could fall up to one early, and a wake-up that
  // finds the bucket not yet open costs a second one.
  if (!clock::simulated()) return (host_us() + wait + 999) / 1000;
  return clock::monotonic_ms() + (wait + 999) / 1000;
}

// ---- owner side -----------------------------------------------------------------------------

void FdChannel::add_input(const std::uint8_t* data, std::size_t count) {
  in_data_.insert(in_data_.end(), data, data + count);
  in_status_.insert(in_status_.end(), count, 0);
}

void FdChannel::flush() {
  if (wfd_ < 0 || out_pos_ >= out_.size()) return;
  last_flush_us_ = host_us();
  while (out_pos_ < out_.size()) {
    const std::uint8_t* from = out_.data() + out_pos_;
    const std::size_t left = out_.size() - out_pos_;
    ssize_t w =
        options_.socket ? ::send(wfd_, from, left, MSG_NOSIGNAL) : ::write(wfd_, from, left);
    if (w > 0) {
      out_pos_ += std::size_t(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      write_eagain_ = true;  // full: wait for poll's word, or the retry time
      break;
    }
    owner_.write_failed();
    return;
  }
  if (out_pos_ == out_.size()) {
    out_.clear();
    out_pos_ = 0;
    pending_since_us_ = 0;
  } else if (out_pos_ > out_limit / 2) {
    out_.erase(out_.begin(), out_.begin() + std::ptrdiff_t(out_pos_));
    out_pos_ = 0;
  }
}

void FdChannel::pause_reads(std::int64_t us) {
  quiet_until_us_ = last_read_us_ + us;
}

void FdChannel::read_in() {
  if (rfd_ < 0 || !connected_) return;
  if (in_available() >= in_buffer / 2) return;
  if (in_pos_ > 0) {
    in_data_.erase(in_data_.begin(), in_data_.begin() + std::ptrdiff_t(in_pos_));
    in_status_.erase(in_status_.begin(), in_status_.begin() + std::ptrdiff_t(in_pos_));
    in_pos_ = 0;
  }
  std::uint8_t raw[in_buffer];
  last_read_us_ = host_us();
  ssize_t r = ::read(rfd_, raw, sizeof raw - in_data_.size());
  if (r > 0) {
    read_eagain_ = false;
    unsettle();
    quiet_until_us_ = 0;
    owner_.take_input(raw, std::size_t(r));
    return;
  }
  read_eagain_ = true;
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  owner_.read_ended();
}

// ---- host side ------------------------------------------------------------------------------

FdChannel::ServiceTurn FdChannel::begin_service() {
  unsettle();
  ServiceTurn turn;
  turn.polled = poll_requested_;
  poll_requested_ = false;
  turn.pending = out_.size() - out_pos_;
  // The clock is read only every 16th service point: a polling driver makes millions of
  // them a second, and the throttles need no finer grain. Service points the device skipped
  // while the line was quiet count as well.
  const std::uint32_t before = service_count_;
  service_count_ += 1 + skipped_;
  skipped_ = 0;
  if (!turn.polled && (before >> 4) == (service_count_ >> 4)) {
    if (turn.pending >= flush_at && !write_eagain_) flush();
    if (!read_eagain_ && in_available() < in_buffer / 2) read_in();
    settle();
    return turn;
  }
  turn.full = true;
  turn.now_us = host_us();
  return turn;
}

void FdChannel::end_service(const ServiceTurn& turn) {
  const std::int64_t now = turn.now_us;
  // A paced line writes its bursts when the pacing cuts them or before the program sleeps;
  // the retry time only sees to bytes that have waited that long already.
  if (!turn.pending) {
    pending_since_us_ = 0;
  } else if (options_.pace && pending_since_us_ == 0) {
    pending_since_us_ = now;
  }
  const std::int64_t waited_since = std::max(last_flush_us_, pending_since_us_);
  if (turn.pending && (turn.polled || (turn.pending >= flush_at && !write_eagain_) ||
                       now - waited_since >= retry_us)) {
    write_eagain_ = false;
    flush();
  }
  if (in_available() < in_buffer / 2 && now >= quiet_until_us_ &&
      (turn.polled || !read_eagain_ || now - last_read_us_ >= retry_us)) {
    read_in();
  }
  settle();
}

// Quiet when the calls in between would only count: nothing decoded waiting, the last read
// found nothing, no poll news, and no full queue that the next call would flush. Only while
// connected: a line waiting for its caller or its slave side looks at every service point.
void FdChannel::settle() {
  unsettle();
  if (connected_ && rfd_ >= 0 && in_available() == 0 && !poll_requested_ &&
      (read_eagain_ || quiet_until_us_ != 0) &&
      !(out_.size() - out_pos_ >= flush_at && !write_eagain_)) {
    // The calls up to the next look at the clock would only count.
    quiet_granted_ = quiet_services_ = 15 - (service_count_ & 15);
  }
}

void FdChannel::unsettle() {
  skipped_ += quiet_granted_ - quiet_services_;
  quiet_granted_ = quiet_services_ = 0;
}

void FdChannel::poll_fds(std::vector<struct pollfd>& fds) {
  if (rfd_ < 0 || !connected_) return;  // a pty without its slave is checked each tick
  // Output the kernel may take goes before the program sleeps: asked for as POLLOUT it would
  // end the sleep at once, for a wake-up that only writes.
  if (out_pos_ < out_.size() && !write_eagain_) {
    flush();
    if (rfd_ < 0 || !connected_) return;  // the write found the connection gone
  }
  poll_requested_ = true;
  unsettle();
  // Only while read_in would take more, or poll would report the same data forever.
  if (in_available() < in_buffer / 2 && host_us() >= quiet_until_us_) {
    fds.push_back(pollfd{rfd_, POLLIN, 0});
  }
  if (out_pos_ < out_.size()) fds.push_back(pollfd{wfd_, POLLOUT, 0});
}

}  // namespace pc
