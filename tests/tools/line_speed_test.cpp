// What a UART reads of bytes sent at another speed.
#include "civ_sim/line_speed.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace varnel::civsim {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadAt(const Bytes& sent, std::uint32_t sentBaud, std::uint32_t heardBaud) {
  Bytes heard;
  AppendReadAtSpeed(sent, sentBaud, heardBaud, heard);
  return heard;
}

Bytes EveryByteValue() {
  Bytes all;
  for (int value = 0; value < 256; ++value) all.push_back(static_cast<std::uint8_t>(value));
  return all;
}

// At the same speed, and within a UART's tolerance of a few percent, every
// byte value comes through back to back.
TEST(ReadAtSpeed, MatchingSpeedsReadEveryByte) {
  const Bytes all = EveryByteValue();
  for (const std::uint32_t baud : {300u, 4800u, 9600u, 19200u, 115200u})
    EXPECT_EQ(ReadAt(all, baud, baud), all);
  EXPECT_EQ(ReadAt(all, 9600, 9792), all);    // +2 %
  EXPECT_EQ(ReadAt(all, 19200, 18816), all);  // -2 %
}

struct GarbleCase {
  const char* name;
  Bytes sent;
  std::uint32_t sentBaud;
  std::uint32_t heardBaud;
  Bytes heard;
};

void PrintTo(const GarbleCase& c, std::ostream* os) { *os << c.name; }

class ReadAtWrongSpeed : public testing::TestWithParam<GarbleCase> {};

TEST_P(ReadAtWrongSpeed, ReadsWhatAUartWould) {
  EXPECT_EQ(ReadAt(GetParam().sent, GetParam().sentBaud, GetParam().heardBaud), GetParam().heard);
}

// Worked out bit by bit: 8N1, least significant bit first.
INSTANTIATE_TEST_SUITE_P(Cases, ReadAtWrongSpeed,
                         testing::Values(
                             // Twice as fast: 0F's start bit and four ones read as FE, its four
                             // zeros as the start of 80.
                             GarbleCase{"TwiceAsFast", {0x0F}, 9600, 19200, {0xFE, 0x80}},
                             // Half as fast: the receiver's bits land on every other sent bit.
                             GarbleCase{"HalfAsFast", {0x00}, 9600, 4800, {0xF8}},
                             // A start bit half a receiver bit long is a glitch: nothing at all.
                             GarbleCase{"StartBitTooShort", {0xFF}, 19200, 9600, {}},
                             // Twice as fast, 00's nine low bits outlast a whole received byte: its
                             // stop bit reads low, a framing error, read as 00; the rest reads as 80.
                             GarbleCase{"FramingError", {0x00, 0x00}, 9600, 19200, {0x00, 0x80, 0x00, 0x80}},
                             GarbleCase{"HungUp", {0x00}, 9600, 0, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace varnel::civsim
