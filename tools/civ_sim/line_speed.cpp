#include "civ_sim/line_speed.h"

#include <optional>

namespace varnel::civsim {

namespace {

constexpr std::uint64_t kBitsPerByte = 10;  // start, 8 data bits (least significant first), stop

// The line as the sender drives it. Time runs in units of 1 / (2 * sent *
// heard) seconds, so that both bit lengths and the receiver's half bit are
// whole numbers.
class SentWaveform {
 public:
  SentWaveform(std::span<const std::uint8_t> bytes, std::uint64_t bitLength)
      : m_bytes(bytes), m_bitLength(bitLength) {}

  bool Level(std::uint64_t time) const { return LevelOfBit(time / m_bitLength); }

  // The first time at or after `time` when the line is low; nothing when it
  // stays idle (high) from there on.
  std::optional<std::uint64_t> NextLow(std::uint64_t time) const {
    if (!Level(time)) return time;
    for (std::uint64_t bit = time / m_bitLength + 1; bit < m_bytes.size() * kBitsPerByte; ++bit) {
      if (!LevelOfBit(bit)) return bit * m_bitLength;
    }
    return std::nullopt;
  }

 private:
  bool LevelOfBit(std::uint64_t bit) const {
    if (bit >= m_bytes.size() * kBitsPerByte) return true;  // idle
    const std::uint64_t position = bit % kBitsPerByte;
    if (position == 0) return false;                // start
    if (position == kBitsPerByte - 1) return true;  // stop
    return (m_bytes[bit / kBitsPerByte] >> (position - 1) & 1) != 0;
  }

  std::span<const std::uint8_t> m_bytes;
  std::uint64_t m_bitLength;
};

}  // namespace

void AppendReadAtSpeed(std::span<const std::uint8_t> sent, std::uint32_t sentBaud, std::uint32_t heardBaud,
                       std::vector<std::uint8_t>& out) {
  if (sentBaud == 0 || heardBaud == 0) return;
  const SentWaveform line(sent, 2 * std::uint64_t{heardBaud});
  const std::uint64_t halfBit = sentBaud;  // half of the receiver's bit, 2 * sentBaud units
  std::uint64_t time = 0;
  while (const auto start = line.NextLow(time)) {
    // Bit i of the receiver's frame is sampled in its middle.
    const auto sample = [&](std::uint64_t i) { return line.Level(*start + (2 * i + 1) * halfBit); };
    if (sample(0)) {
      time = *start + halfBit;  // a glitch, not a start bit
      continue;
    }
    std::uint8_t byte = 0;
    for (std::uint64_t i = 1; i <= 8; ++i)
      byte = static_cast<std::uint8_t>(byte | (sample(i) ? 1 : 0) << (i - 1));
    out.push_back(sample(kBitsPerByte - 1) ? byte : 0x00);
    time = *start + (2 * (kBitsPerByte - 1) + 1) * halfBit;  // from the stop bit's middle on
  }
}

}  // namespace varnel::civsim
