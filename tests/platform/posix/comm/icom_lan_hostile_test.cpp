// A radio on the network (icom://) whose server turns hostile, through the
// Win32 calls the program makes. A live session with the simulator's LAN
// mode through relays that also flood Varnel's port from the server's own
// addresses: datagrams of the largest size UDP carries, length fields and
// sizes inside that lie, well-formed packets with the wrong session IDs,
// valid pings and retransmit requests for every seq, random bytes. The
// commands sent meanwhile are answered exactly, the memory stays flat, the
// port answers no datagram with many, and once the flood is over its threads
// are idle again. And "servers" that
// never answer: one that answers with garbage from its first datagram, one
// where nobody listens; the open fails with the no-answer error, in bounded
// time and without spinning.
#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "hex_bytes.h"
#include "icom_lan/packets.h"
#include "icom_lan/udp_stream.h"
#include "icom_lan_port.h"
#include "lossy_udp_relay.h"
#include "platform/win32.h"
#include "simulator_process.h"
#include "test_support.h"

namespace varnel::test {
namespace {

namespace lan = varnel::icom_lan;
using Clock = std::chrono::steady_clock;
using lan::Direction;
using lan::PacketType;
using lan::RequestKind;

constexpr int kComNumber = 32;
const std::string kUser = "varnel";
const std::string kPassword = "shack-2026";
constexpr std::size_t kLargestUdp = 65507;  // the largest payload of a UDP datagram over IPv4

// What the port's buffers may grow the process by, whatever the server sends:
// the retransmission copies and the reorder windows, with room to spare.
constexpr std::size_t kMemoryBound = 2 * 1024 * 1024;

struct Exchange {
  Bytes command;
  Bytes reply;
};
// Different replies in turn, so that a lost, doubled, stale or foreign frame
// shows as the wrong one.
const Exchange kExchanges[] = {
    {Hex("FE FE 94 E0 03 FD"), Hex("FE FE E0 94 03 00 40 07 14 00 FD")},
    {Hex("FE FE 94 E0 04 FD"), Hex("FE FE E0 94 04 01 01 FD")},
    {Hex("FE FE 94 E0 19 00 FD"), Hex("FE FE E0 94 19 00 94 FD")},
};

double ThisThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double CpuSecondsOf(const std::set<int>& threads) {
  double seconds = 0;
  for (const int tid : threads) seconds += ThreadCpuSeconds(tid);
  return seconds;
}

void SetLe16(Bytes& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = value & 0xFF;
  bytes[at + 1] = value >> 8;
}
void SetLe32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = (value >> (8 * i)) & 0xFF;
}
void SetBe16(Bytes& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = value >> 8;
  bytes[at + 1] = value & 0xFF;
}
void SetBe32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = (value >> (8 * (3 - i))) & 0xFF;
}

// One stream's session IDs, as the server's datagrams carry them.
struct SessionIds {
  std::uint32_t server = 0;
  std::uint32_t client = 0;
};

std::optional<SessionIds> IdsIn(const Bytes& datagram) {
  const auto packet = lan::Decode(datagram);
  if (!packet) return std::nullopt;
  const lan::Header& header = lan::HeaderOf(*packet);
  if (header.receivedId == 0) return std::nullopt;
  return SessionIds{header.sentId, header.receivedId};
}

// The flood one stream's client gets beside its server's own datagrams, made
// with the session's IDs so that much of it passes the first checks: the
// lies (each of which would end the session, or put a frame before the
// program, were it believed), random bytes, and valid pings and retransmit
// requests, for every seq in turn and for the 64 the client sent last. Made
// before the flood, so that the memory the flood takes is the port's.
class HostileDatagrams {
 public:
  HostileDatagrams(SessionIds ids, std::uint32_t seed) : ids_(ids), random_(seed) {
    MakeLies();
    for (int i = 0; i < 64; ++i) randoms_.push_back(RandomBytes(random_() % 1500));
    ping_ = lan::Encode(lan::Ping{Ours(PacketType::kPing, 0), false, {1, 2, 3, 4}, true});
    request_ = lan::Encode(lan::Control{Ours(PacketType::kRetransmit, 0)});
    lan::RetransmitRanges latest{Ours(PacketType::kRetransmit, 0), {}};
    latest.ranges.resize(kLatest);
    latestRequest_ = lan::Encode(latest);
  }

  // The client's newest tracked packet, as it last went to the server: the
  // requests for every seq the client sent lately end there.
  void Follow(const Bytes& fromClient) {
    if (const auto packet = lan::Decode(fromClient);
        packet && lan::HeaderOf(*packet).type == PacketType::kData)
      clientSeq_ = lan::HeaderOf(*packet).seq;
  }

  std::span<const std::uint8_t> Next() {
    switch (count_++ % 8) {
      case 0:
      case 1:
        SetLe16(ping_, 0x06, ++pingSeq_);
        return ping_;
      case 2:
        requestSeq_ = lan::NextSeq(requestSeq_);
        SetLe16(request_, 0x06, requestSeq_);
        return request_;
      case 3:
        for (std::size_t i = 0; i < kLatest; ++i) {
          const auto seq = static_cast<std::uint16_t>(clientSeq_ - i);
          SetLe16(latestRequest_, lan::kHeaderSize + 4 * i, seq);
          SetLe16(latestRequest_, lan::kHeaderSize + 4 * i + 2, seq);
        }
        return latestRequest_;
      case 4:
        return randoms_[count_ / 8 % randoms_.size()];
      default:
        return lies_[lieIndex_++ % lies_.size()];
    }
  }

 private:
  lan::Header Ours(PacketType type, std::uint16_t seq) const { return {type, seq, ids_.server, ids_.client}; }

  Bytes RandomBytes(std::size_t size) {
    Bytes bytes(size);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random_());
    return bytes;
  }

  void Lie(Bytes bytes) { lies_.push_back(std::move(bytes)); }

  void MakeLies() {
    constexpr std::uint16_t kSeq = 40000;
    const lan::Header tracked = Ours(PacketType::kData, kSeq);
    lan::Status dropped{tracked, {Direction::kReply, RequestKind::kStream}, true, 0, 0};
    lan::Token refusedRenewal{tracked, {Direction::kReply, RequestKind::kTokenRenew}};
    refusedRenewal.sub.error = lan::kRequestRefused;
    refusedRenewal.sub.token = 0xDEADBEEF;
    lan::ConnInfo busy{tracked,    {Direction::kNotice, RequestKind::kLogin},
                       "IC-7300",  lan::kStreaming,
                       "intruder", 0x0A000001};
    lan::RadioRecord radio;
    radio.name = "IC-7300";
    radio.civAddress = 0x94;
    lan::Capabilities caps{tracked, {Direction::kReply, RequestKind::kTokenConfirm}, {radio}};
    const Bytes stray = lan::Encode(lan::CivData{tracked, 0, Hex("FE FE E0 94 FB FD")});
    const Bytes disconnect = lan::Encode(lan::Control{Ours(PacketType::kDisconnect, 0)});
    const Bytes here = lan::Encode(lan::Control{Ours(PacketType::kIAmHere, 0)});
    const Bytes ping = lan::Encode(lan::Ping{Ours(PacketType::kPing, 9), false, {1, 2, 3, 4}, false});

    // The largest datagrams: random, a CI-V packet whose count lies, a
    // retransmit request of 16,372 ranges (valid), capabilities of 641
    // radios that claim 65,535.
    Lie(RandomBytes(kLargestUdp));
    Bytes hugeCiv = lan::Encode(lan::CivData{tracked, 0, Bytes(kLargestUdp - lan::kCivDataHeaderSize, 0x11)});
    SetLe16(hugeCiv, 0x11, 0xFFFF);
    Lie(hugeCiv);
    lan::RetransmitRanges everything{Ours(PacketType::kRetransmit, 0), {}};
    for (std::size_t i = 0; i < (kLargestUdp - lan::kHeaderSize) / 4; ++i)
      everything.ranges.push_back(i % 2 ? lan::SeqRange{0xFFFF, 1} : lan::SeqRange{1, 0xFFFF});
    Lie(lan::Encode(everything));
    lan::Capabilities manyRadios = caps;
    manyRadios.radios.assign((kLargestUdp - lan::kCapabilitiesHeaderSize) / lan::kRadioRecordSize, radio);
    Bytes hugeCaps = lan::Encode(manyRadios);
    SetBe16(hugeCaps, 0x40, 0xFFFF);
    Lie(hugeCaps);

    // Length fields that lie, above and below the datagram.
    for (const Bytes& truth :
         {lan::Encode(dropped), stray, disconnect, here, ping, lan::Encode(refusedRenewal)}) {
      const auto size = static_cast<std::uint32_t>(truth.size());
      for (const std::uint32_t lie : {size + 1, size - 1, 0x10u, 0u, 0xFFFFFFFFu}) {
        if (lie == size || (lie == 0 && truth == ping)) continue;  // no lie; pings may say 0
        Bytes bytes = truth;
        SetLe32(bytes, 0x00, lie);
        Lie(bytes);
      }
    }
    // An "I am here" one byte too long.
    Bytes longHere = here;
    longHere.push_back(0);
    SetLe32(longHere, 0x00, static_cast<std::uint32_t>(longHere.size()));
    Lie(longHere);

    // Sizes inside that lie: the sub-header's payload length, the CI-V byte
    // count, the number of radios.
    for (const Bytes& truth :
         {lan::Encode(dropped), lan::Encode(refusedRenewal), lan::Encode(busy), lan::Encode(caps)}) {
      const auto payload = static_cast<std::uint32_t>(truth.size() - lan::kHeaderSize);
      for (const std::uint32_t lie : {payload + 1, payload - 1, 0u, 0xFFFFFFFFu}) {
        Bytes bytes = truth;
        SetBe32(bytes, 0x10, lie);
        Lie(bytes);
      }
    }
    const auto count = static_cast<std::uint16_t>(stray.size() - lan::kCivDataHeaderSize);
    for (const std::uint16_t lie :
         {static_cast<std::uint16_t>(count + 1), static_cast<std::uint16_t>(count - 1), std::uint16_t{0},
          std::uint16_t{0xFFFF}}) {
      Bytes bytes = stray;
      SetLe16(bytes, 0x11, lie);
      Lie(bytes);
    }
    for (const std::uint16_t lie : {0, 2, 0xFFFF}) {
      Bytes bytes = lan::Encode(caps);
      SetBe16(bytes, 0x40, lie);
      Lie(bytes);
    }

    // Retransmit requests (valid) for huge and inverted ranges.
    for (const lan::SeqRange range :
         {lan::SeqRange{1, 0xFFFF}, lan::SeqRange{0xFFFF, 1}, lan::SeqRange{0, 0xFFFF},
          lan::SeqRange{500, 100}, lan::SeqRange{0, 0}}) {
      Lie(lan::Encode(lan::RetransmitRanges{Ours(PacketType::kRetransmit, 0), {range, range}}));
    }

    // Well-formed packets with the wrong session IDs.
    const SessionIds wrongs[] = {
        {ids_.server + 1, ids_.client}, {ids_.server, ids_.client + 1}, {0, 0}, {ids_.client, ids_.server}};
    for (const Bytes& truth :
         {lan::Encode(dropped), lan::Encode(refusedRenewal), lan::Encode(busy), stray, disconnect, ping}) {
      for (const SessionIds& wrong : wrongs) {
        Bytes bytes = truth;
        SetLe32(bytes, 0x08, wrong.server);
        SetLe32(bytes, 0x0C, wrong.client);
        Lie(bytes);
      }
    }
  }

  static constexpr std::size_t kLatest = 64;

  SessionIds ids_;
  std::mt19937 random_;
  std::vector<Bytes> lies_;
  std::vector<Bytes> randoms_;
  Bytes ping_;
  Bytes request_;
  Bytes latestRequest_;
  std::uint16_t clientSeq_ = 1;
  std::size_t count_ = 0;
  std::size_t lieIndex_ = 0;
  std::uint16_t pingSeq_ = 0;
  std::uint16_t requestSeq_ = 0;
};

struct FloodFigures {
  std::uint64_t sent = 0;
  std::uint64_t refused = 0;  // the system's buffer was full
  double seconds = 0;
  double cpuSeconds = 0;  // of the thread that sent them
};

// The simulator's LAN mode through a relay per port; Varnel's port pinned to
// the relays, its password given.
class HostileLanServer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::string> args = LanArguments(dir_.path(), kUser, kPassword);
    ASSERT_FALSE(args.empty());
    simulator_.emplace(args, Stderr::kCaptured);
    ASSERT_TRUE(simulator_->ready()) << simulator_->StderrText();
    relays_ = RelayEachPort({simulator_->lanControlPort(), simulator_->lanCivPort()}, 7);
    ASSERT_EQ(relays_.size(), 2u);
    port_.Pin("icom://" + kUser + "@" + UdpAddress{kRelayIpv4, simulator_->lanControlPort()}.Text());
    port_.GivePassword(kPassword);
  }

  // Opens the port, noting the threads the open starts.
  void Open() {
    const std::set<int> before = ThreadIds();
    ASSERT_NE(port_.Open(), INVALID_HANDLE_VALUE) << GetLastError() << "\n" << simulator_->StderrText();
    for (const int tid : ThreadIds()) {
      if (!before.contains(tid)) portThreads_.insert(tid);
    }
    ASSERT_FALSE(portThreads_.empty());
  }

  // The command `n` of a run and whether its exact reply came; the reply
  // that came instead, and the port's failure, in `problem`.
  bool Answered(int n, std::string& problem) {
    const Exchange& exchange = kExchanges[n % std::size(kExchanges)];
    if (!port_.Write(exchange.command)) {
      problem = "command " + std::to_string(n) + " not written: " + std::to_string(GetLastError());
      return false;
    }
    const Bytes got = port_.Read(exchange.reply.size(), std::chrono::seconds(10));
    if (got == exchange.reply) return true;
    problem = "command " + std::to_string(n) + " (" + SpacedHex(exchange.command) + ") got \"" +
              SpacedHex(got) + "\", read failure " + std::to_string(port_.ReadFailure());
    return false;
  }

  // Both streams' clients flooded at `perSecond` datagrams a second each
  // for `duration`, while `during` runs on this thread until it returns
  // false or the flood ends.
  FloodFigures Flood(int perSecond, std::chrono::seconds duration, const std::function<bool()>& during) {
    std::vector<HostileDatagrams> floods;
    for (std::size_t i = 0; i < relays_.size(); ++i) {
      const auto ids = IdsIn(relays_[i]->LastForwarded(LossyUdpRelay::kToClient));
      EXPECT_TRUE(ids.has_value()) << "relay " << i << " has forwarded nothing of a session";
      if (!ids) return {};
      floods.emplace_back(*ids, 100 + static_cast<std::uint32_t>(i));
    }
    FloodFigures figures;
    std::atomic<bool> stop{false};
    std::thread flooder([&] {
      constexpr int kBurst = 50;
      const auto start = Clock::now();
      const auto end = start + duration;
      const auto gap = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / perSecond;
      std::uint64_t bursts = 0;
      while (!stop && Clock::now() < end) {
        for (std::size_t r = 0; r < relays_.size(); ++r)
          floods[r].Follow(relays_[r]->LastForwarded(LossyUdpRelay::kToServer));
        for (int i = 0; i < kBurst; ++i) {
          for (std::size_t r = 0; r < relays_.size(); ++r) {
            if (relays_[r]->InjectToClient(floods[r].Next())) {
              ++figures.sent;
            } else {
              ++figures.refused;
            }
          }
        }
        ++bursts;
        std::this_thread::sleep_until(start + gap * (kBurst * bursts));
      }
      figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
      figures.cpuSeconds = ThisThreadCpuSeconds();
      stop = true;
    });
    while (!stop) {
      if (!during()) break;
    }
    stop = true;
    flooder.join();
    return figures;
  }

  // What the relays have had from the port.
  std::uint64_t DatagramsFromPort() const {
    std::uint64_t datagrams = 0;
    for (const auto& relay : relays_) datagrams += relay->counters(LossyUdpRelay::kToServer).received;
    return datagrams;
  }

  ScopedConfigHome config_;
  ScopedTempDir dir_;
  std::optional<SimulatorProcess> simulator_;
  std::vector<std::unique_ptr<LossyUdpRelay>> relays_;
  IcomLanComPort port_{kComNumber};
  std::set<int> portThreads_;
};

TEST_F(HostileLanServer, AFloodFromTheServersAddressesLeavesTheSessionWorkingInBoundedMemoryAndCpu) {
  Open();
  std::string problem;
  for (int n = 0; n < 3; ++n) ASSERT_TRUE(Answered(n, problem)) << problem;

  const std::uint64_t portDatagramsBefore = DatagramsFromPort();
  const PeakMemoryReset reset = ResetPeakMemory();
  const double portCpuBefore = CpuSecondsOf(portThreads_);
  int commands = 0;
  bool answered = true;
  const FloodFigures flood = Flood(10000, std::chrono::seconds(5), [&] {
    answered = Answered(commands, problem);
    commands += answered ? 1 : 0;
    return answered;
  });
  const double portCpu = CpuSecondsOf(portThreads_) - portCpuBefore;
  const std::size_t growth = PeakGrowthSince(reset.peak);
  const std::uint64_t portDatagrams = DatagramsFromPort() - portDatagramsBefore;
  std::printf(
      "%llu datagrams injected in %.1f s (%llu refused by the system) at a cost of %.2f CPU s; %d commands "
      "answered meanwhile; the port sent %llu datagrams and its threads took %.2f CPU s; peak memory "
      "+%zu KiB\n",
      static_cast<unsigned long long>(flood.sent), flood.seconds,
      static_cast<unsigned long long>(flood.refused), flood.cpuSeconds, commands,
      static_cast<unsigned long long>(portDatagrams), portCpu, growth / 1024);

  EXPECT_TRUE(answered) << problem << "\n" << simulator_->StderrText();
  EXPECT_GT(flood.sent, 10000u);
  EXPECT_GT(commands, 10);
  // Answers to pings and requests, at most one a datagram, beside the
  // commands and the port's own timers: a port that answers a datagram with
  // many multiplies a flood.
  EXPECT_LT(portDatagrams, flood.sent + 2 * static_cast<std::uint64_t>(commands) + 1000);
  if (reset.refused) {
    std::printf("no bound on the peak: %s\n", reset.problem.c_str());
  } else if (kResidentMemoryTellsWhatIsHeld) {
    EXPECT_EQ(reset.problem, "");
    EXPECT_LT(growth, kMemoryBound);
  }

  // Once it is over, the session is as it was, and the port's threads are
  // back to their timers, over the next 24 datagrams the port sends of its
  // own accord (pings and idles on both streams: about a second). A thread
  // left spinning would cost a core.
  for (int n = 0; n < 3; ++n) EXPECT_TRUE(Answered(n, problem)) << problem;
  const std::uint64_t quietFrom = DatagramsFromPort();
  const double quietCpuBefore = CpuSecondsOf(portThreads_);
  const auto quietStart = Clock::now();
  ASSERT_TRUE(WaitUntil([&] { return DatagramsFromPort() >= quietFrom + 24; }));
  const double quietCpu = CpuSecondsOf(portThreads_) - quietCpuBefore;
  const double quietSeconds = std::chrono::duration<double>(Clock::now() - quietStart).count();
  std::printf("afterwards %.3f CPU s in %.2f s\n", quietCpu, quietSeconds);
  EXPECT_LT(quietCpu, 0.25 * quietSeconds);
}

// "Servers" that never answer. The open waits out the protocol's answer
// time (5 s), then fails as for a host that does not answer; far longer
// would be a wait that is not bounded.
class IcomLanNoAnswer : public ::testing::Test {
 protected:
  void Pin(std::uint16_t port) {
    port_.Pin("icom://" + kUser + "@" + UdpAddress{kLoopbackIpv4, port}.Text());
    port_.GivePassword(kPassword);
  }

  // Opens, expecting the no-answer error; the seconds it took.
  double OpenFails() {
    const auto start = Clock::now();
    EXPECT_EQ(port_.Open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SEM_TIMEOUT));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_LT(seconds, 15.0);
    return seconds;
  }

  ScopedConfigHome config_;
  IcomLanComPort port_{kComNumber};
};

// Nobody at the port: the system refuses each datagram (ICMP), and the port
// sleeps between its tries as it does when they go unanswered.
TEST_F(IcomLanNoAnswer, NobodyListeningFailsTheOpenWithoutSpinning) {
  const int unused = BindUdpSocket({kLoopbackIpv4, 0});
  ASSERT_GE(unused, 0);
  const std::uint16_t port = SocketAddressOf(unused).port;
  close(unused);
  Pin(port);
  const double cpuBefore = ProcessCpuSeconds();
  const double seconds = OpenFails();
  const double cpu = ProcessCpuSeconds() - cpuBefore;
  std::printf("refused for %.1f s, at a cost of %.3f CPU s\n", seconds, cpu);
  EXPECT_LT(cpu, 1.0);
}

// A "server" that answers the first datagram, and every one after, with a
// flood of garbage made with the client's own session ID: none of it is the
// answer the client waits for.
TEST_F(IcomLanNoAnswer, AServerAnsweringWithGarbageFromTheFirstDatagramFailsTheOpen) {
  const int server = BindUdpSocket({kLoopbackIpv4, 0});
  ASSERT_GE(server, 0);
  Pin(SocketAddressOf(server).port);
  std::atomic<bool> stop{false};
  std::uint64_t sent = 0;
  std::thread hostile([&] {
    constexpr int kBurst = 20;
    std::optional<HostileDatagrams> garbage;
    std::optional<sockaddr_in> client;
    std::vector<std::uint8_t> buffer(65536);
    auto next = Clock::now();
    while (!stop) {
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t got =
          recvfrom(server, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (got >= static_cast<ssize_t>(lan::kHeaderSize)) {
        const std::uint32_t clientId =
            buffer[8] | buffer[9] << 8 | buffer[10] << 16 | static_cast<std::uint32_t>(buffer[11]) << 24;
        if (!garbage) garbage.emplace(SessionIds{0x0BAD0BAD, clientId}, 5);
        client = from;
      }
      if (!client) {
        WaitReadable(server, Clock::now() + std::chrono::milliseconds(100));
        continue;
      }
      for (int i = 0; i < kBurst; ++i) {
        const auto datagram = garbage->Next();
        if (sendto(server, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&*client),
                   sizeof *client) >= 0)
          ++sent;
      }
      next += std::chrono::milliseconds(1);  // 20,000 a second
      std::this_thread::sleep_until(next);
    }
  });
  const double seconds = OpenFails();
  stop = true;
  hostile.join();
  close(server);
  std::printf("%llu datagrams of garbage in %.1f s\n", static_cast<unsigned long long>(sent), seconds);
  EXPECT_GT(sent, 1000u);
}

}  // namespace
}  // namespace varnel::test
