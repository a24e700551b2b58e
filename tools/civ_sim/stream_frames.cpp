#include "civ_sim/stream_frames.h"

#include "civ_sim/bcd.h"
#include "civ_sim/civ_frame_parser.h"

namespace varnel::civsim {

namespace {
constexpr std::size_t kSequenceOffset = 5;
constexpr std::size_t kSequenceBytes = 4;
}  // namespace

void AppendStreamFrame(std::uint8_t radioAddress, std::uint32_t sequence, std::size_t length,
                       std::vector<std::uint8_t>& out) {
  out.insert(out.end(), {kPreamble, kPreamble, kControllerAddress, radioAddress, kStreamCommand});
  std::uint32_t rest = sequence % kStreamSequenceModulus;
  std::uint8_t digits[kSequenceBytes];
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
  out.push_back(kEndOfFrame);
}

std::optional<std::uint32_t> StreamFrameSequence(std::span<const std::uint8_t> frame) {
  if (frame.size() < kMinStreamFrameLength || frame[0] != kPreamble || frame[1] != kPreamble ||
      frame[4] != kStreamCommand || frame.back() != kEndOfFrame) {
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
