#include "civ_sim/civ_frame_parser.h"

namespace varnel::civsim {

std::optional<CivFrame> CivFrameParser::Feed(std::uint8_t byte) {
  switch (state_) {
    case State::kIdle:
      if (byte == FRAME_PREAMBLE) state_ = State::kOnePreamble;
      return std::nullopt;
    case State::kOnePreamble:
      if (byte == FRAME_PREAMBLE) {
        state_ = State::kBody;
        body_.clear();
      } else {
        state_ = State::kIdle;
      }
      return std::nullopt;
    case State::kBody:
      break;
  }

  if (byte == FRAME_PREAMBLE) {
    // More FE right after the preamble is a power-on run; FE inside a body
    // means the frame was cut off and a new one is starting.
    if (!body_.empty()) state_ = State::kOnePreamble;
    return std::nullopt;
  }
  if (byte == FRAME_JAM) {
    // Jammed on the bus: whatever was collected is garbage.
    state_ = State::kIdle;
    return std::nullopt;
  }
  if (byte == FRAME_END) {
    state_ = State::kIdle;
    if (body_.size() < 3) return std::nullopt;  // no room for addresses and command
    return CivFrame{body_[0], body_[1], body_[2], std::span<const std::uint8_t>(body_).subspan(3)};
  }
  if (body_.size() == kMaxBody) {
    state_ = State::kIdle;
    return std::nullopt;
  }
  body_.push_back(byte);
  return std::nullopt;
}

}  // namespace varnel::civsim
