/*
 * Carries program data over a telnet link in both directions. Outgoing bytes are escaped by
 * encode; incoming ones pass through decode's state machine, which separates data from commands,
 * hands option requests to negotiate and completed subnegotiations to end_subnegotiation. The
 * option tables us_ and him_ tie the two directions together: offer fills them, negotiate corrects
 * them as the peer answers, and their binary entries decide how a NUL after CR is treated.
 */
#include "pc/telnet_filter.h"

namespace pc {
namespace {

bool we_offer(std::uint8_t option) {
  return option == TelnetFilter::option_binary || option == TelnetFilter::option_sga ||
         option == TelnetFilter::option_echo;
}
// Echo is missing here and the window size is missing above: each is agreed in one direction only.
bool we_accept_from_peer(std::uint8_t option) {
  return option == TelnetFilter::option_binary || option == TelnetFilter::option_sga ||
         option == TelnetFilter::option_naws;
}

}  // namespace

void TelnetFilter::offer(std::vector<std::uint8_t>& wire) {
  const std::uint8_t seq[] = {iac, command_will, option_binary, iac, command_do, option_binary,
                              iac, command_will, option_sga,    iac, command_do, option_sga,
                              iac, command_will, option_echo,   iac, command_do, option_naws};
  wire.insert(wire.end(), seq, seq + sizeof seq);
  // Marked as agreed before the peer answers, so its confirming DO or WILL changes nothing and
  // draws no reply, while a refusal is still acknowledged once.
  us_[option_binary] = us_[option_sga] = us_[option_echo] = true;
  him_[option_binary] = him_[option_sga] = him_[option_naws] = true;
  window_asked_ = true;
}

void TelnetFilter::encode(const std::uint8_t* data, std::size_t count,
                          std::vector<std::uint8_t>& wire) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t b = data[i];
    // Settles a CR left by the previous byte, perhaps in an earlier call. In text mode CR 'A' goes
    // out as 13 0 65, and CR CR as 13 0 13 with the second CR now waiting.
    if (cr_sent_) {
      cr_sent_ = false;
      if (b != '\n') wire.push_back(0);
    }
    wire.push_back(b);
    if (b == iac) {
      wire.push_back(iac);
    } else if (b == '\r' && !us_[option_binary]) {
      cr_sent_ = true;
    }
  }
}

WindowSizeState TelnetFilter::window_size(std::uint16_t& columns, std::uint16_t& rows) const {
  if (window_known_) {
    columns = columns_;
    rows = rows_;
    return WindowSizeState::known;
  }
  // The arguments are left untouched here. A client that refuses NAWS clears him_, which turns
  // asked into unknown.
  return window_asked_ && him_[option_naws] ? WindowSizeState::asked : WindowSizeState::unknown;
}

// NAWS: width and height, 16 bits each, high byte first; 0 means the client does not know.
void TelnetFilter::end_subnegotiation() {
  // Any other length leaves the earlier size standing. The bytes 1 44 0 50 give 1 * 256 + 44 = 300
  // columns and 50 rows.
  if (sb_option_ == option_naws && sb_length_ == 4) {
    columns_ = static_cast<std::uint16_t>(sb_data_[0] << 8 | sb_data_[1]);
    rows_ = static_cast<std::uint16_t>(sb_data_[2] << 8 | sb_data_[3]);
    window_known_ = columns_ != 0 && rows_ != 0;
  }
  sb_length_ = 0;
}

// Minimal option negotiation: agree to what we offer, refuse everything else, and answer a
// request only when it changes the option's state, so two ends never loop.
void TelnetFilter::negotiate(std::uint8_t command, std::uint8_t option,
                             std::vector<std::uint8_t>& replies) {
  auto reply = [&](std::uint8_t c) {
    replies.push_back(iac);
    replies.push_back(c);
    replies.push_back(option);
  };
  switch (command) {
    case command_do:
      if (we_offer(option)) {
        if (!us_[option]) reply(command_will);
        us_[option] = true;
      } else {
        reply(command_wont);
      }
      break;
    case command_dont:
      // The old state is tested before it is overwritten, so a repeated DONT gets no second
      // answer. Once binary is off, encode starts adding NULs.
      if (us_[option]) reply(command_wont);
      us_[option] = false;
      break;
    case command_will:
      if (we_accept_from_peer(option)) {
        if (!him_[option]) reply(command_do);
        him_[option] = true;
      } else {
        reply(command_dont);
      }
      break;
    case command_wont:
      if (him_[option]) reply(command_dont);
      him_[option] = false;
      break;
  }
}

void TelnetFilter::decode(const std::uint8_t* wire, std::size_t count,
                          std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& replies) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t b = wire[i];
    switch (state_) {
      case State::after_cr:
        // Leaving the state first lets the byte be handled as ordinary data below: another CR
        // returns here, and an IAC starts a command.
        state_ = State::data;
        // Without binary mode from the peer, CR travels as CR NUL: drop the NUL.
        if (b == 0 && !him_[option_binary]) break;
        [[fallthrough]];
      case State::data:
        if (b == iac) {
          state_ = State::iac;
        } else {
          data.push_back(b);
          if (b == '\r') state_ = State::after_cr;
        }
        break;
      case State::iac:
        if (b == iac) {
          data.push_back(iac);
          state_ = State::data;
        } else if (b >= command_will && b <= command_dont) {
          command_ = b;
          state_ = State::option;
        } else if (b == command_sb) {
          state_ = State::sb_option;
        } else {
          state_ = State::data;  // NOP, GA, AYT and the like: nothing to do
        }
        break;
      case State::option:
        negotiate(command_, b, replies);
        state_ = State::data;
        break;
      case State::sb_option:
        sb_option_ = b;
        sb_length_ = 0;
        // An IAC in the option's place may begin IAC SE, so an empty subnegotiation still ends.
        // The option is then 255, which end_subnegotiation ignores.
        state_ = b == iac ? State::sb_iac : State::sb;
        break;
      case State::sb:
        // Bytes beyond the buffer are dropped but still consumed; the length stays at 8, so an
        // overlong answer cannot pass for a window size.
        if (b == iac) {
          state_ = State::sb_iac;
        } else if (sb_length_ < sizeof sb_data_) {
          sb_data_[sb_length_++] = b;
        }
        break;
      case State::sb_iac:
        if (b == command_se) {
          end_subnegotiation();
          state_ = State::data;
        } else {
          // IAC IAC is a data 255 inside the subnegotiation.
          if (b == iac && sb_length_ < sizeof sb_data_) sb_data_[sb_length_++] = b;
          state_ = State::sb;
        }
        break;
    }
  }
}

}  // namespace pc
