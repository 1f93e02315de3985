// What every line over host descriptors shares: a socket, a tty, a pipe pair or a pty master
// is read and written through one FdChannel. All descriptors are non-blocking. Output the
// kernel cannot take yet waits in a bounded queue and goes in bulk writes at service points or
// when poll reports room; input is read in bulk into a buffer the UART model takes from as its
// FIFO has room. The channel also holds the line to its bit rate when pacing is on, and keeps
// the line's count of service points that need no call.
//
// What differs between backends is told to the channel's owner: how raw input is decoded, and
// what an end of file or a failed write means for the carrier.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pc/line_pacing.h"
#include "pc/lines.h"

struct pollfd;

namespace pc {

class FdChannel {
 public:
  static constexpr std::size_t out_limit = 64 * 1024;
  static constexpr std::size_t in_buffer = 4096;
  // Queued output this long goes to the kernel at once.
  static constexpr std::size_t flush_at = 4096;

  // The backend that owns the channel.
  class Owner {
   public:
    // Bytes read from the descriptor, to be decoded into the channel's input.
    virtual void take_input(const std::uint8_t* raw, std::size_t count) = 0;
    // A read found end of file or an error.
    virtual void read_ended() = 0;
    // A write failed for another reason than a full descriptor.
    virtual void write_failed() = 0;

   protected:
    ~Owner() = default;
  };

  struct Options {
    bool socket = false;  // written with send(MSG_NOSIGNAL): a gone reader raises no SIGPIPE
    bool pace = false;    // held to the bit rate of set_bit_rate
  };

  // Not connected yet (a socket waiting for its caller, see attach).
  FdChannel(Owner& owner, std::uint32_t& quiet_services, Options options);
  // read_fd and write_fd may be the same descriptor. Descriptors the channel does not own get
  // their flags back when it closes.
  FdChannel(Owner& owner, std::uint32_t& quiet_services, Options options, int read_fd, int write_fd,
            bool owns_fds);
  ~FdChannel();
  FdChannel(const FdChannel&) = delete;
  FdChannel& operator=(const FdChannel&) = delete;

  // Before a long wait: the buffers of queues that are empty go back to the heap (a menu's
  // drawing leaves kilobytes of capacity behind); they grow again with the next bytes.
  static void release_empty_queues();

  int read_fd() const { return rfd_; }
  int write_fd() const { return wfd_; }
  bool connected() const { return connected_; }
  void set_connected(bool on) { connected_ = on; }

  // A new connection on a socket channel: the queues start empty.
  void attach(int fd);
  // Closes owned descriptors, gives the others their flags back; not connected afterwards.
  void close();
  // The connection is gone (end of file, error): not connected, queued output discarded.
  void drop();

  // ---- device side ----
  std::size_t send(const std::uint8_t* data, std::size_t count) {
    // A UART hands on one byte at a time: the common case costs an append.
    if (count == 1 && connected_ && !options_.pace && out_.size() < flush_at) [[likely]] {
      out_.push_back(*data);
      return 1;
    }
    return send_more(data, count);
  }
  // As send, each byte becoming at most `expansion` wire bytes through encode(data, n, wire).
  template <class Encode>
  std::size_t send_encoded(const std::uint8_t* data, std::size_t count, std::size_t expansion,
                           Encode&& encode) {
    if (!connected_) return count;  // no carrier: the bytes go nowhere, as through a modem
    const std::size_t n = send_allowance(count, expansion);
    if (n != 0) encode(data, n, out_);
    sent(n);
    return n;
  }
  std::size_t receive(std::uint8_t* data, std::size_t max);
  std::size_t receive_status(std::uint8_t* data, std::uint8_t* status, std::size_t max);
  // A line with no RTS wire holds the caller's input itself while the driver's flow control
  // keeps RTS low (after having raised it once): the bytes wait in the kernel, which in turn
  // holds off the far end, instead of overrunning the door's ring.
  void follow_rts(bool rts);
  // The bit rate the UART is programmed for (paced channels keep to it).
  void set_bit_rate(std::uint32_t bits_per_second);
  // Only bytes the pacing held back make a deadline.
  std::int64_t next_deadline_ms();

  // ---- owner side ----
  // Decoded input for the device.
  void add_input(const std::uint8_t* data, std::size_t count);
  void add_input(std::uint8_t byte, std::uint8_t status) {
    in_data_.push_back(byte);
    in_status_.push_back(status);
  }
  // The wire queue itself, for bytes that are no data (telnet negotiation).
  std::vector<std::uint8_t>& wire_queue() { return out_; }
  void discard_output();
  void flush();
  // A descriptor that keeps reporting end of file is read again only this long after the
  // last read (and not polled meanwhile, which would never sleep).
  void pause_reads(std::int64_t us);

  // ---- host side ----
  // A service point: the start tells whether this one looks at the clock. A quick one has done
  // its work already; a full one lets the owner look at its own things before end_service.
  struct ServiceTurn {
    bool full = false;
    bool polled = false;  // idle() polled the descriptors since the last service point
    std::int64_t now_us = 0;
    std::size_t pending = 0;
  };
  ServiceTurn begin_service();
  void end_service(const ServiceTurn& turn);
  void service() {
    const ServiceTurn turn = begin_service();
    if (turn.full) end_service(turn);
  }
  void poll_fds(std::vector<struct pollfd>& fds);
  // Any call that may change what the next service point finds takes the quiet count back.
  void unsettle();

 private:
  [[gnu::noinline]] std::size_t send_more(const std::uint8_t* data, std::size_t count);
  std::size_t send_allowance(std::size_t count, std::size_t expansion);
  void sent(std::size_t count);
  void read_in();
  void settle();
  void note_live();
  void release_if_empty();
  std::size_t in_available() const { return in_data_.size() - in_pos_; }

  Owner& owner_;
  std::uint32_t& quiet_services_;  // the owning line's
  Options options_;
  int rfd_ = -1, wfd_ = -1;
  bool owns_ = true;
  int saved_rflags_ = -1, saved_wflags_ = -1;
  bool connected_ = false;
  bool rts_raised_once_ = false;  // from then on a low RTS holds the input
  bool input_held_ = false;
  bool write_eagain_ = false;  // the last write found the descriptor full

  std::vector<std::uint8_t> out_;  // wire bytes waiting for the kernel
  std::size_t out_pos_ = 0;
  std::vector<std::uint8_t> in_data_, in_status_;  // decoded input waiting for the device
  std::size_t in_pos_ = 0;
  bool read_eagain_ = false;  // last read found nothing: wait before trying again
  std::int64_t last_read_us_ = 0, last_flush_us_ = 0;
  std::int64_t pending_since_us_ = 0;  // paced: the service point that first saw output waiting
  bool poll_requested_ = false;        // idle() polled our fds: the next service point reads/writes
  std::uint32_t service_count_ = 0;
  std::uint32_t quiet_granted_ = 0;  // the quiet count as settle() last set it
  std::uint32_t skipped_ = 0;        // service points the device skipped, not yet counted
  std::int64_t quiet_until_us_ = 0;  // reads paused until then (pause_reads)

  bool out_held_by_pace_ = false, in_held_by_pace_ = false;  // the last send/receive was cut
  LinePacer pace_out_, pace_in_;

  static FdChannel* first_live_;
  FdChannel *prev_live_ = nullptr, *next_live_ = nullptr;
};

// A line over host descriptors. The Line calls that every such backend answers alike go
// straight to its channel; a backend adds what is its own: modem lines, what DTR does, how raw
// input is decoded. The channel is a member; the backend's destructor flushes and closes it.
class ChannelLine : public Line, protected FdChannel::Owner {
 public:
  std::size_t send(const std::uint8_t* data, std::size_t count) override {
    return io_.send(data, count);
  }
  std::size_t receive(std::uint8_t* data, std::size_t max) override {
    return io_.receive(data, max);
  }
  std::size_t receive_status(std::uint8_t* data, std::uint8_t* status, std::size_t max) override {
    return io_.receive_status(data, status, max);
  }
  // DCD, DSR and CTS high while connected: a line with no modem wires of its own.
  ModemLines modem_lines() override {
    if (!io_.connected()) return ModemLines{};
    return ModemLines{true, true, true, false};
  }
  // Framing means nothing off a real port; the rate is what pacing keeps to.
  void set_format(std::uint32_t bits_per_second, std::uint8_t lcr) override {
    (void)lcr;
    io_.set_bit_rate(bits_per_second);
  }
  void service() override { io_.service(); }
  void poll_fds(std::vector<struct pollfd>& fds) override { io_.poll_fds(fds); }
  std::int64_t next_deadline_ms() override { return io_.next_deadline_ms(); }

 protected:
  // Not connected yet (a socket waiting for its caller).
  explicit ChannelLine(FdChannel::Options options) : io_(*this, quiet_services_count(), options) {}
  ChannelLine(FdChannel::Options options, int read_fd, int write_fd, bool owns_fds)
      : io_(*this, quiet_services_count(), options, read_fd, write_fd, owns_fds) {}

  // Takes DTR as the UART now drives it; true when it has just fallen.
  bool dtr_falls(bool dtr) {
    const bool fell = dtr_ && !dtr;
    io_.unsettle();
    dtr_ = dtr;
    return fell;
  }

  // Raw input is the data itself; an end of file or a failed write is the end of the call.
  void take_input(const std::uint8_t* raw, std::size_t count) override {
    io_.add_input(raw, count);
  }
  void read_ended() override { io_.drop(); }
  void write_failed() override { io_.drop(); }

  FdChannel io_;

 private:
  bool dtr_ = false;
};

}  // namespace pc
