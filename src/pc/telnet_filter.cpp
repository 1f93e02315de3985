#include "pc/telnet_filter.h"

namespace pc {
namespace {

bool we_offer(std::uint8_t option) {
  return option == TelnetFilter::kBinary || option == TelnetFilter::kSga ||
         option == TelnetFilter::kEcho;
}
bool we_accept_from_peer(std::uint8_t option) {
  return option == TelnetFilter::kBinary || option == TelnetFilter::kSga ||
         option == TelnetFilter::kNaws;
}

}  // namespace

void TelnetFilter::offer(std::vector<std::uint8_t>& wire) {
  const std::uint8_t seq[] = {IAC, WILL, kBinary, IAC, DO,   kBinary, IAC, WILL, kSga,
                              IAC, DO,   kSga,    IAC, WILL, kEcho,   IAC, DO,   kNaws};
  wire.insert(wire.end(), seq, seq + sizeof seq);
  us_[kBinary] = us_[kSga] = us_[kEcho] = true;
  him_[kBinary] = him_[kSga] = him_[kNaws] = true;
  window_asked_ = true;
}

void TelnetFilter::encode(const std::uint8_t* data, std::size_t count,
                          std::vector<std::uint8_t>& wire) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t b = data[i];
    if (cr_sent_) {
      cr_sent_ = false;
      if (b != '\n') wire.push_back(0);
    }
    wire.push_back(b);
    if (b == IAC) {
      wire.push_back(IAC);
    } else if (b == '\r' && !us_[kBinary]) {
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
  return window_asked_ && him_[kNaws] ? WindowSizeState::asked : WindowSizeState::unknown;
}

// NAWS: width and height, 16 bits each, high byte first; 0 means the client does not know.
void TelnetFilter::end_subnegotiation() {
  if (sb_option_ == kNaws && sb_length_ == 4) {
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
    replies.push_back(IAC);
    replies.push_back(c);
    replies.push_back(option);
  };
  switch (command) {
    case DO:
      if (we_offer(option)) {
        if (!us_[option]) reply(WILL);
        us_[option] = true;
      } else {
        reply(WONT);
      }
      break;
    case DONT:
      if (us_[option]) reply(WONT);
      us_[option] = false;
      break;
    case WILL:
      if (we_accept_from_peer(option)) {
        if (!him_[option]) reply(DO);
        him_[option] = true;
      } else {
        reply(DONT);
      }
      break;
    case WONT:
      if (him_[option]) reply(DONT);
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
        state_ = State::data;
        // Without kBinary from the peer, CR travels as CR NUL: drop the NUL.
        if (b == 0 && !him_[kBinary]) break;
        [[fallthrough]];
      case State::data:
        if (b == IAC) {
          state_ = State::iac;
        } else {
          data.push_back(b);
          if (b == '\r') state_ = State::after_cr;
        }
        break;
      case State::iac:
        if (b == IAC) {
          data.push_back(IAC);
          state_ = State::data;
        } else if (b >= WILL && b <= DONT) {
          command_ = b;
          state_ = State::option;
        } else if (b == SB) {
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
        state_ = b == IAC ? State::sb_iac : State::sb;
        break;
      case State::sb:
        if (b == IAC) {
          state_ = State::sb_iac;
        } else if (sb_length_ < sizeof sb_data_) {
          sb_data_[sb_length_++] = b;
        }
        break;
      case State::sb_iac:
        if (b == SE) {
          end_subnegotiation();
          state_ = State::data;
        } else {
          // IAC IAC is a data 255 inside the subnegotiation.
          if (b == IAC && sb_length_ < sizeof sb_data_) sb_data_[sb_length_++] = b;
          state_ = State::sb;
        }
        break;
    }
  }
}

}  // namespace pc
