// The streaming mode's frames and pace, and the simulator's command line.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "civ_sim/civ_frame_parser.h"
#include "civ_sim/sim_options.h"
#include "civ_sim/stream_frames.h"
#include "civ_sim/stream_pacer.h"

namespace varnel::civsim {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(StreamFrames, AreValidFramesOfTheAskedLength) {
  for (const std::size_t length :
       {kMinStreamFrameLength, std::size_t{64}, std::size_t{256}, kMaxStreamFrameLength}) {
    Bytes frame;
    AppendStreamFrame(0x94, 1234567, length, frame);
    ASSERT_EQ(frame.size(), length);
    // The first five bytes are the two preambles, then E0 as the receiving address and the 0x94
    // passed in as the sender, then the stream command; the same order reappears when the test
    // below rebuilds frames from the parser's to and from fields.
    EXPECT_EQ((Bytes{frame.begin(), frame.begin() + 5}), (Bytes{0xFE, 0xFE, 0xE0, 0x94, kStreamCommand}));
    EXPECT_EQ(frame.back(), 0xFD);
    // No framing code, jam code or NG mark anywhere in the data.
    for (std::size_t i = 5; i + 1 < frame.size(); ++i) EXPECT_LT(frame[i], 0xFA) << "at " << i;
    // The number round-trips through AppendStreamFrame and StreamFrameSequence at every length,
    // the smallest included, so even the minimum frame has room for the whole sequence number.
    EXPECT_EQ(StreamFrameSequence(frame), 1234567u);
  }
}

// Four 40-byte frames are numbered from two below kStreamSequenceModulus, so the third and fourth
// would carry the modulus and the modulus plus one; the expected list shows that these come back
// as 0 and 1.
TEST(StreamFrames, SequenceIsReadableAfterTheParserAndWraps) {
  Bytes line;
  const std::uint32_t first = kStreamSequenceModulus - 2;
  for (std::uint32_t sequence = first; sequence < first + 4; ++sequence)
    AppendStreamFrame(0x94, sequence, 40, line);

  CivFrameParser parser;
  std::vector<std::uint32_t> seen;
  // Bytes go in one at a time, as they would arrive on a line, and Feed yields a frame only once
  // one is complete. Its pieces are put back together with preambles and FD because
  // StreamFrameSequence reads a whole frame. value() throws if a frame has no sequence, and that
  // fails the test.
  for (const std::uint8_t byte : line) {
    if (const auto frame = parser.Feed(byte)) {
      Bytes whole = {0xFE, 0xFE, frame->to, frame->from, frame->command};
      whole.insert(whole.end(), frame->payload.begin(), frame->payload.end());
      whole.push_back(0xFD);
      seen.push_back(StreamFrameSequence(whole).value());
    }
  }
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{kStreamSequenceModulus - 2, kStreamSequenceModulus - 1, 0, 1}));
}

// A positive reply (FB) and a frame with another command both give nullopt, so the sequence is
// read only from frames that carry the stream command.
TEST(StreamFrames, OtherFramesHaveNoSequence) {
  EXPECT_EQ(StreamFrameSequence(Bytes{0xFE, 0xFE, 0xE0, 0x94, 0xFB, 0xFD}), std::nullopt);
  EXPECT_EQ(StreamFrameSequence(Bytes{0xFE, 0xFE, 0xE0, 0x94, 0x7F, 0x00, 0x00, 0x0A, 0x00, 0xFD}),
            std::nullopt);
}

// 100-byte frames at 1000 bytes a second: one every 100 ms.
TEST(StreamPacer, FramesFallDueAtThePaceAndNeverInABurst) {
  using std::chrono::milliseconds;
  // The frame length is 100, the count is 5 and the rate is 1000 bytes a second, which gives 100 /
  // 1000 s = 100 ms between frames. Due returns how many frames in all should have been sent by
  // the given time, counting the ones already sent.
  StreamPacer pacer(StreamSettings{100, 5, 1000});
  const StreamPacer::Clock::time_point start{};
  pacer.Restart(start);
  EXPECT_EQ(pacer.NextDue(), start);
  // At 5 ms only the first frame, due at the start, is owed, so the answer is 1.
  EXPECT_EQ(pacer.Due(start + milliseconds(5)), 1u);
  pacer.CountSent();
  EXPECT_EQ(pacer.NextDue(), start + milliseconds(100));
  // At 105 ms the frames due at 0 and 100 ms make 2 in all, of which one is already sent.
  EXPECT_EQ(pacer.Due(start + milliseconds(105)), 2u);
  pacer.CountSent();

  // Far behind (nobody took the frames): the pace starts again from now.
  const auto late = start + milliseconds(1000);
  // At 1000 ms ten frames would be owed, but Due allows only one past the two already sent, 3 in
  // all. After that, NextDue counts from the late time rather than from the old schedule.
  EXPECT_EQ(pacer.Due(late), 3u);
  pacer.CountSent();
  EXPECT_EQ(pacer.NextDue(), late + milliseconds(100));

  // Restarted (a client opened the stream again): the next frame is due then.
  const auto again = start + milliseconds(5000);
  pacer.Restart(again);
  // Restart makes one more frame due at once: 3 were sent, so 4 are owed.
  EXPECT_EQ(pacer.Due(again), 4u);
  pacer.CountSent();
  pacer.CountSent();
  // The fifth CountSent reaches the count of 5, so nothing more is due and NextDue gives nullopt.
  EXPECT_FALSE(pacer.HasMore());
  EXPECT_EQ(pacer.NextDue(), std::nullopt);

  // With no count and no rate there is no schedule: NextDue is nullopt and Due returns UINT64_MAX,
  // so every frame is due at once.
  StreamPacer unpaced(StreamSettings{100, std::nullopt, std::nullopt});
  EXPECT_EQ(unpaced.NextDue(), std::nullopt);
  EXPECT_EQ(unpaced.Due(start), UINT64_MAX);
}

// ParseCommandLine takes a vector of string_views, as the cases below also pass, so the braced
// list is copied into one.
ParsedCommandLine Parse(std::initializer_list<std::string_view> args) {
  const std::vector<std::string_view> list(args);
  return ParseCommandLine(list);
}

TEST(CommandLine, DefaultsAreAnIc7300OnTheMap) {
  const auto parsed = Parse({});
  ASSERT_TRUE(parsed.options);
  EXPECT_EQ(parsed.options->radio.address, 0x94);
  EXPECT_FALSE(parsed.options->radio.echo);
  EXPECT_FALSE(parsed.options->radio.transceive);
  EXPECT_EQ(parsed.options->radio.frequencyHz, kDefaultFrequencyHz);
  EXPECT_FALSE(parsed.options->stream);
  EXPECT_FALSE(parsed.options->lan);
  EXPECT_TRUE(parsed.options->registerPort);
  EXPECT_FALSE(parsed.options->help);
}

TEST(CommandLine, LanModeServesLoopbackUnlessBoundElsewhere) {
  auto parsed =
      Parse({"--lan", "50001", "--user", "n8me", "--password-file", "pw", "--model", "A4", "--echo"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  ASSERT_TRUE(parsed.options->lan);
  EXPECT_EQ(parsed.options->lan->controlPort, 50001);
  EXPECT_EQ(parsed.options->lan->bindIpv4, kLoopbackIpv4);
  EXPECT_EQ(parsed.options->lan->user, "n8me");
  EXPECT_EQ(parsed.options->lan->passwordFile, "pw");
  EXPECT_EQ(parsed.options->radio.address, 0xA4);
  EXPECT_TRUE(parsed.options->radio.echo);

  // Port 0 is accepted, so the control port can be left for the system to choose.
  parsed = Parse({"--lan-bind", "192.168.1.20", "--user", "n8me", "--password-file", "pw", "--lan", "0"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  EXPECT_EQ(parsed.options->lan->controlPort, 0);
  EXPECT_EQ(parsed.options->lan->bindIpv4, 0xC0A80114u);
  EXPECT_EQ(Ipv4Text(parsed.options->lan->bindIpv4), "192.168.1.20");
  EXPECT_EQ(Parse({"--lan", "65533", "--user", "u", "--password-file", "pw"}).options->lan->controlPort,
            65533);

  // Scope-sized frames, 30 a second.
  parsed =
      Parse({"--lan", "0", "--user", "u", "--password-file", "pw", "--stream", "490:90", "--rate", "14700"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  ASSERT_TRUE(parsed.options->stream);
  EXPECT_EQ(parsed.options->stream->frameLength, 490u);
  EXPECT_EQ(parsed.options->stream->count, 90u);
  EXPECT_EQ(parsed.options->stream->bytesPerSecond, 14700u);
}

// Addresses are read as hex whether they are lower-case (a4) or carry a 0x prefix (0x88). --stream
// without a count or --rate leaves both unset, and --rate given before --stream still takes
// effect.
TEST(CommandLine, EveryOptionTakesEffect) {
  const auto parsed = Parse({"--address", "a4", "--echo", "--transceive", "--stream", "200:5000",
                             "--no-register", "--freq", "7074000"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  EXPECT_EQ(parsed.options->radio.address, 0xA4);
  EXPECT_TRUE(parsed.options->radio.echo);
  EXPECT_TRUE(parsed.options->radio.transceive);
  EXPECT_EQ(parsed.options->radio.frequencyHz, 7074000u);
  ASSERT_TRUE(parsed.options->stream);
  EXPECT_EQ(parsed.options->stream->frameLength, 200u);
  EXPECT_EQ(parsed.options->stream->count, 5000u);
  EXPECT_FALSE(parsed.options->registerPort);

  EXPECT_EQ(Parse({"--address", "0x88"}).options->radio.address, 0x88);
  EXPECT_EQ(Parse({"--stream", "64"}).options->stream->count, std::nullopt);
  EXPECT_EQ(Parse({"--stream", "64"}).options->stream->bytesPerSecond, std::nullopt);
  EXPECT_EQ(Parse({"--rate", "11520", "--stream", "64"}).options->stream->bytesPerSecond, 11520u);
  EXPECT_TRUE(Parse({"--help"}).options->help);
}

// A model sits at its default address (its ID) unless --address moves it.
TEST(CommandLine, ModelAndAddressAndSpeed) {
  // With no options the model ID equals the default address 0x94, and no baud rate is set.
  const auto defaults = Parse({});
  EXPECT_EQ(defaults.options->radio.modelId, 0x94);
  EXPECT_EQ(defaults.options->radio.baud, std::nullopt);

  struct Case {
    std::vector<std::string_view> args;
    std::uint8_t address;
    std::uint8_t modelId;
  };
  // --model and --address give the same result in either order. --address alone moves the radio
  // but keeps the default model 0x94, and --model alone sets both fields to the model.
  for (const Case& c :
       {Case{{"--model", "A4"}, 0xA4, 0xA4}, Case{{"--model", "B6", "--address", "50"}, 0x50, 0xB6},
        Case{{"--address", "50", "--model", "B6"}, 0x50, 0xB6}, Case{{"--address", "A4"}, 0xA4, 0x94}}) {
    const auto parsed = ParseCommandLine(c.args);
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(parsed.options->radio.address, c.address) << c.args[0];
    EXPECT_EQ(parsed.options->radio.modelId, c.modelId) << c.args[0];
  }
  // Baud rates are stored as given; the rejected cases show that 0, 49, 4000001 and a trailing
  // letter are refused.
  EXPECT_EQ(Parse({"--baud", "9600"}).options->radio.baud, 9600u);
  EXPECT_EQ(Parse({"--baud", "115200"}).options->radio.baud, 115200u);
}

// Each rejected command line comes with a piece of text that the error message must contain.
struct BadCommandLine {
  std::vector<std::string_view> args;
  std::string_view errorMentions;
};

class RejectedCommandLine : public testing::TestWithParam<BadCommandLine> {};

// A rejection gives no options at all, and the error text names the option or rule that failed.
TEST_P(RejectedCommandLine, SaysWhy) {
  const auto parsed = ParseCommandLine(GetParam().args);
  EXPECT_FALSE(parsed.options);
  EXPECT_NE(parsed.error.find(GetParam().errorMentions), std::string::npos) << parsed.error;
}

// Among the cases: 194 is too big for one byte; 00 and E0 are refused for both --address and
// --model; --freq takes whole hertz and refuses 200000000; --stream refuses 9 and 5000 as lengths,
// as well as a count that is 0, empty or not a number; --rate needs --stream; the LAN mode refuses
// --baud; and --user must be non-empty, at most 16 characters and printable ASCII.
INSTANTIATE_TEST_SUITE_P(
    Cases, RejectedCommandLine,
    testing::Values(
        BadCommandLine{{"--address"}, "--address"},
        BadCommandLine{{"--address", "00"}, "--address"},  // the broadcast address
        BadCommandLine{{"--address", "E0"}, "--address"},  // a controller's
        BadCommandLine{{"--address", "194"}, "--address"}, BadCommandLine{{"--address", "9x"}, "--address"},
        BadCommandLine{{"--freq", "14.074"}, "--freq"}, BadCommandLine{{"--freq", "200000000"}, "--freq"},
        BadCommandLine{{"--stream"}, "--stream"}, BadCommandLine{{"--stream", "9"}, "--stream"},
        BadCommandLine{{"--stream", "5000"}, "--stream"}, BadCommandLine{{"--stream", "64:0"}, "--stream"},
        BadCommandLine{{"--stream", "64:"}, "--stream"}, BadCommandLine{{"--stream", "64:x"}, "--stream"},
        BadCommandLine{{"--stream", "64", "--rate"}, "--rate"},
        BadCommandLine{{"--stream", "64", "--rate", "0"}, "--rate"},
        BadCommandLine{{"--stream", "64", "--rate", "1e6"}, "--rate"},
        BadCommandLine{{"--rate", "11520"}, "--stream"}, BadCommandLine{{"--verbose"}, "--verbose"},
        BadCommandLine{{"--model"}, "--model"}, BadCommandLine{{"--model", "00"}, "--model"},
        BadCommandLine{{"--model", "E0"}, "--model"}, BadCommandLine{{"--baud"}, "--baud"},
        BadCommandLine{{"--baud", "0"}, "--baud"}, BadCommandLine{{"--baud", "49"}, "--baud"},
        BadCommandLine{{"--baud", "4000001"}, "--baud"}, BadCommandLine{{"--baud", "9600x"}, "--baud"},
        // The CI-V port and the audio port after it must fit.
        BadCommandLine{{"--lan"}, "--lan"}, BadCommandLine{{"--lan", "65534"}, "--lan"},
        BadCommandLine{{"--lan", "-1"}, "--lan"}, BadCommandLine{{"--lan", "x"}, "--lan"},
        BadCommandLine{{"--lan", "0"}, "--user and --password-file"},
        BadCommandLine{{"--lan", "0", "--user", "u"}, "--password-file"},
        BadCommandLine{{"--lan", "0", "--password-file", "pw"}, "--user"},
        BadCommandLine{{"--user", "u", "--password-file", "pw"}, "give --lan too"},
        BadCommandLine{{"--lan-bind", "127.0.0.1"}, "give --lan too"},
        BadCommandLine{{"--lan", "0", "--lan-bind", "127.0.0"}, "--lan-bind"},
        BadCommandLine{{"--lan", "0", "--lan-bind", "127.0.0.256"}, "--lan-bind"},
        BadCommandLine{{"--lan", "0", "--lan-bind", "1.2.3.4.5"}, "--lan-bind"},
        BadCommandLine{{"--lan", "0", "--lan-bind", "1..3.4"}, "--lan-bind"},
        BadCommandLine{{"--lan", "0", "--lan-bind", "localhost"}, "--lan-bind"},
        BadCommandLine{{"--user"}, "--user"}, BadCommandLine{{"--user", ""}, "is empty"},
        BadCommandLine{{"--user", "abcdefghijklmnopq"}, "longer than 16"},
        BadCommandLine{{"--user", "op\xC3\xA9rateur"}, "printable ASCII"},
        BadCommandLine{{"--password-file"}, "--password-file"},
        BadCommandLine{{"--lan", "0", "--user", "u", "--password-file", "pw", "--stream", "64"},
                       "needs --rate"},
        BadCommandLine{
            {"--lan", "0", "--user", "u", "--password-file", "pw", "--stream", "1025", "--rate", "9000"},
            "at most 1024 bytes"},
        BadCommandLine{{"--lan", "0", "--user", "u", "--password-file", "pw", "--baud", "9600"}, "--baud"}));

}  // namespace
}  // namespace varnel::civsim
