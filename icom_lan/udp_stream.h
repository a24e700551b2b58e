// One UDP session of the protocol (control or CI-V, either side): its IDs,
// the tracked sequence counter and the copies kept for retransmission, the
// ping counter, idles, and the receive window that puts tracked packets back
// in order and asks for the missing ones. The client and the radio sessions
// each own one per stream and do the handshake and the packet meanings.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "icom_lan/packets.h"

namespace varnel::icom_lan {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// Each side runs two independent sessions, on two UDP ports.
enum class Stream : std::uint8_t { kControl, kCiv };

inline constexpr auto kPingPeriod = std::chrono::milliseconds(500);
inline constexpr auto kIdleAfter = std::chrono::milliseconds(100);  // without a tracked packet sent
inline constexpr auto kRetransmitCheckPeriod = std::chrono::milliseconds(100);
// Tracked packets held while an earlier one is missing; a packet further
// ahead than this restarts the window (the peer restarted or wrapped).
inline constexpr std::size_t kReorderWindow = 64;
// A packet further behind than the window but within this is a late
// duplicate; further still, the peer restarted its counter.
inline constexpr std::uint16_t kLateLimit = 1000;
// Sent tracked packets are kept 3 s for the peer's retransmit requests, and
// at most this many (oldest dropped first): the memory stays flat however
// fast the owner sends. Nothing further back is resent: the peer would take
// it for a new packet of a restarted counter.
inline constexpr auto kSentKeep = std::chrono::seconds(3);
inline constexpr std::size_t kSentMaxPackets = kLateLimit;
// Requests per missing packet before it is given up (wfserver itself stops
// resending after five).
inline constexpr int kRequestsPerPacket = 5;
// Seqs looked at for one retransmit request, whatever ranges it names.
inline constexpr std::size_t kResendsPerRequest = 64;
// Packets resent in one retransmit-check period, whoever asks. A peer asks
// once a period for what its window misses, which this answers in full; a
// flood of requests (valid ones, from anyone who has learnt the session's
// IDs) makes no more traffic than this.
inline constexpr std::size_t kResendsPerPeriod = 2 * kResendsPerRequest;
// The longest CI-V frame either side sends (radios' scope frames are 704
// bytes); with kSentMaxPackets it bounds the retransmission copies.
inline constexpr std::size_t kMaxCivFrame = 1024;

class UdpStream {
 public:
  // `zeroPingLength`: write 0 in the length field of pings, as radios do.
  UdpStream(std::uint32_t ownId, bool zeroPingLength);

  std::optional<std::uint32_t> PeerId() const { return m_peerId; }
  void SetPeer(std::uint32_t peerId) { m_peerId = peerId; }

  // From now on pings, idles and retransmit requests go out.
  void Start(Clock::time_point now);
  bool Started() const { return m_started; }

  // A header carrying our IDs, for packets that are not tracked.
  Header Untracked(PacketType type, std::uint16_t seq) const;

  // The packet with the next tracked seq and our IDs; its bytes are kept
  // for the peer's retransmit requests.
  Bytes SendTracked(Packet packet, Clock::time_point now);

  // Whether a packet is addressed to this session by its peer.
  bool IsFromPeer(const Header& header) const;

  // A packet from the peer (IsFromPeer checked). Pings and retransmit
  // requests are answered into `sends`; tracked packets come out in order
  // (idles only fill their place) and the untracked ones the owner must
  // handle at once, both into `delivered`.
  void Receive(Packet packet, Clock::time_point now, std::vector<Bytes>& sends,
               std::vector<Packet>& delivered);

  // Pings, idles, retransmit requests; packets held behind one given up are
  // delivered.
  void OnTime(Clock::time_point now, std::vector<Bytes>& sends, std::vector<Packet>& delivered);
  std::optional<Clock::time_point> NextDeadline() const;

  // When the peer last sent anything addressed to us.
  Clock::time_point LastHeard() const { return m_lastHeard; }

 private:
  struct Sent {
    std::uint16_t seq;
    Bytes bytes;
    Clock::time_point at;
  };
  struct Slot {
    bool filled = false;
    std::optional<Packet> packet;  // nothing for an idle or a packet given up
    int requests = 0;
  };

  void Forget(Clock::time_point now);
  void Resend(std::uint16_t seq, std::vector<Bytes>& sends);
  void ReceiveTracked(Packet packet, std::vector<Packet>& delivered);
  void Drain(std::vector<Packet>& delivered);
  void RequestMissing(std::vector<Bytes>& sends, std::vector<Packet>& delivered);

  std::uint32_t m_ownId;
  std::optional<std::uint32_t> m_peerId;
  bool m_zeroPingLength;
  bool m_started = false;

  std::uint16_t m_nextSeq = 1;
  std::uint16_t m_trackedSent = 0;  // how many seqs before m_nextSeq were sent, up to kLateLimit
  std::uint16_t m_pingCounter = 1;
  std::deque<Sent> m_sent;  // consecutive seqs, oldest first
  Clock::time_point m_lastTrackedSent;
  Clock::time_point m_nextPing;
  Clock::time_point m_nextRetransmitCheck;
  Clock::time_point m_lastHeard;
  std::size_t m_resendsLeft = 0;        // in the period that ends at m_resendPeriodEnd
  Clock::time_point m_resendPeriodEnd;  // the clock's epoch: the first request starts a period

  std::optional<std::uint16_t> m_expected;  // next tracked seq to deliver
  std::deque<Slot> m_window;                // m_window[i] is seq m_expected + i
};

// Tracked sequence numbers run 1 .. 65535 and on to 1: peers do not count a
// packet with seq 0 (it is delivered as it comes).
std::uint16_t NextSeq(std::uint16_t seq);
std::uint16_t SeqDistance(std::uint16_t from, std::uint16_t to);

}  // namespace varnel::icom_lan
