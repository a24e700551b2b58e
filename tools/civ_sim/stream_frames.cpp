/*
 * Builds and reads the streaming mode's frames. AppendStreamFrame writes the header, the BCD
 * sequence number, a filler and the end byte. StreamFrameSequence checks the fixed bytes and
 * decodes the sequence back.
 */
#include "civ_sim/stream_frames.h"

#include "civ_sim/bcd.h"
#include "frame/civ_bytes.h"

namespace varnel::civsim {

namespace {
constexpr std::size_t kSequenceOffset = 5;
constexpr std::size_t kSequenceBytes = 4;
}  // namespace

void AppendStreamFrame(std::uint8_t radioAddress, std::uint32_t sequence, std::size_t length,
                       std::vector<std::uint8_t>& out) {
  out.insert(out.end(),
             {FRAME_PREAMBLE, FRAME_PREAMBLE, CIV_CONTROLLER_ADDRESS, radioAddress, kStreamCommand});
  std::uint32_t rest = sequence % kStreamSequenceModulus;
  std::uint8_t digits[kSequenceBytes];
  // Fills from the last byte up, two decimal digits a byte: 12345678 gives BCD pairs 12, 34, 56,
  // 78, most significant first.
  for (std::size_t i = kSequenceBytes; i-- > 0;) {
    digits[i] = ToBcdPair(rest % 100);
    rest /= 100;
  }
  out.insert(out.end(), digits, digits + kSequenceBytes);
  // A filler that changes with the sequence, so that a consumer mixing up
  // frames sees it, while staying below 0x80.
  const std::size_t fillerLength = length - kMinStreamFrameLength;
  for (std::size_t i = 0; i < fillerLength; ++i)
    out.push_back(static_cast<std::uint8_t>((sequence + i) & 0x7F));
  out.push_back(FRAME_END);
}

std::optional<std::uint32_t> StreamFrameSequence(std::span<const std::uint8_t> frame) {
  // The addresses and the filler are not checked; only the fixed bytes and the BCD digits decide.
  if (frame.size() < kMinStreamFrameLength || frame[0] != FRAME_PREAMBLE || frame[1] != FRAME_PREAMBLE ||
      frame[4] != kStreamCommand || frame.back() != FRAME_END) {
    return std::nullopt;
  }
  std::uint32_t sequence = 0;
  for (const std::uint8_t pair : frame.subspan(kSequenceOffset, kSequenceBytes)) {
    const auto value = FromBcdPair(pair);
    if (!value) return std::nullopt;
    sequence = sequence * 100 + *value;
  }
  return sequence;
}

}  // namespace varnel::civsim
