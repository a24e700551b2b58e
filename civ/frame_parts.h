// A received or written byte run seen as a CI-V frame: FE FE (or a longer run
// of FE, as sent to wake a radio) to from command [data] FD.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "frame/civ_bytes.h"

namespace varnel::civ {

enum class FrameShape {
  kFrame,       // preamble, to, from, command, data, FD
  kJammed,      // preamble, then whatever came before the FC jam code that ends it
  kNoPreamble,  // does not begin with FE FE
  kNoEnd,       // begins with FE FE but ends in neither FD nor FC
  kTooShort,    // FE FE ... FD without room for the addresses and the command
};

struct FrameView {
  FrameShape shape;
  // Between the preamble and the end byte (the jam codes excluded): to, from,
  // command, data for a kFrame.
  std::span<const std::uint8_t> body;

  std::optional<std::uint8_t> to() const { return HasAddresses() ? std::optional(body[0]) : std::nullopt; }
  std::optional<std::uint8_t> from() const { return HasAddresses() ? std::optional(body[1]) : std::nullopt; }
  std::uint8_t command() const { return body[2]; }                        // kFrame only
  std::span<const std::uint8_t> data() const { return body.subspan(3); }  // kFrame only

 private:
  bool HasAddresses() const {
    return (shape == FrameShape::kFrame || shape == FrameShape::kJammed) && body.size() >= 2;
  }
};

FrameView ViewFrame(std::span<const std::uint8_t> bytes);

// Transceive broadcasts (00 frequency, 01 mode) are never acknowledged: a
// radio that hears one from a controller sends nothing back.
constexpr bool IsAcknowledged(std::uint8_t command) { return command != 0x00 && command != 0x01; }

}  // namespace varnel::civ
