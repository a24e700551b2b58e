// civ-transceiver-sim on the network (--lan): Icom's LAN protocol over real
// UDP sockets on loopback, driven by our own client state machine as a
// network radio's client drives it. Login, commands and their replies,
// refusals, a busy radio, the echo, a client gone silent, a lossy link, the
// streaming mode and the goodbye, each seen from the client and in the
// simulator's log.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "civ_sim/civ_radio.h"
#include "civ_sim/stream_frames.h"
#include "hex_bytes.h"
#include "icom_lan/client.h"
#include "lossy_udp_relay.h"
#include "named_reads.h"
#include "simulator_process.h"

namespace varnel::test {
namespace {

namespace lan = varnel::icom_lan;
using lan::ClientState;
using Clock = std::chrono::steady_clock;

const std::string kUser = "operator7";
const std::string kPassword = "s3cret-Pass";
const Bytes kReadFrequency = {0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD};
const Bytes kDefaultFrequencyReply = {0xFE, 0xFE, 0xE0, 0x94, 0x03, 0x00, 0x40, 0x07, 0x14, 0x00, 0xFD};
const Bytes kAck = {0xFE, 0xFE, 0xE0, 0x94, 0xFB, 0xFD};
constexpr std::chrono::seconds kSessionBound{20};

// A client of the simulator's LAN mode: IcomLanClient on two UDP sockets of
// its own on 127.0.0.1, talking to the radio at `radio` (its control port).
// It runs only while a test calls it, as a program's event loop would.
class LanClient {
 public:
  LanClient(UdpAddress radio, const std::string& computerName, const std::string& password = kPassword)
      : radio_(radio),
        control_(BindUdpSocket({kLoopbackIpv4, 0})),
        civ_(BindUdpSocket({kLoopbackIpv4, 0})),
        client_(Config(radio, computerName, password, control_, civ_)) {}
  ~LanClient() {
    close(control_);
    close(civ_);
  }
  LanClient(const LanClient&) = delete;
  LanClient& operator=(const LanClient&) = delete;

  // Logs in and asks for the stream: runs until connected, busy or failed.
  ClientState Connect() {
    client_.Start(Clock::now(), out_);
    Act();
    RunUntil([&] {
      const ClientState state = client_.State();
      return state != ClientState::kConnecting && state != ClientState::kLoggingIn &&
             state != ClientState::kOpeningStream;
    });
    return client_.State();
  }

  // Sends `frame` and runs until `count` frames have come since; returns
  // what came (fewer after the bound, more if more came at once).
  std::vector<Bytes> Exchange(const Bytes& frame, std::size_t count = 1) {
    frames.clear();
    if (!client_.SendCivFrame(frame, Clock::now(), out_)) return {};
    Act();
    RunUntil([&] { return frames.size() >= count; });
    return frames;
  }

  // The goodbye; runs until the client has closed.
  ClientState Close() {
    client_.Close(Clock::now(), out_);
    Act();
    RunUntil([&] { return client_.State() == ClientState::kClosed; });
    return client_.State();
  }

  // Serves both sockets and the client's timers until `done` holds; false
  // after the bound.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = kSessionBound) {
    const auto giveUp = Clock::now() + bound;
    while (!done()) {
      const auto now = Clock::now();
      if (now >= giveUp) return false;
      auto wake = giveUp;
      if (const auto deadline = client_.NextDeadline()) wake = std::min(wake, *deadline);
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
      pollfd fds[2] = {{control_, POLLIN, 0}, {civ_, POLLIN, 0}};
      poll(fds, 2, static_cast<int>(std::max<decltype(wait)>(wait, 0)));
      if (fds[0].revents != 0) Receive(lan::Stream::kControl, control_);
      if (fds[1].revents != 0) Receive(lan::Stream::kCiv, civ_);
      if (const auto deadline = client_.NextDeadline(); deadline && *deadline <= Clock::now()) {
        client_.OnTime(Clock::now(), out_);
        Act();
      }
    }
    return true;
  }

  const lan::IcomLanClient& client() const { return client_; }
  std::uint16_t controlPort() const { return SocketAddressOf(control_).port; }

  std::vector<Bytes> frames;  // CI-V frames received
  std::vector<lan::ClientStatus> statuses;

 private:
  static lan::ClientConfig Config(UdpAddress radio, const std::string& computerName,
                                  const std::string& password, int control, int civ) {
    lan::ClientConfig config;
    config.user = kUser;
    config.password = password;
    config.computerName = computerName;
    config.controlPort = radio.port;
    config.localCivPort = SocketAddressOf(civ).port;
    config.controlId = 0x10000u | SocketAddressOf(control).port;
    config.civId = 0x10000u | config.localCivPort;
    config.tokenRequest = static_cast<std::uint16_t>(0x4000 | config.localCivPort);
    return config;
  }

  void Receive(lan::Stream stream, int fd) {
    std::uint8_t buffer[65536];
    for (;;) {
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t got = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (got < 0) return;
      if (UdpAddress::From(from).ipv4 != radio_.ipv4) continue;  // only the radio is heard
      client_.OnDatagram(stream, std::span(buffer, static_cast<std::size_t>(got)), Clock::now(), out_);
      Act();
    }
  }

  void Act() {
    for (lan::ClientOutput& output : out_) {
      if (const auto* datagram = std::get_if<lan::OutgoingDatagram>(&output)) {
        const sockaddr_in to = UdpAddress{radio_.ipv4, datagram->port}.Socket();
        sendto(datagram->stream == lan::Stream::kControl ? control_ : civ_, datagram->bytes.data(),
               datagram->bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      } else if (const auto* frame = std::get_if<lan::ReceivedCivFrame>(&output)) {
        frames.push_back(frame->bytes);
      } else if (const auto* status = std::get_if<lan::ClientStatus>(&output)) {
        statuses.push_back(*status);
      }
    }
    out_.clear();
  }

  UdpAddress radio_;
  int control_;
  int civ_;
  lan::IcomLanClient client_;
  std::vector<lan::ClientOutput> out_;
};

// The simulator on free loopback ports with the test's account, its log
// captured.
class LanSimulator : public testing::Test {
 protected:
  void Start(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = LanArguments(dir_.path(), kUser, kPassword);
    ASSERT_FALSE(args.empty());
    args.insert(args.end(), extra.begin(), extra.end());
    simulator_.emplace(args, Stderr::kCaptured);
    ASSERT_TRUE(simulator_->ready()) << simulator_->StderrText();
  }

  UdpAddress radio() const {
    in_addr address{};
    inet_pton(AF_INET, simulator_->lanAddress().c_str(), &address);
    return {ntohl(address.s_addr), simulator_->lanControlPort()};
  }

  std::string Log() { return simulator_->StderrText(); }

  // The simulator's log line about `client`, as seen from loopback.
  static std::string LogLine(const LanClient& client, const std::string& computerName,
                             const std::string& event) {
    return "127.0.0.1:" + std::to_string(client.controlPort()) + " \"" + computerName + "\": " + event;
  }
  bool WaitForLog(const std::string& text, std::chrono::milliseconds bound = kProcessBound) {
    return simulator_->WaitForStderr(text, bound);
  }

  // The log names clients, never the account.
  void ExpectNoCredentialsInLog(const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets) EXPECT_EQ(Log().find(secret), std::string::npos) << secret;
  }

  ScopedTempDir dir_;
  std::optional<SimulatorProcess> simulator_;
};

struct ModelCase {
  std::string name;
  std::vector<std::string> args;
  std::string radioName;  // in the capabilities
  std::uint8_t address;
  Bytes request;
  Bytes reply;
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

class LanModels : public LanSimulator, public testing::WithParamInterface<ModelCase> {};

TEST_P(LanModels, LogsInAndAnswersAsTheRadioItPlays) {
  Start(GetParam().args);
  ASSERT_EQ(simulator_->lanAddress(), "127.0.0.1");
  LanClient client(radio(), "shack-pc");
  ASSERT_EQ(client.Connect(), ClientState::kConnected) << Log();
  ASSERT_TRUE(client.client().Radio().has_value());
  EXPECT_EQ(client.client().Radio()->name, GetParam().radioName);
  EXPECT_EQ(client.client().Radio()->civAddress, GetParam().address);
  EXPECT_EQ(client.client().RadioCivPort(), simulator_->lanCivPort());
  EXPECT_EQ(client.Exchange(GetParam().request), std::vector<Bytes>{GetParam().reply});

  EXPECT_TRUE(WaitForLog(LogLine(client, "shack-pc", "logged in"))) << Log();
  EXPECT_TRUE(WaitForLog(LogLine(client, "shack-pc", "CI-V stream granted"))) << Log();
  EXPECT_TRUE(WaitForLog(LogLine(client, "shack-pc", "CI-V opened"))) << Log();
  ExpectNoCredentialsInLog({kUser, kPassword});
}

INSTANTIATE_TEST_SUITE_P(
    Models, LanModels,
    testing::Values(ModelCase{"Ic7300", {}, "IC-7300", 0x94, kReadFrequency, kDefaultFrequencyReply},
                    ModelCase{"Ic705",
                              {"--model", "A4"},
                              "IC-705",
                              0xA4,
                              Hex("FE FE A4 E0 03 FD"),
                              Hex("FE FE E0 A4 03 00 40 07 14 00 FD")},
                    ModelCase{"Ic7610MovedTo50",
                              {"--model", "98", "--address", "50", "--freq", "7074000"},
                              "IC-7610",
                              0x50,
                              Hex("FE FE 50 E0 19 00 FD"),
                              Hex("FE FE E0 50 19 00 98 FD")}),
    [](const auto& info) { return info.param.name; });

TEST_F(LanSimulator, AnswersEveryNamedRead) {
  Start();
  LanClient client(radio(), "shack-pc");
  ASSERT_EQ(client.Connect(), ClientState::kConnected) << Log();
  for (const NamedReadCase& read : NamedReadCases()) {
    EXPECT_EQ(client.Exchange(read.request), std::vector<Bytes>{read.reply}) << read.name;
  }
}

TEST_F(LanSimulator, WrongPasswordIsRefused) {
  Start();
  const std::string wrong = "s3cret-Pasz";
  LanClient client(radio(), "shack-pc", wrong);
  EXPECT_EQ(client.Connect(), ClientState::kWrongLogin) << Log();
  EXPECT_TRUE(WaitForLog(LogLine(client, "shack-pc", "login refused: wrong user name or password"))) << Log();
  ExpectNoCredentialsInLog({kUser, kPassword, wrong});
}

TEST_F(LanSimulator, ASecondClientIsToldWhoHoldsTheRadioUntilItLeaves) {
  Start();
  LanClient first(radio(), "shack-pc");
  ASSERT_EQ(first.Connect(), ClientState::kConnected) << Log();
  LanClient second(radio(), "laptop");
  ASSERT_EQ(second.Connect(), ClientState::kBusy) << Log();
  ASSERT_FALSE(second.statuses.empty());
  EXPECT_EQ(second.statuses.back().holderName, "shack-pc");
  EXPECT_EQ(second.statuses.back().holderIpv4, kLoopbackIpv4);
  EXPECT_TRUE(WaitForLog(LogLine(second, "laptop", "logged in"))) << Log();

  // The holder still has the radio to itself.
  EXPECT_EQ(first.Exchange(kReadFrequency), std::vector<Bytes>{kDefaultFrequencyReply});
  ASSERT_EQ(first.Close(), ClientState::kClosed);
  ASSERT_TRUE(second.RunUntil([&] { return second.client().State() == ClientState::kConnected; })) << Log();
  EXPECT_EQ(second.Exchange(kReadFrequency), std::vector<Bytes>{kDefaultFrequencyReply});
  EXPECT_TRUE(WaitForLog(LogLine(second, "laptop", "CI-V stream granted"))) << Log();
}

TEST_F(LanSimulator, EchoComesBeforeTheAnswer) {
  Start({"--echo"});
  LanClient client(radio(), "shack-pc");
  ASSERT_EQ(client.Connect(), ClientState::kConnected) << Log();
  EXPECT_EQ(client.Exchange(kReadFrequency, 2), (std::vector<Bytes>{kReadFrequency, kDefaultFrequencyReply}));
  // Once each: the LAN's echo, not the bus's as well.
  const Bytes setFrequency = Hex("FE FE 94 E0 05 00 00 10 07 00 FD");
  EXPECT_EQ(client.Exchange(setFrequency, 2), (std::vector<Bytes>{setFrequency, kAck}));
  const Bytes readMode = Hex("FE FE 94 E0 04 FD");
  EXPECT_EQ(client.Exchange(readMode, 2), (std::vector<Bytes>{readMode, Hex("FE FE E0 94 04 01 01 FD")}));
}

// A client that stops sending (its program hung, its network gone) loses
// the radio after the radio's 15 s, and the next client gets it.
TEST_F(LanSimulator, ASilentClientIsDroppedAndTheRadioFreed) {
  Start();
  LanClient silent(radio(), "shack-pc");
  ASSERT_EQ(silent.Connect(), ClientState::kConnected) << Log();
  ASSERT_EQ(silent.Exchange(kReadFrequency), std::vector<Bytes>{kDefaultFrequencyReply});
  // From here on nothing drives it: no pings, no idles, no answers.
  EXPECT_TRUE(
      WaitForLog(LogLine(silent, "shack-pc", "dropped after 15 s of silence"), std::chrono::seconds(40)))
      << Log();

  LanClient next(radio(), "laptop");
  ASSERT_EQ(next.Connect(), ClientState::kConnected) << Log();
  EXPECT_EQ(next.Exchange(kReadFrequency), std::vector<Bytes>{kDefaultFrequencyReply});
}

// 5 % of the datagrams dropped and 2 % reordered, both ways, on both
// streams: the protocol's retransmissions and reorder window must still hand
// each reply over exactly once, in order. Commands alternate between setting
// a frequency (FB) and reading it back, so that a lost, doubled or stale reply
// shows as the wrong one.
TEST_F(LanSimulator, EveryCommandThroughALossyLinkIsAnsweredExactlyOnce) {
  Start();
  auto relays = RelayEachPort({simulator_->lanControlPort(), simulator_->lanCivPort()}, 20240601);
  ASSERT_FALSE(relays.empty()) << "no relay on "
                               << UdpAddress{kRelayIpv4, simulator_->lanControlPort()}.Text();
  for (const auto& relay : relays) {
    for (const auto direction : {LossyUdpRelay::kToServer, LossyUdpRelay::kToClient}) {
      relay->SetLoss(direction, {.drop = 0.05, .reorder = 0.02});
    }
  }

  LanClient client({kRelayIpv4, simulator_->lanControlPort()}, "shack-pc");
  ASSERT_EQ(client.Connect(), ClientState::kConnected) << Log();
  constexpr int kCommands = 1000;
  for (int n = 0; n < kCommands; ++n) {
    const std::uint64_t hz = 7000000 + 10 * static_cast<std::uint64_t>(n / 2);
    const auto bcd = civsim::FrequencyToBcd(hz);
    Bytes command = {0xFE, 0xFE, 0x94, 0xE0};
    Bytes reply = {0xFE, 0xFE, 0xE0, 0x94};
    if (n % 2 == 0) {
      command.push_back(0x05);
      command.insert(command.end(), bcd.begin(), bcd.end());
      reply.push_back(0xFB);
    } else {
      command.push_back(0x03);
      reply.push_back(0x03);
      reply.insert(reply.end(), bcd.begin(), bcd.end());
    }
    command.push_back(0xFD);
    reply.push_back(0xFD);
    const std::vector<Bytes> got = client.Exchange(command);
    ASSERT_EQ(got, std::vector<Bytes>{reply}) << "command " << n << ": " << SpacedHex(command) << "\n"
                                              << Log();
  }
  // A doubled last reply would come before this one's.
  EXPECT_EQ(client.Exchange(kReadFrequency),
            std::vector<Bytes>{Hex("FE FE E0 94 03 90 49 00 07 00 FD")});  // 7.004990 MHz
  EXPECT_EQ(client.client().State(), ClientState::kConnected);

  // The losses were real, on each side.
  for (const auto direction : {LossyUdpRelay::kToServer, LossyUdpRelay::kToClient}) {
    std::uint64_t dropped = 0;
    std::uint64_t reordered = 0;
    for (const auto& relay : relays) {
      dropped += relay->counters(direction).dropped;
      reordered += relay->counters(direction).reordered;
    }
    EXPECT_GT(dropped, 0u) << "direction " << direction;
    EXPECT_GT(reordered, 0u) << "direction " << direction;
  }
}

// The streaming mode on the LAN: scope-sized frames (490 bytes) at 30 a
// second, one a packet as radios send them, to the client that streams, the
// pace counted from its CI-V open. Each arrives whole, in order and once,
// also through a link that drops and reorders datagrams, and the radio
// answers behind them as before.
struct LanStreamCase {
  std::string name;
  LossyUdpRelay::Loss loss;
};

void PrintTo(const LanStreamCase& c, std::ostream* os) { *os << c.name; }

class LanStream : public LanSimulator, public testing::WithParamInterface<LanStreamCase> {};

TEST_P(LanStream, EveryFrameArrivesWholeInOrderAndOnce) {
  constexpr std::size_t kFrameLength = 490;
  constexpr std::uint32_t kFrames = 60;
  constexpr double kBytesPerSecond = 14700;
  Start({"--stream", std::to_string(kFrameLength) + ":" + std::to_string(kFrames), "--rate",
         std::to_string(static_cast<int>(kBytesPerSecond))});
  auto relays = RelayEachPort({simulator_->lanControlPort(), simulator_->lanCivPort()}, 20240602);
  ASSERT_FALSE(relays.empty());
  for (const auto& relay : relays) {
    for (const auto direction : {LossyUdpRelay::kToServer, LossyUdpRelay::kToClient})
      relay->SetLoss(direction, GetParam().loss);
  }

  LanClient client({kRelayIpv4, simulator_->lanControlPort()}, "shack-pc");
  const auto connecting = Clock::now();
  ASSERT_EQ(client.Connect(), ClientState::kConnected) << Log();
  ASSERT_TRUE(client.RunUntil([&] { return client.frames.size() >= kFrames; }))
      << client.frames.size() << " frames\n"
      << Log();
  const double seconds = std::chrono::duration<double>(Clock::now() - connecting).count();
  ASSERT_EQ(client.frames.size(), kFrames);
  for (std::uint32_t i = 0; i < kFrames; ++i) {
    Bytes expected;
    civsim::AppendStreamFrame(0x94, i, kFrameLength, expected);
    ASSERT_EQ(client.frames[i], expected) << "frame " << i;
  }
  // Paced: the last frame is not due before this.
  EXPECT_GE(seconds, (kFrames - 1) * kFrameLength / kBytesPerSecond);
  // The stream is over: what comes next is the reply.
  EXPECT_EQ(client.Exchange(kReadFrequency), std::vector<Bytes>{kDefaultFrequencyReply});
  if (GetParam().loss.drop > 0) {
    EXPECT_GT(relays[1]->counters(LossyUdpRelay::kToClient).dropped, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Links, LanStream,
                         testing::Values(LanStreamCase{"Direct", {}},
                                         LanStreamCase{"Lossy", {.drop = 0.05, .reorder = 0.02}}),
                         [](const auto& info) { return info.param.name; });

TEST_F(LanSimulator, TheGoodbyeIsLoggedStepByStep) {
  Start();
  LanClient client(radio(), "shack-pc");
  ASSERT_EQ(client.Connect(), ClientState::kConnected) << Log();
  ASSERT_EQ(client.Exchange(kReadFrequency), std::vector<Bytes>{kDefaultFrequencyReply});
  ASSERT_EQ(client.Close(), ClientState::kClosed);
  ASSERT_TRUE(WaitForLog(LogLine(client, "shack-pc", "disconnected"))) << Log();
  // In the order the client says goodbye.
  const std::string log = Log();
  std::size_t at = 0;
  for (const char* step : {"CI-V closed", "CI-V stream disconnected", "token removed", "disconnected"}) {
    const std::size_t found = log.find(LogLine(client, "shack-pc", step), at);
    ASSERT_NE(found, std::string::npos) << step << " after offset " << at << " in\n" << log;
    at = found + 1;
  }
  EXPECT_EQ(log.find("dropped"), std::string::npos) << log;
}

TEST_F(LanSimulator, ServesTheAddressItIsBoundTo) {
  Start({"--lan-bind", "127.0.0.2"});
  EXPECT_EQ(simulator_->lanAddress(), "127.0.0.2");
  LanClient client(radio(), "shack-pc");
  ASSERT_EQ(client.Connect(), ClientState::kConnected) << Log();
  EXPECT_EQ(client.Exchange(kReadFrequency), std::vector<Bytes>{kDefaultFrequencyReply});
}

// The password file as ssh takes a key: its owner's alone, or refused; and
// its first line must be a password a radio could hold.
struct PasswordFileCase {
  std::string name;
  std::string contents;
  mode_t mode;
  std::string errorMentions;  // empty: accepted
};

void PrintTo(const PasswordFileCase& c, std::ostream* os) { *os << c.name; }

class LanPasswordFile : public testing::TestWithParam<PasswordFileCase> {};

TEST_P(LanPasswordFile, IsCheckedBeforeServing) {
  ScopedTempDir dir;
  const auto file = dir.path() / "password";
  ASSERT_TRUE(WritePrivateFile(file, GetParam().contents, GetParam().mode));
  ChildProcess simulator(SimulatorPath(), {"--lan", "0", "--user", kUser, "--password-file", file.string()},
                         Stderr::kCaptured);
  if (GetParam().errorMentions.empty()) {
    const auto ready = simulator.ReadLine();
    ASSERT_TRUE(ready.has_value()) << simulator.StderrText();
    EXPECT_EQ(ready->rfind("LAN 127.0.0.1:", 0), 0u) << *ready;
    return;
  }
  EXPECT_EQ(simulator.ReadAll(), "");
  EXPECT_EQ(simulator.WaitForExit(), 2);
  const std::string errors = simulator.StderrText();
  EXPECT_NE(errors.find(GetParam().errorMentions), std::string::npos) << errors;
  const std::string firstLine = GetParam().contents.substr(0, GetParam().contents.find('\n'));
  if (!firstLine.empty()) {
    EXPECT_EQ(errors.find(firstLine), std::string::npos) << errors;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LanPasswordFile,
    testing::Values(PasswordFileCase{"OwnersOnly", "s3cret-Pass\n", 0600, ""},
                    PasswordFileCase{"ReadOnlyByOwner", "s3cret-Pass", 0400, ""},
                    PasswordFileCase{"SixteenCharactersAndCrLf", "abcdefghijklmnop\r\nnext line\n", 0600, ""},
                    PasswordFileCase{"GroupMayRead", "s3cret-Pass\n", 0640, "open to its group or others"},
                    PasswordFileCase{"OthersMayRead", "s3cret-Pass\n", 0604, "open to its group or others"},
                    PasswordFileCase{"GroupMayWrite", "s3cret-Pass\n", 0620, "chmod 600"},
                    PasswordFileCase{"Empty", "", 0600, "is empty"},
                    PasswordFileCase{"EmptyFirstLine", "\ns3cret-Pass\n", 0600, "is empty"},
                    PasswordFileCase{"SeventeenCharacters", "abcdefghijklmnopq\n", 0600, "longer than 16"},
                    PasswordFileCase{"NotPrintable", "pass\tword\n", 0600, "not printable ASCII"},
                    PasswordFileCase{"NotAscii", "pass\xC3\xA8\n", 0600, "not printable ASCII"}),
    [](const auto& info) { return info.param.name; });

TEST(LanPasswordFile, AMissingFileIsNamed) {
  ChildProcess simulator(SimulatorPath(),
                         {"--lan", "0", "--user", kUser, "--password-file", "/nonexistent/pw"},
                         Stderr::kCaptured);
  EXPECT_EQ(simulator.ReadAll(), "");
  EXPECT_EQ(simulator.WaitForExit(), 2);
  EXPECT_NE(simulator.StderrText().find("cannot open the password file /nonexistent/pw"), std::string::npos)
      << simulator.StderrText();
}

// A password of the full 16 characters logs in (wfserver 1.60 never matches
// one).
TEST_F(LanSimulator, ASixteenCharacterPasswordLogsIn) {
  const std::string password = "abcdefghijklmnop";
  std::vector<std::string> args = LanArguments(dir_.path(), kUser, password);
  simulator_.emplace(args, Stderr::kCaptured);
  ASSERT_TRUE(simulator_->ready()) << simulator_->StderrText();
  LanClient client(radio(), "shack-pc", password);
  EXPECT_EQ(client.Connect(), ClientState::kConnected) << Log();
}

}  // namespace
}  // namespace varnel::test
