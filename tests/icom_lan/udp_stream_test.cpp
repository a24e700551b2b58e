// One stream's bookkeeping alone: tracked sequence numbers, the copies kept
// for retransmission, the receive window, pings and idles.
#include "icom_lan/udp_stream.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace varnel::icom_lan {
namespace {

using std::chrono::milliseconds;

// The stream's own id and its peer's; FromPeer puts kPeer as sender and kOwn as receiver, and the
// headers the stream writes carry them the other way round.
constexpr std::uint32_t kOwn = 0x00010001;
constexpr std::uint32_t kPeer = 0x00020002;
// The clock's epoch; every time point in these tests is an offset from it.
const Clock::time_point kStart{};

// A stream with the radio flag false, its peer set and its timers running from kStart; tests that
// need it unstarted or with the other flag build their own.
UdpStream Started() {
  UdpStream stream(kOwn, false);
  stream.SetPeer(kPeer);
  stream.Start(kStart);
  return stream;
}

Header FromPeer(PacketType type, std::uint16_t seq) { return {type, seq, kPeer, kOwn}; }

// A tracked packet from the peer, told apart by its one payload byte.
Packet Data(std::uint16_t seq, std::uint8_t tag) {
  return CivData{FromPeer(PacketType::kData, seq), 0, {tag}};
}
// An idle is a bodiless Control with the kData type: it takes up a sequence number in the receive
// window but is never delivered.
Packet Idle(std::uint16_t seq) { return Control{FromPeer(PacketType::kData, seq)}; }

// std::get throws if a delivered packet is not CivData and at() throws on an empty payload, so an
// idle that got delivered would fail the test rather than go unseen.
std::vector<std::uint8_t> Tags(const std::vector<Packet>& packets) {
  std::vector<std::uint8_t> tags;
  for (const Packet& packet : packets) tags.push_back(std::get<CivData>(packet).payload.at(0));
  return tags;
}

// value() throws on a datagram that does not decode, so every datagram the stream sends must be a
// well-formed packet.
std::vector<Packet> DecodeAll(const std::vector<Bytes>& datagrams) {
  std::vector<Packet> packets;
  for (const Bytes& bytes : datagrams) packets.push_back(Decode(bytes).value());
  return packets;
}

// Sequence numbers run 1 .. 0xFFFF and skip 0; SeqDistance counts forward on that ring of 0xFFFF
// values, so from 5 to 3 is 0xFFFF - 5 steps to the top, one step to 1 and two more to 3, which is
// 0xFFFF - 2.
TEST(SeqNumbers, RunFromOneToTheTopAndOnToOne) {
  EXPECT_EQ(NextSeq(1), 2);
  EXPECT_EQ(NextSeq(0xFFFF), 1);
  EXPECT_EQ(NextSeq(0), 1);
  EXPECT_EQ(SeqDistance(0xFFFF, 1), 1);
  EXPECT_EQ(SeqDistance(7, 7), 0);
  EXPECT_EQ(SeqDistance(5, 3), 0xFFFF - 2);
}

TEST(UdpStreamSend, NumbersTrackedPacketsAndResendsThemOnRequest) {
  UdpStream stream = Started();
  std::vector<Bytes> sent;
  // The empty header passed in is replaced: seqs run 1, 2, 3, 4 after Start, with the kData type
  // and the two ids.
  for (std::uint8_t i = 0; i < 4; ++i) sent.push_back(stream.SendTracked(CivData{{}, i, {i}}, kStart));
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(HeaderOf(Decode(sent[i]).value()),
              (Header{PacketType::kData, static_cast<std::uint16_t>(i + 1), kOwn, kPeer}));
  }

  std::vector<Bytes> sends;
  std::vector<Packet> delivered;
  // A single request, then ranges: inclusive, (s, s) is one packet; seq 5
  // is not sent yet.
  stream.Receive(Control{FromPeer(PacketType::kRetransmit, 3)}, kStart, sends, delivered);
  stream.Receive(RetransmitRanges{FromPeer(PacketType::kRetransmit, 0), {{1, 1}, {3, 5}}}, kStart, sends,
                 delivered);
  // Answers follow the order of the requests: seq 3 from the single request, then 1 from (1, 1),
  // then 3 and 4 from (3, 5). Each resend is the original datagram byte for byte, and retransmit
  // requests deliver nothing.
  EXPECT_EQ(sends, (std::vector<Bytes>{sent[2], sent[0], sent[2], sent[3]}));
  EXPECT_TRUE(delivered.empty());
}

// Requests for packets the peer cannot be missing (not sent yet, or never)
// are someone else's: an answer would take the place of a packet still to
// come at the peer, or make it count from there, and then drop or repeat
// real ones.
TEST(UdpStreamSend, AnswersOnlyForPacketsSentLately) {
  UdpStream stream = Started();
  for (std::uint8_t i = 1; i <= 10; ++i) stream.SendTracked(CivData{{}, i, {i}}, kStart);  // seqs 1 .. 10
  struct Case {
    std::uint16_t seq;
    bool answered;
  };
  // 3 and 10 lie within what was sent; 11 and 12 are just ahead of it; 5000 and 0xFFFF are far
  // off; 0 is never a tracked seq.
  const Case cases[] = {{3, true},     {10, true},      {11, false}, {12, false},
                        {5000, false}, {0xFFFF, false}, {0, false}};
  for (const Case& c : cases) {
    std::vector<Bytes> sends;
    std::vector<Packet> delivered;
    stream.Receive(Control{FromPeer(PacketType::kRetransmit, c.seq)}, kStart, sends, delivered);
    stream.Receive(RetransmitRanges{FromPeer(PacketType::kRetransmit, 0), {{c.seq, c.seq}}}, kStart, sends,
                   delivered);
    // An answered seq comes back twice, once for the single request and once for the one-seq
    // range.
    ASSERT_EQ(sends.size(), c.answered ? 2u : 0u) << c.seq;
    for (const Packet& answer : DecodeAll(sends)) {
      EXPECT_TRUE(std::holds_alternative<CivData>(answer)) << c.seq;
      EXPECT_EQ(HeaderOf(answer).seq, c.seq);
    }
  }
}

TEST(UdpStreamSend, KeepsCopiesThreeSecondsAndAtMostItsLimit) {
  UdpStream stream = Started();
  stream.SendTracked(Control{}, kStart);  // seq 1
  std::vector<Bytes> sends;
  std::vector<Packet> delivered;
  // Just past kSentKeep after seq 1 went out, so its copy has expired by the time seq 2 is sent.
  const auto later = kStart + kSentKeep + milliseconds(1);
  stream.SendTracked(Control{}, later);  // seq 2; seq 1 is now forgotten
  stream.Receive(RetransmitRanges{FromPeer(PacketType::kRetransmit, 0), {{1, 2}}}, later, sends, delivered);
  ASSERT_EQ(sends.size(), 2u);
  // An expired seq that was once sent is still answered, with a bodiless Control under that seq,
  // which the receive window treats like an idle filling its place.
  EXPECT_EQ(sends[0], Encode(Control{{PacketType::kData, 1, kOwn, kPeer}}));  // "gone"
  EXPECT_EQ(HeaderOf(Decode(sends[1]).value()).seq, 2);

  for (std::size_t i = 0; i < kSentMaxPackets + 10; ++i) stream.SendTracked(CivData{{}, 0, {1}}, later);
  sends.clear();
  // With a limit of N copies, seqs now run 1 .. N + 12; the newest is N + 12 and the oldest copy
  // kept is seq 13.
  const std::uint16_t newest = static_cast<std::uint16_t>(2 + kSentMaxPackets + 10);
  const std::uint16_t oldestKept = static_cast<std::uint16_t>(newest - kSentMaxPackets + 1);
  for (std::uint16_t seq : {static_cast<std::uint16_t>(oldestKept - 1), oldestKept, newest}) {
    stream.Receive(Control{FromPeer(PacketType::kRetransmit, seq)}, later, sends, delivered);
  }
  // One further back than the copies is not answered: the peer would take it
  // for a new packet.
  const auto answers = DecodeAll(sends);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<CivData>(answers[0]));
  EXPECT_EQ(HeaderOf(answers[0]).seq, oldestKept);
  EXPECT_TRUE(std::holds_alternative<CivData>(answers[1]));
  EXPECT_EQ(HeaderOf(answers[1]).seq, newest);
}

TEST(UdpStreamSend, AnswersOneRequestWithABoundedNumberOfPackets) {
  UdpStream stream = Started();
  for (std::size_t i = 0; i < 2 * kResendsPerRequest; ++i) stream.SendTracked(Control{}, kStart);
  std::vector<Bytes> sends;
  std::vector<Packet> delivered;
  // Two ranges that each cover every seq: the cap applies to the request as a whole, not to each
  // range.
  stream.Receive(RetransmitRanges{FromPeer(PacketType::kRetransmit, 0), {{1, 0xFFFF}, {1, 0xFFFF}}}, kStart,
                 sends, delivered);
  EXPECT_EQ(sends.size(), kResendsPerRequest);
}

// However many requests come, valid ones too, a retransmit-check period
// resends at most kResendsPerPeriod packets; the next one answers again.
TEST(UdpStreamSend, ResendsABoundedNumberOfPacketsAPeriodWhoeverAsks) {
  UdpStream stream = Started();
  for (std::size_t i = 0; i < kSentMaxPackets; ++i) stream.SendTracked(CivData{{}, 0, {1}}, kStart);
  // Seqs start at 1, so after kSentMaxPackets sends the newest seq equals that count.
  const auto newest = static_cast<std::uint16_t>(kSentMaxPackets);
  // Asks for exactly the last kResendsPerRequest seqs, so one request on its own uses up its whole
  // per-request cap.
  const Packet latest =
      RetransmitRanges{FromPeer(PacketType::kRetransmit, 0),
                       {{static_cast<std::uint16_t>(newest - kResendsPerRequest + 1), newest}}};
  std::vector<Bytes> sends;
  std::vector<Packet> delivered;
  // All 200 requests arrive at kStart, inside a single retransmit-check period.
  for (int i = 0; i < 100; ++i) {
    stream.Receive(latest, kStart, sends, delivered);
    stream.Receive(Control{FromPeer(PacketType::kRetransmit, newest)}, kStart, sends, delivered);
  }
  EXPECT_EQ(sends.size(), kResendsPerPeriod);
  sends.clear();
  // One period later the budget is back, and the same request is answered in full.
  stream.Receive(latest, kStart + kRetransmitCheckPeriod, sends, delivered);
  EXPECT_EQ(sends.size(), kResendsPerRequest);
}

// The arrivals are fed in order at kStart; `delivered` lists the expected payload tags in delivery
// order.
struct WindowCase {
  const char* name;
  std::vector<Packet> arrivals;
  std::vector<std::uint8_t> delivered;
};

class ReceiveWindow : public testing::TestWithParam<WindowCase> {};

TEST_P(ReceiveWindow, DeliversTrackedPacketsOnceAndInOrder) {
  UdpStream stream = Started();
  std::vector<Bytes> sends;
  std::vector<Packet> delivered;
  // All arrivals come at kStart and OnTime is never called, so nothing is asked for again and no
  // gap is given up; only the arrivals decide what is delivered.
  for (const Packet& packet : GetParam().arrivals) stream.Receive(packet, kStart, sends, delivered);
  EXPECT_EQ(Tags(delivered), GetParam().delivered);
}

// Tag 9 marks a repeated seq that must be dropped. Seq 3 arriving first is held until 1 and 2
// come, yet a first seq of 5000 is taken as the peer's count. Seq 0 is delivered on arrival and
// takes no place. A jump to 1000 releases 3 without 2. After 0xFFFE, seq 1 waits for 0xFFFF.
INSTANTIATE_TEST_SUITE_P(
    Arrivals, ReceiveWindow,
    testing::Values(
        WindowCase{"InOrder", {Data(1, 1), Data(2, 2), Data(3, 3)}, {1, 2, 3}},
        WindowCase{"Swapped", {Data(2, 2), Data(1, 1), Data(3, 3)}, {1, 2, 3}},
        WindowCase{"Duplicates", {Data(1, 1), Data(1, 9), Data(3, 3), Data(3, 9), Data(2, 2)}, {1, 2, 3}},
        WindowCase{"LateDuplicate", {Data(1, 1), Data(2, 2), Data(1, 9)}, {1, 2}},
        WindowCase{"FirstPacketsMissing", {Data(3, 3), Data(1, 1), Data(2, 2)}, {1, 2, 3}},
        WindowCase{"IdlesFillTheirPlace", {Data(1, 1), Data(3, 3), Idle(2)}, {1, 3}},
        WindowCase{"SeqZeroIsNotCounted", {Data(1, 1), Data(3, 3), Data(0, 7), Data(2, 2)}, {1, 7, 2, 3}},
        WindowCase{
            "PeerRestartedFarAhead", {Data(1, 1), Data(3, 3), Data(1000, 5), Data(1001, 6)}, {1, 3, 5, 6}},
        WindowCase{"StartsLate", {Data(5000, 1), Data(5001, 2)}, {1, 2}},
        WindowCase{"Wraps", {Data(0xFFFE, 1), Data(1, 3), Data(0xFFFF, 2)}, {1, 2, 3}}),
    [](const testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

TEST(UdpStreamReceive, AsksForMissingPacketsThenGivesThemUp) {
  UdpStream stream = Started();
  std::vector<Bytes> sends;
  std::vector<Packet> delivered;
  stream.Receive(Data(1, 1), kStart, sends, delivered);
  // Seq 4 is held back: 2 and 3 are missing.
  stream.Receive(Data(4, 4), kStart, sends, delivered);
  EXPECT_EQ(Tags(delivered), std::vector<std::uint8_t>{1});

  auto now = kStart + kRetransmitCheckPeriod;
  // The first check asks for both gaps at once, as the ranges (2, 2) and (3, 3) in a single
  // packet.
  stream.OnTime(now, sends, delivered);
  const auto asked = DecodeAll(sends);
  const Packet pairs = RetransmitRanges{{PacketType::kRetransmit, 0, kOwn, kPeer}, {{2, 2}, {3, 3}}};
  EXPECT_EQ(std::count(asked.begin(), asked.end(), pairs), 1);

  stream.Receive(Data(2, 2), now, sends, delivered);
  EXPECT_EQ(Tags(delivered), (std::vector<std::uint8_t>{1, 2}));
  const Packet single = Control{{PacketType::kRetransmit, 3, kOwn, kPeer}};
  int singles = 0;
  // From here on, each period asks for seq 3 on its own until it has been requested
  // kRequestsPerPacket times; after that it is given up and the held seq 4 is released. The
  // doubled bound only stops the loop.
  for (int tick = 0; tick < 2 * kRequestsPerPacket && delivered.size() < 3; ++tick) {
    sends.clear();
    now += kRetransmitCheckPeriod;
    stream.OnTime(now, sends, delivered);
    const auto packets = DecodeAll(sends);
    singles += static_cast<int>(std::count(packets.begin(), packets.end(), single));
  }
  EXPECT_EQ(singles, kRequestsPerPacket - 1);  // one was in the pairs
  // Seq 3 is never delivered; 4 follows straight after 2.
  EXPECT_EQ(Tags(delivered), (std::vector<std::uint8_t>{1, 2, 4}));
}

TEST(UdpStreamReceive, AnswersPingsAtOnceAndChecksTheIds) {
  for (bool radio : {false, true}) {
    UdpStream stream(kOwn, radio);
    stream.SetPeer(kPeer);
    std::vector<Bytes> sends;
    std::vector<Packet> delivered;
    const auto later = kStart + milliseconds(3);
    // The stream is never started, yet a ping request is answered straight away, echoing its seq
    // and bytes with the reply flag set and the stream's own radio flag. The reply received next
    // is taken in but produces no send.
    stream.Receive(Ping{FromPeer(PacketType::kPing, 0x0203), false, {9, 8, 7, 6}, true}, later, sends,
                   delivered);
    stream.Receive(Ping{FromPeer(PacketType::kPing, 0x0203), true, {9, 8, 7, 6}}, later, sends, delivered);
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(Decode(sends[0]), std::optional<Packet>(Ping{
                                    {PacketType::kPing, 0x0203, kOwn, kPeer}, true, {9, 8, 7, 6}, radio}));
    EXPECT_TRUE(delivered.empty());
    // Hearing any packet from the peer, even a ping, sets LastHeard.
    EXPECT_EQ(stream.LastHeard(), later);

    // Both ids must match: the sender must be the peer and the receiver this stream.
    EXPECT_TRUE(stream.IsFromPeer(FromPeer(PacketType::kData, 1)));
    EXPECT_FALSE(stream.IsFromPeer({PacketType::kData, 1, kPeer + 1, kOwn}));
    EXPECT_FALSE(stream.IsFromPeer({PacketType::kData, 1, kPeer, kOwn + 1}));
  }
}

TEST(UdpStreamTimers, PingsEveryPeriodAndIdlesWhenNothingTrackedWasSent) {
  UdpStream stream(kOwn, false);
  stream.SetPeer(kPeer);
  EXPECT_FALSE(stream.NextDeadline().has_value());  // quiet until started
  stream.Start(kStart);
  // Once started, the first deadline is an idle kIdleAfter after Start.
  EXPECT_EQ(stream.NextDeadline(), kStart + kIdleAfter);

  std::vector<Bytes> sends;
  std::vector<Packet> delivered;
  int pings = 0;
  int idles = 0;
  Clock::time_point lastTracked = kStart;
  auto now = kStart;
  // Jumps from one deadline to the next, as the worker's timer loop would.
  while (now < kStart + milliseconds(1000)) {
    now = *stream.NextDeadline();
    // A tracked packet now and then postpones the idle.
    if (now >= kStart + milliseconds(600) && now < kStart + milliseconds(700)) {
      stream.SendTracked(CivData{{}, 0, {1}}, now);
      lastTracked = now;
    }
    sends.clear();
    stream.OnTime(now, sends, delivered);
    for (const Packet& packet : DecodeAll(sends)) {
      if (std::holds_alternative<Ping>(packet)) {
        ++pings;
        EXPECT_EQ(HeaderOf(packet).seq, pings);  // the ping counter, apart from tracked seqs
      } else {
        ASSERT_TRUE(std::holds_alternative<Control>(packet));
        // An idle never comes sooner than kIdleAfter after the last tracked packet or the last
        // idle.
        EXPECT_GE(now - lastTracked, kIdleAfter);
        lastTracked = now;
        ++idles;
      }
    }
  }
  EXPECT_EQ(pings, 2);
  EXPECT_EQ(idles, 9);  // at 100 .. 600 ms, then 100 ms after the last tracked packet at 600 ms
}

}  // namespace
}  // namespace varnel::icom_lan
