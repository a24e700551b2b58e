// A flood of bogus datagrams, beside a live session, into both the client and
// the radio: the memory they hold stays flat.
#include <gtest/gtest.h>

#include <random>

#include "heap_counter.h"
#include "lan_bench.h"

namespace varnel::icom_lan {
namespace {

using std::chrono::milliseconds;

class Bogus {
 public:
  // Datagrams to one side, some of them addressed with the IDs of a live
  // session (`own`, `peer`), so they pass the first checks.
  Bytes Next(std::uint32_t own, std::uint32_t peer) {
    const Header header{PacketType::kData, static_cast<std::uint16_t>(m_random()), peer, own};
    switch (m_random() % 6) {
      case 0: {
        Bytes bytes(m_random() % 1500);
        for (auto& byte : bytes) byte = static_cast<std::uint8_t>(m_random());
        return bytes;
      }
      case 1:
        return Encode(CivData{header, 0, Bytes(1 + m_random() % kMaxCivFrame, 0xFE)});
      case 2: {
        RetransmitRanges request{{PacketType::kRetransmit, 0, peer, own}, {}};
        for (std::uint32_t i = 0, n = m_random() % 300; i < n; ++i) {
          request.ranges.push_back(
              {static_cast<std::uint16_t>(m_random()), static_cast<std::uint16_t>(m_random())});
        }
        return Encode(request);
      }
      case 3:
        return Encode(Ping{{PacketType::kPing, header.seq, peer, own}, false, {1, 2, 3, 4}});
      case 4:
        return Encode(Control{{PacketType::kRetransmit, header.seq, peer, own}});
      default: {
        // Strangers knocking and trying passwords.
        return m_random() % 2
                   ? Encode(Control{{PacketType::kAreYouThere, 0, static_cast<std::uint32_t>(m_random()), 0}})
                   : Encode(Login{header, {}, EncodeCredential("n8me"), EncodeCredential("guess")});
      }
    }
  }
  Endpoint Stranger() {
    return {static_cast<std::uint32_t>(0x0A000000 | (m_random() % 64)),
            static_cast<std::uint16_t>(40000 + m_random() % 4)};
  }

 private:
  std::mt19937 m_random{7};
};

TEST(LanFlood, BogusDatagramsLeaveTheMemoryFlat) {
  testing::LanBench bench;
  auto& peer = bench.AddPeer(testing::TestClient("varnel", 40002), 0xC0A80114);
  bench.Connect(peer);
  ASSERT_EQ(peer.client.State(), ClientState::kConnected);

  // The radio's session IDs count up from its first: control, then CI-V.
  const std::uint32_t radioControl = testing::TestRadio().firstSessionId;
  const std::uint32_t radioCiv = radioControl + 1;
  const ClientConfig config = testing::TestClient("varnel", 40002);
  Bogus bogus;
  auto flood = [&](int rounds) {
    for (int round = 0; round < rounds; ++round) {
      for (int i = 0; i < 20; ++i) {
        const Stream stream = i % 2 ? Stream::kCiv : Stream::kControl;
        const bool civ = stream == Stream::kCiv;
        std::vector<ClientOutput> clientOut;
        peer.client.OnDatagram(
            stream, bogus.Next(civ ? config.civId : config.controlId, civ ? radioCiv : radioControl),
            bench.now, clientOut);
        std::vector<RadioOutput> radioOut;
        const Endpoint from = i % 4 == 0 ? (civ ? peer.civ : peer.control) : bogus.Stranger();
        bench.radio.OnDatagram(
            stream, from, bogus.Next(civ ? radioCiv : radioControl, civ ? config.civId : config.controlId),
            bench.now, radioOut);
      }
      bench.RunFor(milliseconds(5));
    }
    // What the bench itself collected is not the sessions' memory.
    std::vector<Bytes>().swap(peer.frames);
    std::vector<Bytes>().swap(bench.radioFrames);
    std::vector<RadioEvent>().swap(bench.events);
  };

  flood(1000);  // 5 s: every buffer has filled
  const std::int64_t settled = testing::HeapBytesInUse();
  flood(4000);  // 160,000 datagrams more
  EXPECT_LE(testing::HeapBytesInUse() - settled, 512 * 1024);
  EXPECT_LE(bench.radio.ClientCount(), kMaxClients);
}

}  // namespace
}  // namespace varnel::icom_lan
