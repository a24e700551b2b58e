// The simulated radio's CI-V behaviour, bytes in and bytes out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "civ_sim/civ_radio.h"

namespace varnel::civsim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Hands the radio one read's worth of bytes and returns what it wrote. Receive appends to out, so
// a fresh vector per call keeps earlier replies out of the result.
Bytes Feed(CivRadio& radio, const Bytes& in) {
  Bytes out;
  radio.Receive(in, out);
  return out;
}

// Joins frames and noise into one input, so that several frames arrive in a single read.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Frames here run preamble FE FE, destination, source, command, data, then FD. 94 is the default
// radio address and E0 the controller's, so replies run E0 from 94. FB acknowledges a command, and
// FA refuses one.
const Bytes kAck = {0xFE, 0xFE, 0xE0, 0x94, 0xFB, 0xFD};
const Bytes kNak = {0xFE, 0xFE, 0xE0, 0x94, 0xFA, 0xFD};
const Bytes kReadFrequency = {0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD};
// Frequencies travel as five BCD bytes with the least significant pair first. 00 40 07 14 00 is
// 14,074,000 Hz, which the Bcd test confirms, and it is what a fresh radio reports.
const Bytes kDefaultFrequencyReply = {0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0x40, 0x07, 0x14, 0x00, 0xFD};

// An empty expected means the radio must write nothing at all, neither an acknowledgement nor a
// refusal.
struct ExchangeCase {
  std::string name;
  Bytes in;
  Bytes expected;
};

class SingleExchange : public testing::TestWithParam<ExchangeCase> {};

// Each case gets a fresh default radio, so no state carries over from an earlier case, and neither
// echo nor transceive broadcasts add bytes to the answer.
TEST_P(SingleExchange, AnswersAsARadio) {
  CivRadio radio{RadioSettings{}};
  EXPECT_EQ(Feed(radio, GetParam().in), GetParam().expected);
}

// Reads repeat the command byte and append the value. ReadId answers with sub-command 00 followed
// by the model ID, which for the default radio equals its address 94. Sets answer kAck.
INSTANTIATE_TEST_SUITE_P(
    Commands, SingleExchange,
    testing::Values(
        ExchangeCase{"ReadFrequency", kReadFrequency, kDefaultFrequencyReply},
        ExchangeCase{"ReadMode",
                     {0xFE, 0xFE, 0x94, 0xE0, 0x04, 0xFD},
                     {0xFE, 0xFE, 0xE0, 0x94, 0x04, 0x01, 0x01, 0xFD}},
        ExchangeCase{"ReadId",
                     {0xFE, 0xFE, 0x94, 0xE0, 0x19, 0x00, 0xFD},
                     {0xFE, 0xFE, 0xE0, 0x94, 0x19, 0x00, 0x94, 0xFD}},
        ExchangeCase{
            "SetFrequency", {0xFE, 0xFE, 0x94, 0xE0, 0x05, 0x00, 0x00, 0x10, 0x07, 0x00, 0xFD}, kAck},
        ExchangeCase{"SetModeWithFilter", {0xFE, 0xFE, 0x94, 0xE0, 0x06, 0x03, 0x02, 0xFD}, kAck},
        ExchangeCase{"SetModeWithoutFilter", {0xFE, 0xFE, 0x94, 0xE0, 0x06, 0x00, 0xFD}, kAck},
        ExchangeCase{"VfoMode", {0xFE, 0xFE, 0x94, 0xE0, 0x07, 0xFD}, kAck},
        ExchangeCase{"SelectVfoB", {0xFE, 0xFE, 0x94, 0xE0, 0x07, 0x01, 0xFD}, kAck},
        ExchangeCase{"VfoEqualize", {0xFE, 0xFE, 0x94, 0xE0, 0x07, 0xA0, 0xFD}, kAck},
        ExchangeCase{"VfoExchange", {0xFE, 0xFE, 0x94, 0xE0, 0x07, 0xB0, 0xFD}, kAck},
        ExchangeCase{"ReadSelectedVfoFrequency",
                     {0xFE, 0xFE, 0x94, 0xE0, 0x25, 0x00, 0xFD},
                     {0xFE, 0xFE, 0xE0, 0x94, 0x25, 0x00, 0x00, 0x40, 0x07, 0x14, 0x00, 0xFD}},
        ExchangeCase{"SetOtherVfoFrequency",
                     {0xFE, 0xFE, 0x94, 0xE0, 0x25, 0x01, 0x00, 0x00, 0x10, 0x07, 0x00, 0xFD},
                     kAck},
        ExchangeCase{"ReadSelectedVfoMode",
                     {0xFE, 0xFE, 0x94, 0xE0, 0x26, 0x00, 0xFD},
                     {0xFE, 0xFE, 0xE0, 0x94, 0x26, 0x00, 0x01, 0x00, 0x01, 0xFD}},
        ExchangeCase{
            "SetVfoModeWithData", {0xFE, 0xFE, 0x94, 0xE0, 0x26, 0x00, 0x01, 0x01, 0x02, 0xFD}, kAck},
        // Transceive forms are never acknowledged.
        ExchangeCase{
            "TransceiveSetFrequency", {0xFE, 0xFE, 0x94, 0xE0, 0x00, 0x00, 0x00, 0x10, 0x07, 0x00, 0xFD}, {}},
        ExchangeCase{"TransceiveSetMode", {0xFE, 0xFE, 0x94, 0xE0, 0x01, 0x03, 0x01, 0xFD}, {}},
        ExchangeCase{
            "TransceiveBadFrequency", {0xFE, 0xFE, 0x94, 0xE0, 0x00, 0x0A, 0x00, 0x10, 0x07, 0x00, 0xFD}, {}},
        // Replies go to whoever asked, from the radio's address.
        ExchangeCase{"ReplyToOtherController",
                     {0xFE, 0xFE, 0x94, 0xE1, 0x19, 0x00, 0xFD},
                     {0xFE, 0xFE, 0xE1, 0x94, 0x19, 0x00, 0x94, 0xFD}},
        ExchangeCase{"BroadcastAddressServed",
                     {0xFE, 0xFE, 0x00, 0xE0, 0x19, 0x00, 0xFD},
                     {0xFE, 0xFE, 0xE0, 0x94, 0x19, 0x00, 0x94, 0xFD}},
        ExchangeCase{"OtherRadioIgnored", {0xFE, 0xFE, 0x98, 0xE0, 0x03, 0xFD}, {}}),
    [](const auto& info) { return info.param.name; });

// Anything malformed or out of range draws kNak rather than silence. A frequency needs exactly
// five BCD bytes inside coverage: 0 Hz is refused, and so is 00 00 00 45 01, which is 145,000,000
// Hz. Data mode accepts only 00 or 01.
INSTANTIATE_TEST_SUITE_P(
    Refused, SingleExchange,
    testing::Values(
        ExchangeCase{"BadBcdDigit", {0xFE, 0xFE, 0x94, 0xE0, 0x05, 0x0A, 0x00, 0x10, 0x07, 0x00, 0xFD}, kNak},
        ExchangeCase{"ShortFrequency", {0xFE, 0xFE, 0x94, 0xE0, 0x05, 0x00, 0x00, 0x10, 0x07, 0xFD}, kNak},
        ExchangeCase{
            "LongFrequency", {0xFE, 0xFE, 0x94, 0xE0, 0x05, 0x00, 0x00, 0x10, 0x07, 0x00, 0x00, 0xFD}, kNak},
        ExchangeCase{"FrequencyBelowCoverage",
                     {0xFE, 0xFE, 0x94, 0xE0, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFD},
                     kNak},
        ExchangeCase{"FrequencyAboveCoverage",
                     {0xFE, 0xFE, 0x94, 0xE0, 0x05, 0x00, 0x00, 0x00, 0x45, 0x01, 0xFD},
                     kNak},
        ExchangeCase{"UnknownMode", {0xFE, 0xFE, 0x94, 0xE0, 0x06, 0x06, 0xFD}, kNak},
        ExchangeCase{"UnknownFilter", {0xFE, 0xFE, 0x94, 0xE0, 0x06, 0x01, 0x04, 0xFD}, kNak},
        ExchangeCase{"ModeMissing", {0xFE, 0xFE, 0x94, 0xE0, 0x06, 0xFD}, kNak},
        ExchangeCase{"UnknownVfoSubCommand", {0xFE, 0xFE, 0x94, 0xE0, 0x07, 0xD0, 0xFD}, kNak},
        ExchangeCase{"ReadWithData", {0xFE, 0xFE, 0x94, 0xE0, 0x03, 0x00, 0xFD}, kNak},
        ExchangeCase{"ReadAddressWrongSubCommand", {0xFE, 0xFE, 0x94, 0xE0, 0x19, 0x01, 0xFD}, kNak},
        ExchangeCase{"UnknownCommand", {0xFE, 0xFE, 0x94, 0xE0, 0x1A, 0x03, 0xFD}, kNak},
        ExchangeCase{"VfoSelectorOutOfRange", {0xFE, 0xFE, 0x94, 0xE0, 0x25, 0x02, 0xFD}, kNak},
        ExchangeCase{
            "VfoModeDataOutOfRange", {0xFE, 0xFE, 0x94, 0xE0, 0x26, 0x00, 0x01, 0x02, 0x01, 0xFD}, kNak},
        ExchangeCase{"VfoModeIncomplete", {0xFE, 0xFE, 0x94, 0xE0, 0x26, 0x00, 0x01, 0xFD}, kNak}),
    [](const auto& info) { return info.param.name; });

// Noise on the line never costs the radio its sync: the next clean frame is
// answered, and nothing in the noise is.
INSTANTIATE_TEST_SUITE_P(
    Resync, SingleExchange,
    testing::Values(
        ExchangeCase{"GarbageBefore", Concat({{0x00, 0x11, 0xFD, 0xFE, 0x22, 0xFB}, kReadFrequency}),
                     kDefaultFrequencyReply},
        ExchangeCase{"PowerOnPreambleRun", Concat({{0xFE, 0xFE, 0xFE, 0xFE, 0xFE}, kReadFrequency}),
                     kDefaultFrequencyReply},
        ExchangeCase{"TruncatedFrame", Concat({{0xFE, 0xFE, 0x94, 0xE0, 0x05, 0x00, 0x00}, kReadFrequency}),
                     kDefaultFrequencyReply},
        ExchangeCase{"TooShortFrame", Concat({{0xFE, 0xFE, 0x94, 0xE0, 0xFD}, kReadFrequency}),
                     kDefaultFrequencyReply},
        ExchangeCase{"CollisionJam",
                     Concat({{0xFE, 0xFE, 0x94, 0xE0, 0x05, 0xFC, 0xFC, 0xFC, 0xFD}, kReadFrequency}),
                     kDefaultFrequencyReply},
        ExchangeCase{"CollisionFrame", Concat({{0xFE, 0xFE, 0xFC, 0xFC, 0xFD}, kReadFrequency}),
                     kDefaultFrequencyReply}),
    [](const auto& info) { return info.param.name; });

// The 600 body bytes are discarded as a whole frame. Its closing FD must still return the parser
// to hunting for a preamble, or the read-frequency frame that follows would be lost.
TEST(CivRadio, OverlongBodyIsDroppedAndSyncKept) {
  CivRadio radio{RadioSettings{}};
  Bytes in = {0xFE, 0xFE, 0x94, 0xE0, 0x05};
  in.insert(in.end(), 600, 0x01);
  in.push_back(0xFD);
  EXPECT_EQ(Feed(radio, Concat({in, kReadFrequency})), kDefaultFrequencyReply);
}

// Feeding one byte per call checks that partial frames are buffered between calls. Both replies
// pile up in the same out, in order.
TEST(CivRadio, FramesSplitAcrossReadsAreJoined) {
  CivRadio radio{RadioSettings{}};
  const Bytes in = Concat({kReadFrequency, {0xFE, 0xFE, 0x94, 0xE0, 0x19, 0x00, 0xFD}});
  Bytes out;
  for (const std::uint8_t byte : in) radio.Receive(Bytes{byte}, out);
  EXPECT_EQ(out, Concat({kDefaultFrequencyReply, {0xFE, 0xFE, 0xE0, 0x94, 0x19, 0x00, 0x94, 0xFD}}));
}

// Sets 7,100,000 Hz (00 00 10 07 00), then mode 03 with filter 02. The read-backs must return
// those exact bytes, and the mode must come back as Mode::kCw.
TEST(CivRadio, SetCommandsChangeWhatIsReadBack) {
  CivRadio radio{RadioSettings{}};
  Feed(radio, {0xFE, 0xFE, 0x94, 0xE0, 0x05, 0x00, 0x00, 0x10, 0x07, 0x00, 0xFD});
  Feed(radio, {0xFE, 0xFE, 0x94, 0xE0, 0x06, 0x03, 0x02, 0xFD});
  EXPECT_EQ(Feed(radio, kReadFrequency),
            (Bytes{0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0x00, 0x10, 0x07, 0x00, 0xFD}));
  EXPECT_EQ(Feed(radio, {0xFE, 0xFE, 0x94, 0xE0, 0x04, 0xFD}),
            (Bytes{0xFE, 0xFE, 0xE0, 0x94, 0x04, 0x03, 0x02, 0xFD}));

  // Refused commands leave everything as it was.
  Feed(radio, {0xFE, 0xFE, 0x94, 0xE0, 0x05, 0x0A, 0x00, 0x10, 0x07, 0x00, 0xFD});
  // Filter 09 is refused, like the 0A digit before it. Frequency, mode and filter must all stay as
  // the earlier sets left them.
  Feed(radio, {0xFE, 0xFE, 0x94, 0xE0, 0x06, 0x01, 0x09, 0xFD});
  EXPECT_EQ(radio.current().frequencyHz, 7100000u);
  EXPECT_EQ(radio.current().mode, Mode::kCw);
  EXPECT_EQ(radio.current().filter, 2);

  // The transceive form sets without an answer.
  Feed(radio, {0xFE, 0xFE, 0x94, 0xE0, 0x00, 0x00, 0x00, 0x07, 0x21, 0x00, 0xFD});
  // A mode frame with no filter byte gives LSB with filter 1, so a missing filter resets it rather
  // than keeping the earlier 2. The frequency frame before it sets 21,070,000 Hz.
  Feed(radio, {0xFE, 0xFE, 0x94, 0xE0, 0x01, 0x00, 0xFD});
  EXPECT_EQ(radio.current().frequencyHz, 21070000u);
  EXPECT_EQ(radio.current().mode, Mode::kLsb);
  EXPECT_EQ(radio.current().filter, 1);
}

// Selecting VFO B with 07 01 makes the following 05 write only into vfo(1), while vfo(0) keeps the
// default.
TEST(CivRadio, VfosKeepTheirOwnSettings) {
  CivRadio radio{RadioSettings{}};
  Feed(radio, {0xFE, 0xFE, 0x94, 0xE0, 0x07, 0x01, 0xFD});
  Feed(radio, {0xFE, 0xFE, 0x94, 0xE0, 0x05, 0x00, 0x00, 0x10, 0x07, 0x00, 0xFD});
  EXPECT_EQ(radio.selectedVfo(), 1);
  EXPECT_EQ(radio.vfo(0).frequencyHz, kDefaultFrequencyHz);
  EXPECT_EQ(radio.vfo(1).frequencyHz, 7100000u);

  Feed(radio, {0xFE, 0xFE, 0x94, 0xE0, 0x07, 0x00, 0xFD});
  EXPECT_EQ(Feed(radio, kReadFrequency), kDefaultFrequencyReply);
  // 25 01 reads the VFO that is not selected.
  EXPECT_EQ(Feed(radio, {0xFE, 0xFE, 0x94, 0xE0, 0x25, 0x01, 0xFD}),
            (Bytes{0xFE, 0xFE, 0xE0, 0x94, 0x25, 0x01, 0x00, 0x00, 0x10, 0x07, 0x00, 0xFD}));

  Feed(radio, {0xFE, 0xFE, 0x94, 0xE0, 0x07, 0xB0, 0xFD});  // exchange
  EXPECT_EQ(radio.vfo(0).frequencyHz, 7100000u);
  EXPECT_EQ(radio.vfo(1).frequencyHz, kDefaultFrequencyHz);

  // VFO A is selected again and holds 7,100,000 Hz after the exchange, so A=B copies that value
  // onto B.
  Feed(radio, {0xFE, 0xFE, 0x94, 0xE0, 0x07, 0xA0, 0xFD});  // A=B
  EXPECT_EQ(radio.vfo(1).frequencyHz, 7100000u);
}

// Command 26 carries a VFO selector, then mode, data flag and filter. Here VFO 00 gets mode 00
// with data on and filter 03, and the read returns those same bytes.
TEST(CivRadio, VfoModeCarriesDataMode) {
  CivRadio radio{RadioSettings{}};
  Feed(radio, {0xFE, 0xFE, 0x94, 0xE0, 0x26, 0x00, 0x00, 0x01, 0x03, 0xFD});
  EXPECT_EQ(Feed(radio, {0xFE, 0xFE, 0x94, 0xE0, 0x26, 0x00, 0xFD}),
            (Bytes{0xFE, 0xFE, 0xE0, 0x94, 0x26, 0x00, 0x00, 0x01, 0x03, 0xFD}));
  // Choosing a mode with 06, like the mode key, leaves data mode.
  Feed(radio, {0xFE, 0xFE, 0x94, 0xE0, 0x06, 0x01, 0xFD});
  EXPECT_FALSE(radio.current().dataMode);
}

// An IC-7300 moved to A4 answers there, and its ID still names the IC-7300.
TEST(CivRadio, OwnAddressIsSettable) {
  // Moved to A4, the radio ignores frames addressed to 94. Its 19 00 reply still names 94 because
  // modelId keeps its default.
  CivRadio radio{RadioSettings{.address = 0xA4}};
  EXPECT_EQ(Feed(radio, kReadFrequency), Bytes{});
  EXPECT_EQ(Feed(radio, {0xFE, 0xFE, 0xA4, 0xE0, 0x19, 0x00, 0xFD}),
            (Bytes{0xFE, 0xFE, 0xE0, 0xA4, 0x19, 0x00, 0x94, 0xFD}));
}

// askedAddress is the destination byte of the 19 00 query. Any radio field left out takes the
// RadioSettings default.
struct ReadIdCase {
  std::string name;
  RadioSettings radio;
  std::uint8_t askedAddress;
  Bytes expected;
};

void PrintTo(const ReadIdCase& c, std::ostream* os) { *os << c.name; }

class ReadId : public testing::TestWithParam<ReadIdCase> {};

// The answer comes from the radio's address and carries the model ID, whether
// the controller asked the radio or everybody (00), as a scan does.
TEST_P(ReadId, NamesTheModelFromTheRadiosAddress) {
  CivRadio radio{GetParam().radio};
  EXPECT_EQ(Feed(radio, {0xFE, 0xFE, GetParam().askedAddress, 0xE0, 0x19, 0x00, 0xFD}), GetParam().expected);
}

// A radio at 98 stays silent when asked at 94. Any radio answers the broadcast 00, and it answers
// from its own address.
INSTANTIATE_TEST_SUITE_P(
    Models, ReadId,
    testing::Values(ReadIdCase{"Ic7300", {}, 0x94, {0xFE, 0xFE, 0xE0, 0x94, 0x19, 0x00, 0x94, 0xFD}},
                    ReadIdCase{
                        "Ic7300ByBroadcast", {}, 0x00, {0xFE, 0xFE, 0xE0, 0x94, 0x19, 0x00, 0x94, 0xFD}},
                    ReadIdCase{"Ic705ByBroadcast",
                               {.address = 0xA4, .modelId = 0xA4},
                               0x00,
                               {0xFE, 0xFE, 0xE0, 0xA4, 0x19, 0x00, 0xA4, 0xFD}},
                    ReadIdCase{"Ic7300Mk2MovedTo50",
                               {.address = 0x50, .modelId = 0xB6},
                               0x00,
                               {0xFE, 0xFE, 0xE0, 0x50, 0x19, 0x00, 0xB6, 0xFD}},
                    ReadIdCase{"OtherAddressIsSilent", {.address = 0x98, .modelId = 0x98}, 0x94, {}}),
    [](const auto& info) { return info.param.name; });

// A radio at 9600 baud on a line the controller set to another speed.
class WrongSpeed : public testing::Test {
 protected:
  // Builds a radio that talks at 9600 baud and tells it the speed the controller set on the line.
  // nullopt stands for a line whose speed cannot be read.
  static Bytes Answer(std::optional<std::uint32_t> lineBaud, bool echo = false) {
    CivRadio radio{RadioSettings{.baud = 9600, .echo = echo}};
    radio.SetLineSpeed(lineBaud);
    return Feed(radio, kReadFrequency);
  }
};

TEST_F(WrongSpeed, AnswersInClearAtItsSpeedOnly) {
  EXPECT_EQ(Answer(9600), kDefaultFrequencyReply);
  // A line whose speed cannot be read is taken as right.
  EXPECT_EQ(Answer(std::nullopt), kDefaultFrequencyReply);
  // At every mismatched speed the answer must differ from the real reply and contain no FD. That
  // way a controller never finds a frame end in the garble and never parses a false frame.
  for (const std::uint32_t baud : {300u, 1200u, 2400u, 4800u, 19200u, 38400u, 57600u, 115200u}) {
    const Bytes garbled = Answer(baud);
    EXPECT_NE(garbled, kDefaultFrequencyReply) << baud;
    EXPECT_EQ(std::ranges::count(garbled, 0xFD), 0) << baud;
  }
  // Faster than the radio, the controller reads garble; much slower, hardly
  // anything.
  EXPECT_FALSE(Answer(19200).empty());
}

// With echo on, the controller's own frame comes back clear because it was sent at the line's
// speed. The radio's answer after it is garbled exactly as without echo, which also shows the
// garbling is repeatable.
TEST_F(WrongSpeed, EchoOfTheBusStaysClear) {
  const Bytes answer = Answer(19200, true);
  ASSERT_GT(answer.size(), kReadFrequency.size());
  EXPECT_EQ(Bytes(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(kReadFrequency.size())),
            kReadFrequency);
  EXPECT_EQ(Bytes(answer.begin() + static_cast<std::ptrdiff_t>(kReadFrequency.size()), answer.end()),
            Answer(19200));
}

// Operator tuning broadcasts pass through the same garbling at 19200. Back at 9600, the 7,074,000
// Hz broadcast to 00 arrives intact.
TEST_F(WrongSpeed, OperatorBroadcastsAreGarbledToo) {
  CivRadio radio{RadioSettings{.baud = 9600, .transceive = true}};
  radio.SetLineSpeed(19200);
  Bytes out;
  ASSERT_TRUE(radio.TuneByOperator(3573000, out));
  EXPECT_FALSE(out.empty());
  EXPECT_EQ(std::ranges::count(out, 0xFD), 0);
  radio.SetLineSpeed(9600);
  out.clear();
  ASSERT_TRUE(radio.TuneByOperator(7074000, out));
  EXPECT_EQ(out, (Bytes{0xFE, 0xFE, 0x00, 0x94, 0x00, 0x00, 0x40, 0x07, 0x07, 0x00, 0xFD}));
}

TEST(CivRadio, StartingFrequencyIsSettable) {
  CivRadio radio{RadioSettings{.frequencyHz = 7074000}};
  EXPECT_EQ(Feed(radio, kReadFrequency),
            (Bytes{0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0x40, 0x07, 0x07, 0x00, 0xFD}));
}

// The echo returns the controller's frame unchanged before the radio's own answer.
TEST(CivRadio, EchoComesBeforeTheAnswerAndCoversEveryFrame) {
  CivRadio radio{RadioSettings{.echo = true}};
  EXPECT_EQ(Feed(radio, kReadFrequency), Concat({kReadFrequency, kDefaultFrequencyReply}));
  // A shared bus returns frames for other radios too, and noise not at all.
  const Bytes forOther = {0xFE, 0xFE, 0x98, 0xE0, 0x03, 0xFD};
  // The two noise bytes are not echoed, and the frame for 98 is echoed without any answer.
  EXPECT_EQ(Feed(radio, Concat({{0x12, 0x34}, forOther})), forOther);
  // Transceive forms: the echo, and nothing else.
  const Bytes transceive = {0xFE, 0xFE, 0x94, 0xE0, 0x00, 0x00, 0x00, 0x10, 0x07, 0x00, 0xFD};
  EXPECT_EQ(Feed(radio, transceive), transceive);
}

// With transceive on, a set that changes state is acknowledged and then announced to 00. Frequency
// changes use command 00 and mode changes use command 01.
TEST(CivRadio, TransceiveBroadcastsChanges) {
  CivRadio radio{RadioSettings{.transceive = true}};
  const Bytes frequencyBroadcast = {0xFE, 0xFE, 0x00, 0x94, 0x00, 0x00, 0x00, 0x10, 0x07, 0x00, 0xFD};
  EXPECT_EQ(Feed(radio, {0xFE, 0xFE, 0x94, 0xE0, 0x05, 0x00, 0x00, 0x10, 0x07, 0x00, 0xFD}),
            Concat({kAck, frequencyBroadcast}));
  // The same frequency again is no change.
  EXPECT_EQ(Feed(radio, {0xFE, 0xFE, 0x94, 0xE0, 0x05, 0x00, 0x00, 0x10, 0x07, 0x00, 0xFD}), kAck);
  EXPECT_EQ(Feed(radio, {0xFE, 0xFE, 0x94, 0xE0, 0x06, 0x03, 0x02, 0xFD}),
            Concat({kAck, {0xFE, 0xFE, 0x00, 0x94, 0x01, 0x03, 0x02, 0xFD}}));
  // Switching to a VFO on another frequency changes what the radio shows.
  EXPECT_EQ(Feed(radio, {0xFE, 0xFE, 0x94, 0xE0, 0x07, 0x01, 0xFD}),
            Concat({kAck,
                    {0xFE, 0xFE, 0x00, 0x94, 0x00, 0x00, 0x40, 0x07, 0x14, 0x00, 0xFD},
                    {0xFE, 0xFE, 0x00, 0x94, 0x01, 0x01, 0x01, 0xFD}}));
  // A refused set broadcasts nothing, since nothing changed.
  EXPECT_EQ(Feed(radio, {0xFE, 0xFE, 0x94, 0xE0, 0x05, 0x0A, 0x00, 0x10, 0x07, 0x00, 0xFD}), kNak);

  Bytes out;
  // Operator tuning to 3,573,000 Hz returns true and broadcasts at once. 10 Hz is outside
  // coverage, so it returns false and writes nothing.
  EXPECT_TRUE(radio.TuneByOperator(3573000, out));
  EXPECT_EQ(out, (Bytes{0xFE, 0xFE, 0x00, 0x94, 0x00, 0x00, 0x30, 0x57, 0x03, 0x00, 0xFD}));
  out.clear();
  EXPECT_FALSE(radio.TuneByOperator(10, out));
  EXPECT_EQ(out, Bytes{});
}

TEST(CivRadio, WithoutTransceiveChangesAreOnlyAcknowledged) {
  CivRadio radio{RadioSettings{}};
  EXPECT_EQ(Feed(radio, {0xFE, 0xFE, 0x94, 0xE0, 0x05, 0x00, 0x00, 0x10, 0x07, 0x00, 0xFD}), kAck);
  Bytes out;
  // Without transceive, operator tuning still changes the state but emits no bytes.
  EXPECT_TRUE(radio.TuneByOperator(3573000, out));
  EXPECT_EQ(out, Bytes{});
  EXPECT_EQ(radio.current().frequencyHz, 3573000u);
}

// BCD holds two decimal digits per byte, least significant pair first, so ten digits cap the value
// at 9,999,999,999 Hz.
TEST(Bcd, FrequencyRoundTrip) {
  EXPECT_EQ(FrequencyToBcd(14074000), (std::array<std::uint8_t, 5>{0x00, 0x40, 0x07, 0x14, 0x00}));
  EXPECT_EQ(FrequencyToBcd(9999999999), (std::array<std::uint8_t, 5>{0x99, 0x99, 0x99, 0x99, 0x99}));
  for (const std::uint64_t hz : {0ull, 1ull, 30000ull, 74800000ull, 1234567890ull}) {
    const auto bcd = FrequencyToBcd(hz);
    EXPECT_EQ(FrequencyFromBcd(bcd), hz);
  }
  // Decoding needs exactly five bytes and rejects any nibble above 9, whether the low one (1F) or
  // the high one (A0).
  EXPECT_EQ(FrequencyFromBcd(Bytes{0x00, 0x40, 0x07, 0x14}), std::nullopt);
  EXPECT_EQ(FrequencyFromBcd(Bytes{0x00, 0x40, 0x07, 0x1F, 0x00}), std::nullopt);
  EXPECT_EQ(FrequencyFromBcd(Bytes{0xA0, 0x40, 0x07, 0x14, 0x00}), std::nullopt);
}

}  // namespace
}  // namespace varnel::civsim
