#include "frame/command_frame.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hex_bytes.h"

namespace {

using varnel::test::Hex;
using varnel::test::SpacedHex;

struct FieldCase {
  std::string text;
  int expected;
};
void PrintTo(const FieldCase& c, std::ostream* os) { *os << testing::PrintToString(c.text); }

class ConvertHexFieldTest : public testing::TestWithParam<FieldCase> {};

TEST_P(ConvertHexFieldTest, ConvertsLikeTwoCharacterHexInput) {
  EXPECT_EQ(ConvertHexField(GetParam().text), GetParam().expected) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Fields, ConvertHexFieldTest,
    testing::Values(FieldCase{"FE", 0xFE}, FieldCase{"fe", 0xFE}, FieldCase{"Fe", 0xFE},
                    FieldCase{"0a", 0x0A}, FieldCase{"E", 0x0E}, FieldCase{"123", 0x12},
                    FieldCase{"E0 ", 0xE0},
                    // white space before the number is skipped and does not count towards the width
                    FieldCase{" E0", 0xE0}, FieldCase{" \t\n\v\f\rE0", 0xE0}, FieldCase{"  ", 0x00},
                    // no digit: 00
                    FieldCase{"", 0x00}, FieldCase{"ZZ", 0x00}, FieldCase{"G1", 0x00}, FieldCase{"-", 0x00},
                    FieldCase{"+", 0x00}, FieldCase{"+G", 0x00}, FieldCase{"--1", 0x00},
                    FieldCase{"x1", 0x00},
                    // reading stops at the first character that does not fit
                    FieldCase{"0G", 0x00}, FieldCase{"1G", 0x01}, FieldCase{"0x1F", 0x00},
                    // the sign takes one of the two characters; minus negates modulo 2^32
                    FieldCase{"-1", 0xFF}, FieldCase{"-F", 0xF1}, FieldCase{"-0", 0x00},
                    FieldCase{"+1", 0x01}, FieldCase{"-12", 0xFF}, FieldCase{" -1", 0xFF},
                    // a byte with the top bit set, or a zero byte, is no white space or digit
                    FieldCase{"\xA0\x31", 0x00}, FieldCase{std::string("\0\x31", 2), 0x00}));

struct FrameCase {
  const char* name;
  const char* header[4];
  std::string command;
  const char* frame;
};
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class BuildCommandFrameTest : public testing::TestWithParam<FrameCase> {};

TEST_P(BuildCommandFrameTest, BuildsTheFrame) {
  const FrameCase& c = GetParam();
  const auto frame = BuildCommandFrame(c.header[0], c.header[1], c.header[2], c.header[3], c.command);
  ASSERT_TRUE(frame.has_value());
  const auto expected = Hex(c.frame);
  ASSERT_EQ(frame->length, static_cast<int>(expected.size()));
  EXPECT_EQ(SpacedHex({frame->bytes, expected.size()}), SpacedHex(expected));
  for (int i = frame->length; i < COMMAND_FRAME_SIZE; ++i) EXPECT_EQ(frame->bytes[i], 0) << "position " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, BuildCommandFrameTest,
    testing::Values(
        FrameCase{"OneCommandByte", {"FF", "FF", "88", "E0"}, "03", "FF FF 88 E0 03 FD"},
        FrameCase{"TwoCommandBytes", {"FE", "FE", "88", "E0"}, "0304", "FE FE 88 E0 03 04 FD"},
        FrameCase{"EmptyCommand", {"FE", "FE", "88", "E0"}, "", "FE FE 88 E0 FD"},
        FrameCase{"LoneOddCharacterDropped", {"FE", "FE", "88", "E0"}, "3", "FE FE 88 E0 FD"},
        FrameCase{"OddLastCharacterDropped", {"FE", "FE", "88", "E0"}, "031", "FE FE 88 E0 03 FD"},
        FrameCase{"SpaceIsPartOfItsPair", {"FE", "FE", "88", "E0"}, "03 04", "FE FE 88 E0 03 00 FD"},
        FrameCase{"PairReadsLeadingDigit", {"FE", "FE", "88", "E0"}, "0G04", "FE FE 88 E0 00 04 FD"},
        FrameCase{"PairWithoutLeadingDigit", {"FE", "FE", "88", "E0"}, "G104", "FE FE 88 E0 00 04 FD"},
        FrameCase{"LowerCase", {"fe", "Fe", "88", "e0"}, "1a", "FE FE 88 E0 1A FD"},
        FrameCase{"HeaderWidthAndSpaces", {"E", " E0", "E0 ", "123"}, "03", "0E E0 E0 12 03 FD"},
        FrameCase{"HeadersWithoutNumber", {"", "ZZ", " ", "88"}, "03", "00 00 00 88 03 FD"},
        FrameCase{"NegativeHeader", {"-1", "", "88", "E0"}, "03", "FF 00 88 E0 03 FD"},
        FrameCase{"SignedPairs", {"FE", "FE", "88", "E0"}, "-1+1-", "FE FE 88 E0 FF 01 FD"},
        FrameCase{"LongestCommand", {"FE", "FE", "88", "E0"}, std::string(502, '0'), "FE FE 88 E0 00*251 FD"},
        FrameCase{"LongestCommandWithOddCharacter",
                  {"FE", "FE", "88", "E0"},
                  std::string(502, '1') + "F",
                  "FE FE 88 E0 11*251 FD"}),
    [](const testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

// 503 characters are 251 pairs and a dropped odd one: the longest text that fits.
TEST(BuildCommandFrameLimits, RefusesCommandsLongerThanTheFrame) {
  EXPECT_EQ(COMMAND_MAX_TEXT_LENGTH, 503);
  EXPECT_TRUE(BuildCommandFrame("FE", "FE", "88", "E0", std::string(503, 'A')).has_value());
  EXPECT_FALSE(BuildCommandFrame("FE", "FE", "88", "E0", std::string(504, 'A')).has_value());
  EXPECT_FALSE(BuildCommandFrame("FE", "FE", "88", "E0", std::string(100000, '0')).has_value());
}

}  // namespace

// The C library's own "%2X" as the reference, over every text of up to three
// characters from an alphabet that has each kind of character the rule treats
// differently (and the "0x" prefix, which the two-character width makes moot).
TEST(ConvertHexFieldReference, AgreesWithTheLibraryConversion) {
  const std::string alphabet = " \t\r+-019AFafGxX\xFE";
  std::vector<std::string> texts = {""};
  for (std::size_t begin = 0, length = 0; length < 3; ++length) {
    const std::size_t end = texts.size();
    for (std::size_t i = begin; i < end; ++i)
      for (char c : alphabet) texts.push_back(texts[i] + c);
    begin = end;
  }
  for (const std::string& text : texts) {
    unsigned int value = 0;
    std::sscanf(text.c_str(), "%2X", &value);
    ASSERT_EQ(ConvertHexField(text), static_cast<std::uint8_t>(value)) << testing::PrintToString(text);
  }
}
