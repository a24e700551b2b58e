// Byte sequences written as hexadecimal text in the tests: "FE FE E0 88",
// with "01*254" for a byte repeated 254 times.
#pragma once

#include <cstdint>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace varnel::test {

inline std::vector<std::uint8_t> Hex(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  std::istringstream tokens{std::string(text)};
  std::string token;
  while (tokens >> token) {
    const std::size_t star = token.find('*');
    const auto byte = static_cast<std::uint8_t>(std::stoul(token.substr(0, star), nullptr, 16));
    const std::size_t repeat = star == std::string::npos ? 1 : std::stoul(token.substr(star + 1));
    bytes.insert(bytes.end(), repeat, byte);
  }
  return bytes;
}

// "FE FE E0": upper case, one space between bytes, for readable failures.
inline std::string SpacedHex(std::span<const std::uint8_t> bytes) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string text;
  for (std::uint8_t byte : bytes) {
    if (!text.empty()) text += ' ';
    text += DIGITS[byte >> 4];
    text += DIGITS[byte & 0x0F];
  }
  return text;
}

}  // namespace varnel::test
