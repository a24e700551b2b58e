// One byte of packed BCD: two decimal digits, the tens in the high nibble.
#pragma once

#include <cstdint>
#include <optional>

namespace varnel::civsim {

// 0..99 -> 0x00..0x99.
constexpr std::uint8_t ToBcdPair(unsigned value) {
  return static_cast<std::uint8_t>((value / 10 % 10) << 4 | value % 10);
}

// Nothing when either nibble is above 9.
constexpr std::optional<unsigned> FromBcdPair(std::uint8_t pair) {
  const unsigned tens = pair >> 4;
  const unsigned units = pair & 0x0F;
  if (tens > 9 || units > 9) return std::nullopt;
  return tens * 10 + units;
}

}  // namespace varnel::civsim
