// civ-transceiver-sim as a process: its ready line, its pseudo-terminal, how it
// ends, and its options on the line.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "civ_sim/stream_frames.h"
#include "named_reads.h"
#include "simulator_process.h"

namespace varnel::test {
namespace {

const Bytes kReadFrequency = {0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD};
const Bytes kDefaultFrequencyReply = {0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0x40, 0x07, 0x14, 0x00, 0xFD};

TEST(SimulatorProcess, AnswersOnItsPseudoTerminal) {
  SimulatorProcess simulator({"--no-register"});
  ASSERT_TRUE(simulator.ready());
  EXPECT_EQ(simulator.portName(), "-");
  EXPECT_EQ(simulator.ptyPath().rfind("/dev/pts/", 0), 0u) << simulator.ptyPath();

  PtyClient port(simulator.ptyPath());
  ASSERT_TRUE(port.isOpen());
  EXPECT_EQ(port.Exchange(kReadFrequency, kDefaultFrequencyReply.size()), kDefaultFrequencyReply);
  EXPECT_EQ(port.Exchange({0xFE, 0xFE, 0x94, 0xE0, 0x05, 0x00, 0x00, 0x10, 0x07, 0x00, 0xFD}, 6),
            (Bytes{0xFE, 0xFE, 0xE0, 0x94, 0xFB, 0xFD}));
  EXPECT_EQ(port.Exchange(kReadFrequency, 11),
            (Bytes{0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0x00, 0x10, 0x07, 0x00, 0xFD}));
}

TEST(SimulatorProcess, AnswersEveryNamedReadOnItsPseudoTerminal) {
  SimulatorProcess simulator({"--no-register"});
  ASSERT_TRUE(simulator.ready());
  PtyClient port(simulator.ptyPath());
  ASSERT_TRUE(port.isOpen());
  for (const NamedReadCase& read : NamedReadCases()) {
    EXPECT_EQ(port.Exchange(read.request, read.reply.size()), read.reply) << read.name;
  }
}

TEST(SimulatorProcess, SurvivesTheControllerClosingAndReopeningThePort) {
  SimulatorProcess simulator({"--no-register"});
  ASSERT_TRUE(simulator.ready());
  for (int round = 0; round < 3; ++round) {
    PtyClient port(simulator.ptyPath());
    ASSERT_TRUE(port.isOpen());
    EXPECT_EQ(port.Exchange(kReadFrequency, kDefaultFrequencyReply.size()), kDefaultFrequencyReply)
        << "round " << round;
  }
  // A frame cut off by the close does not disturb the next session.
  {
    PtyClient port(simulator.ptyPath());
    ASSERT_TRUE(port.Write({0xFE, 0xFE, 0x94, 0xE0, 0x05, 0x00}));
  }
  PtyClient port(simulator.ptyPath());
  EXPECT_EQ(port.Exchange(kReadFrequency, kDefaultFrequencyReply.size()), kDefaultFrequencyReply);
}

TEST(SimulatorProcess, OptionsShowOnTheLine) {
  SimulatorProcess simulator({"--no-register", "--address", "A4", "--echo", "--freq", "7074000"});
  ASSERT_TRUE(simulator.ready());
  PtyClient port(simulator.ptyPath());
  const Bytes request = {0xFE, 0xFE, 0xA4, 0xE0, 0x03, 0xFD};
  Bytes expected = request;  // the echo first
  expected.insert(expected.end(), {0xFE, 0xFE, 0xE0, 0xA4, 0x03, 0x00, 0x40, 0x07, 0x07, 0x00, 0xFD});
  EXPECT_EQ(port.Exchange(request, expected.size()), expected);
}

// It follows the speed the controller sets on the line, each time it changes.
TEST(SimulatorProcess, AnswersInClearOnlyAtItsSpeed) {
  SimulatorProcess simulator({"--no-register", "--baud", "9600"});
  ASSERT_TRUE(simulator.ready());
  PtyClient port(simulator.ptyPath());
  ASSERT_TRUE(port.SetSpeed(B9600));
  EXPECT_EQ(port.Exchange(kReadFrequency, kDefaultFrequencyReply.size()), kDefaultFrequencyReply);

  // The reply sent at 9600 as a UART at 19200 reads it, worked out bit by bit
  // (8N1, least significant bit first): each sent bit lasts two read bits, so
  // a byte read from a start bit's edge is the start bit, then d0 d0 d1 d1 d2
  // d2 d3, with d3 as its stop bit; a low stop bit is a framing error, read as
  // 00, and the low line there starts the next byte. FE FE read as F8 F8; E0
  // as 00 and, from its top bits, FE; 94 03 00 40 as seven 00s; the end of 40
  // and the start of 07 as E6; the rest of 07, 14 and 00 as five 00s; FD as
  // F3.
  const Bytes garbled = {0xF8, 0xF8, 0x00, 0xFE, 0x00, 0x00, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0xE6, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF3};
  ASSERT_TRUE(port.SetSpeed(B19200));
  EXPECT_EQ(port.Exchange(kReadFrequency, garbled.size()), garbled);

  ASSERT_TRUE(port.SetSpeed(B9600));
  EXPECT_EQ(port.Exchange(kReadFrequency, kDefaultFrequencyReply.size()), kDefaultFrequencyReply);
}

// A scan asks everybody; an IC-7300MK2 moved to 50 answers from there.
TEST(SimulatorProcess, ReadIdByBroadcastNamesTheModel) {
  SimulatorProcess simulator({"--no-register", "--model", "B6", "--address", "50"});
  ASSERT_TRUE(simulator.ready());
  PtyClient port(simulator.ptyPath());
  EXPECT_EQ(port.Exchange({0xFE, 0xFE, 0x00, 0xE0, 0x19, 0x00, 0xFD}, 8),
            (Bytes{0xFE, 0xFE, 0xE0, 0x50, 0x19, 0x00, 0xB6, 0xFD}));
}

TEST(SimulatorProcess, OperatorTuningIsBroadcastWithTransceive) {
  SimulatorProcess simulator({"--no-register", "--transceive"});
  ASSERT_TRUE(simulator.ready());
  PtyClient port(simulator.ptyPath());
  ASSERT_TRUE(simulator.WriteStdin("7100000\n"));
  EXPECT_EQ(port.Read(11), (Bytes{0xFE, 0xFE, 0x00, 0x94, 0x00, 0x00, 0x00, 0x10, 0x07, 0x00, 0xFD}));
}

struct StreamCase {
  const char* name;
  std::vector<std::string> pace;  // extra options
  std::uint32_t count;
};

class SimulatorStream : public testing::TestWithParam<StreamCase> {};

TEST_P(SimulatorStream, SendsEveryFrameInOrderThenKeepsServing) {
  constexpr std::size_t kFrameLength = 64;
  const std::uint32_t count = GetParam().count;
  std::vector<std::string> args = {"--no-register", "--stream",
                                   std::to_string(kFrameLength) + ":" + std::to_string(count)};
  args.insert(args.end(), GetParam().pace.begin(), GetParam().pace.end());
  SimulatorProcess simulator(args);
  ASSERT_TRUE(simulator.ready());
  PtyClient port(simulator.ptyPath());
  const Bytes line = port.Read(kFrameLength * count);
  ASSERT_EQ(line.size(), kFrameLength * count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::span<const std::uint8_t> frame(line.data() + i * kFrameLength, kFrameLength);
    ASSERT_EQ(civsim::StreamFrameSequence(frame), i);
  }
  EXPECT_EQ(port.Exchange(kReadFrequency, kDefaultFrequencyReply.size()), kDefaultFrequencyReply);
}

// Paced: 40 frames at 64 kB/s take about 40 ms.
INSTANTIATE_TEST_SUITE_P(Paces, SimulatorStream,
                         testing::Values(StreamCase{"Unpaced", {}, 500},
                                         StreamCase{"Paced", {"--rate", "64000"}, 40}),
                         [](const auto& info) { return std::string(info.param.name); });

struct StopCase {
  const char* name;
  int signal;  // 0: end of standard input
  bool lan;    // served on the network instead of a pseudo-terminal
};

class SimulatorStop : public testing::TestWithParam<StopCase> {};

TEST_P(SimulatorStop, EndsCleanly) {
  ScopedTempDir dir;
  SimulatorProcess simulator(GetParam().lan ? LanArguments(dir.path(), "operator7", "s3cret-Pass")
                                            : std::vector<std::string>{"--no-register"});
  ASSERT_TRUE(simulator.ready());
  if (GetParam().signal == 0) {
    simulator.CloseStdin();
  } else {
    simulator.Signal(GetParam().signal);
  }
  EXPECT_EQ(simulator.WaitForExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, SimulatorStop,
                         testing::Values(StopCase{"StdinEof", 0, false}, StopCase{"Sigint", SIGINT, false},
                                         StopCase{"Sigterm", SIGTERM, false},
                                         StopCase{"LanStdinEof", 0, true},
                                         StopCase{"LanSigint", SIGINT, true},
                                         StopCase{"LanSigterm", SIGTERM, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimulatorProcess, CommandLineErrorsAndHelp) {
  ChildProcess bad(SimulatorPath(), {"--address", "00"});
  EXPECT_EQ(bad.ReadAll(), "");
  EXPECT_EQ(bad.WaitForExit(), 2);

  ChildProcess help(SimulatorPath(), {"--help"});
  EXPECT_NE(help.ReadAll().find("Usage: civ-transceiver-sim"), std::string::npos);
  EXPECT_EQ(help.WaitForExit(), 0);
}

}  // namespace
}  // namespace varnel::test
