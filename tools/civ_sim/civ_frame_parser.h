// Cuts the bytes a radio hears on its CI-V line into frames.
//
// A frame is FE FE <to> <from> <command> [sub-command] [data...] FD. The line
// carries more than clean frames: radios send long runs of FE at power-on,
// frames get truncated when a device is unplugged, and a shared bus carries the
// collision code FC. The parser never loses sync over any of these: a preamble
// always starts a new frame, whatever came before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "frame/civ_bytes.h"

namespace varnel::civsim {

// One received frame; `payload` (sub-command and data) points into the parser
// and stays valid until its next Feed.
struct CivFrame {
  std::uint8_t to = 0;
  std::uint8_t from = 0;
  std::uint8_t command = 0;
  std::span<const std::uint8_t> payload;
};

class CivFrameParser {
 public:
  // Longest body (addresses, command and data) kept; a longer run without FD
  // is noise, and the parser waits for the next preamble.
  static constexpr std::size_t kMaxBody = 512;

  // Takes one byte from the line; returns the frame it completes, if any.
  std::optional<CivFrame> Feed(std::uint8_t byte);

 private:
  enum class State { kIdle, kOnePreamble, kBody };
  State state_ = State::kIdle;
  std::vector<std::uint8_t> body_;
};

}  // namespace varnel::civsim
