// The client against the radio session, over the simulated link: login,
// commands and their replies, refusals, a lossy link, silence and goodbyes.
#include <gtest/gtest.h>

#include <algorithm>

#include "lan_bench.h"

namespace varnel::icom_lan {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::kRadioCivPort;
using testing::LanBench;
using testing::TestClient;
using testing::TestRadio;

constexpr std::uint32_t kShackPc = 0xC0A80114;  // 192.168.1.20
constexpr std::uint32_t kLaptop = 0xC0A8011E;   // 192.168.1.30

// The states the client reported through its status callbacks, in order, without the other status
// fields.
std::vector<ClientState> States(const LanBench::Peer& peer) {
  std::vector<ClientState> states;
  for (const ClientStatus& status : peer.statuses) states.push_back(status.state);
  return states;
}

// Starting at `from` lets a test look only at the events that came after a point it recorded.
std::vector<RadioEventKind> EventKinds(const LanBench& bench, std::size_t from = 0) {
  std::vector<RadioEventKind> kinds;
  for (std::size_t i = from; i < bench.events.size(); ++i) kinds.push_back(bench.events[i].kind);
  return kinds;
}

// A read of memory channel `n` (0 .. 9999, in BCD as CI-V writes numbers, so
// never FD) and the radio's answer to it: addresses swapped, the channel and
// a value that depends on it.
std::uint8_t Bcd(int n) { return static_cast<std::uint8_t>((n / 10 % 10) << 4 | n % 10); }
// Reads channel n. The hundreds and the last two digits each go into one BCD byte: n = 1234 gives
// 0x12 and 0x34, and n = 7 gives 0x00 and 0x07.
Bytes Command(int n) { return {0xFE, 0xFE, 0x98, 0xE0, 0x1A, 0x00, Bcd(n / 100), Bcd(n), 0xFD}; }
Bytes Answer(const Bytes& command) {
  Bytes answer = command;
  // Swaps the two address bytes 98 and e0.
  std::swap(answer[2], answer[3]);
  // Inserts one value byte just before FD. Masking to 0x7F keeps it below FD, so a frame never
  // ends early: for n = 7 the value is 7 * 7 = 49 = 0x31.
  answer.insert(answer.end() - 1, std::uint8_t((command[6] * 31 + command[7] * 7) & 0x7F));
  return answer;
}

// Where two long runs of frames part, in words; empty when they are equal.
std::string FirstDifference(const std::vector<Bytes>& got, const std::vector<Bytes>& expected) {
  // Compares both full ranges, so a shorter run also counts as differing. g then points at the
  // first frame it lacks, and that index is what gets reported.
  const auto [g, e] = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
  if (g == got.end() && e == expected.end()) return "";
  return "frame " + std::to_string(g - got.begin()) + " of " + std::to_string(got.size()) + " differs (" +
         std::to_string(expected.size()) + " expected)";
}

TEST(LanSession, LogsInAndEveryCommandGetsItsReply) {
  RadioConfig config = TestRadio();
  config.echo = true;  // as the IC-7610
  LanBench bench(config);
  // The simulated radio answers each CI-V frame it receives by sending the Answer back to the
  // client.
  bench.answer = [&](const Bytes& frame) { EXPECT_TRUE(bench.SendToClient(Answer(frame))); };
  auto& peer = bench.AddPeer(TestClient("varnel", 40002), kShackPc);
  bench.Connect(peer);

  ASSERT_EQ(peer.client.State(), ClientState::kConnected);
  EXPECT_EQ(States(peer), (std::vector<ClientState>{ClientState::kConnecting, ClientState::kLoggingIn,
                                                    ClientState::kOpeningStream, ClientState::kConnected}));
  EXPECT_EQ(EventKinds(bench),
            (std::vector<RadioEventKind>{RadioEventKind::kLoggedIn, RadioEventKind::kStreamGranted,
                                         RadioEventKind::kCivOpened}));
  EXPECT_EQ(bench.events.front().computerName, "varnel");
  EXPECT_EQ(bench.events.front().client, peer.control);
  ASSERT_TRUE(peer.client.Radio().has_value());
  EXPECT_EQ(peer.client.Radio()->name, "IC-7610");
  EXPECT_EQ(peer.client.Radio()->civAddress, 0x98);
  EXPECT_EQ(peer.client.RadioCivPort(), kRadioCivPort);

  for (int n = 0; n < 100; ++n) {
    // Cleared for each command, so peer.frames holds only this command's echo and answer.
    peer.frames.clear();
    ASSERT_TRUE(bench.SendToRadio(peer, Command(n)));
    // RunFor returns as soon as the predicate holds, or after two seconds if it never does.
    bench.RunFor(seconds(2), [&] { return peer.frames.size() >= 2; });
    // The echo of the command first, then the answer.
    ASSERT_EQ(peer.frames, (std::vector<Bytes>{Command(n), Answer(Command(n))})) << n;
  }
  // The radio saw each of the 100 commands exactly once, with none repeated.
  EXPECT_EQ(bench.radioFrames.size(), 100u);
  EXPECT_EQ(bench.datagramsToWrongPort, 0);
}

TEST(LanSession, WrongPasswordIsRefused) {
  LanBench bench;
  ClientConfig config = TestClient("varnel", 40002);
  // Differs from the expected password only in its last letter.
  config.password = "msrkmsrj";
  auto& peer = bench.AddPeer(config, kShackPc);
  bench.Connect(peer);
  EXPECT_EQ(peer.client.State(), ClientState::kWrongLogin);
  EXPECT_EQ(EventKinds(bench), std::vector<RadioEventKind>{RadioEventKind::kLoginRefused});
  // No deadline left means the refused client schedules nothing more.
  EXPECT_FALSE(peer.client.NextDeadline().has_value());
}

TEST(LanSession, ABusyRadioNamesItsHolderUntilItLeaves) {
  LanBench bench;
  auto& first = bench.AddPeer(TestClient("shack-pc", 40002), kShackPc);
  auto& second = bench.AddPeer(TestClient("laptop", 40002), kLaptop);
  EXPECT_FALSE(bench.radio.Streaming());
  bench.Connect(first);
  ASSERT_EQ(first.client.State(), ClientState::kConnected);
  EXPECT_TRUE(bench.radio.Streaming());
  bench.Connect(second);
  ASSERT_EQ(second.client.State(), ClientState::kBusy);
  EXPECT_EQ(second.statuses.back().holderName, "shack-pc");
  EXPECT_EQ(second.statuses.back().holderIpv4, kShackPc);

  // Still waiting while the first one streams; the token keeps being renewed.
  bench.RunFor(seconds(90));
  EXPECT_EQ(second.client.State(), ClientState::kBusy);
  EXPECT_EQ(first.client.State(), ClientState::kConnected);

  bench.Close(first);
  bench.RunFor(seconds(10), [&] { return first.client.State() == ClientState::kClosed; });
  EXPECT_FALSE(bench.radio.Streaming());  // until the second opens its CI-V
  bench.RunFor(seconds(10), [&] { return second.client.State() == ClientState::kConnected; });
  EXPECT_EQ(first.client.State(), ClientState::kClosed);
  EXPECT_EQ(second.client.State(), ClientState::kConnected);
  // Answers without checking the send, unlike the handler in the first test.
  bench.answer = [&](const Bytes& frame) { bench.SendToClient(Answer(frame)); };
  ASSERT_TRUE(bench.SendToRadio(second, Command(7)));
  bench.RunFor(seconds(2), [&] { return !second.frames.empty(); });
  // Only the answer arrives, because this bench's radio config does not echo commands.
  EXPECT_EQ(second.frames, std::vector<Bytes>{Answer(Command(7))});
}

TEST(LanSession, ALossyLinkDeliversEveryFrameOnceAndInOrder) {
  LanBench bench;
  // The arguments are per mille, as the comment's percentages show: 50 and 20 of 1000.
  bench.SetLoss(50, 20);  // 5 % dropped, 2 % delayed past later ones
  auto& peer = bench.AddPeer(TestClient("varnel", 40002), kShackPc);
  bench.Connect(peer);
  ASSERT_EQ(peer.client.State(), ClientState::kConnected);

  constexpr int kFrames = 1000;
  std::vector<Bytes> sent;
  for (int n = 0; n < kFrames; ++n) {
    sent.push_back(Command(n));
    ASSERT_TRUE(bench.SendToRadio(peer, sent.back()));
    ASSERT_TRUE(bench.SendToClient(Answer(sent.back())));
    // Gives each command and answer 10 ms of simulated time before the next one is sent.
    bench.RunFor(milliseconds(10));
  }
  bench.RunFor(seconds(5),
               [&] { return bench.radioFrames.size() >= sent.size() && peer.frames.size() >= sent.size(); });
  bench.RunFor(seconds(2));  // duplicates would come now
  std::vector<Bytes> answers;
  for (const Bytes& command : sent) answers.push_back(Answer(command));
  EXPECT_EQ(FirstDifference(bench.radioFrames, sent), "");
  EXPECT_EQ(FirstDifference(peer.frames, answers), "");
  EXPECT_EQ(peer.client.State(), ClientState::kConnected);
}

TEST(LanSession, ASilentLinkIsLostAfterFiveSecondsAndDroppedByTheRadioAfterFifteen) {
  LanBench bench;
  auto& peer = bench.AddPeer(TestClient("varnel", 40002), kShackPc);
  bench.Connect(peer);
  ASSERT_EQ(peer.client.State(), ClientState::kConnected);
  // Runs three seconds of normal traffic first, so the cut comes during a steady session.
  bench.RunFor(seconds(3));
  const std::size_t eventsBefore = bench.events.size();

  bench.Cut(true);
  const Clock::time_point cut = bench.now;
  bench.RunFor(seconds(30), [&] { return peer.client.State() == ClientState::kLinkLost; });
  ASSERT_EQ(peer.client.State(), ClientState::kLinkLost);
  // Both sides send something at least every 100 ms.
  EXPECT_GE(peer.stateChangedAt, cut + kLinkSilence - milliseconds(150));
  EXPECT_LE(peer.stateChangedAt, cut + kLinkSilence + testing::kLatency);

  // After the client declares the link lost, waits until the radio itself drops the silent client.
  // That must happen near kClientSilence, and it must be the only event after eventsBefore.
  bench.RunFor(seconds(30), [&] { return bench.radio.ClientCount() == 0; });
  ASSERT_EQ(EventKinds(bench, eventsBefore), std::vector<RadioEventKind>{RadioEventKind::kDroppedSilent});
  EXPECT_GE(bench.now, cut + kClientSilence - milliseconds(150));
  EXPECT_LE(bench.now, cut + kClientSilence + testing::kLatency);
}

TEST(LanSession, CloseSaysGoodbyeOnBothStreams) {
  LanBench bench;
  auto& peer = bench.AddPeer(TestClient("varnel", 40002), kShackPc);
  bench.Connect(peer);
  ASSERT_EQ(peer.client.State(), ClientState::kConnected);
  const std::size_t eventsBefore = bench.events.size();

  bench.Close(peer);
  bench.RunFor(seconds(5), [&] { return peer.client.State() == ClientState::kClosed; });
  EXPECT_EQ(States(peer).back(), ClientState::kClosed);
  // Closed must come straight after Closing, with no state between them.
  EXPECT_EQ(States(peer)[States(peer).size() - 2], ClientState::kClosing);
  // Lets the last goodbye datagrams reach the radio before its events are checked.
  bench.RunFor(milliseconds(100));
  EXPECT_EQ(EventKinds(bench, eventsBefore),
            (std::vector<RadioEventKind>{RadioEventKind::kCivClosed, RadioEventKind::kCivDisconnected,
                                         RadioEventKind::kTokenRemoved, RadioEventKind::kDisconnected}));
  EXPECT_EQ(bench.radio.ClientCount(), 0u);
  EXPECT_FALSE(peer.client.NextDeadline().has_value());
  // Once both sides have closed, neither schedules any further timer.
  EXPECT_FALSE(bench.radio.NextDeadline().has_value());
}

TEST(LanSession, TheRadioAnswersCivOnlyOnTheAnnouncedPort) {
  LanBench bench;
  auto& peer = bench.AddPeer(TestClient("varnel", 40002), kShackPc);
  bench.Connect(peer);
  ASSERT_EQ(peer.client.State(), ClientState::kConnected);

  const Bytes areYouThere = Encode(Control{{PacketType::kAreYouThere, 0, 0x1234, 0}});
  // One stranger uses the client's host on another port, and the other uses another host on the
  // client's port. Neither is the announced CI-V peer, so the radio must send no answer to either.
  for (const Endpoint& stranger : {Endpoint{kShackPc, 40003}, Endpoint{kLaptop, 40002}}) {
    std::vector<RadioOutput> out;
    bench.radio.OnDatagram(Stream::kCiv, stranger, areYouThere, bench.now, out);
    EXPECT_TRUE(out.empty());
  }
}

}  // namespace
}  // namespace varnel::icom_lan
