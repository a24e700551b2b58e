/*
 * Runs one session's reliability layer. SendTracked numbers each outgoing data packet and keeps
 * its bytes in m_sent. Receive answers pings and retransmit requests, hands untracked packets out
 * at once, and passes tracked ones to ReceiveTracked, which orders them in m_window and releases
 * them through Drain. OnTime, called by the owner at NextDeadline, sends pings and idles, drops
 * old copies and asks for gaps through RequestMissing. Output only goes into the caller's vectors,
 * headers carry peer ID 0 until SetPeer, and nothing periodic happens before Start.
 */
#include "icom_lan/udp_stream.h"

#include <algorithm>

namespace varnel::icom_lan {

// Seq 0 is skipped on wrap: NextSeq(65535) is 1 and NextSeq(7) is 8.
std::uint16_t NextSeq(std::uint16_t seq) { return seq == 0xFFFF ? 1 : seq + 1; }

// Forward steps from `from` to `to`, from 0 to 65534. Example: from 65534 to 2 gives (2 - 65534 +
// 65535) % 65535 = 3, over the seqs 65535, 1 and 2. Seq 0 is not on the circle.
std::uint16_t SeqDistance(std::uint16_t from, std::uint16_t to) {
  // Seqs 1 .. 65535 as 0 .. 65534 on a circle of 65535.
  return static_cast<std::uint16_t>((static_cast<int>(to) - static_cast<int>(from) + 0xFFFF) % 0xFFFF);
}

UdpStream::UdpStream(std::uint32_t ownId, bool zeroPingLength)
    : m_ownId(ownId), m_zeroPingLength(zeroPingLength) {}

// A second call is ignored, so it does not push back the timers. Starting the idle and last-heard
// clocks at now makes the first idle wait a full kIdleAfter.
void UdpStream::Start(Clock::time_point now) {
  if (m_started) return;
  m_started = true;
  m_lastTrackedSent = now;
  m_lastHeard = now;
  m_nextPing = now + kPingPeriod;
  m_nextRetransmitCheck = now + kRetransmitCheckPeriod;
}

Header UdpStream::Untracked(PacketType type, std::uint16_t seq) const {
  return {type, seq, m_ownId, m_peerId.value_or(0)};
}

// The caller's header is replaced by kData, the new seq and our IDs. m_trackedSent stops at
// kLateLimit; Resend reads it to refuse seqs not yet sent. Forget runs before the size check, so
// the kSentMaxPackets cap counts only copies younger than kSentKeep. Dropping the oldest copy and
// appending the newest keeps m_sent in consecutive seqs.
Bytes UdpStream::SendTracked(Packet packet, Clock::time_point now) {
  const std::uint16_t seq = m_nextSeq;
  m_nextSeq = NextSeq(m_nextSeq);
  m_trackedSent = std::min<std::uint16_t>(m_trackedSent + 1, kLateLimit);
  std::visit([&](auto& p) { p.header = Untracked(PacketType::kData, seq); }, packet);
  Bytes bytes = Encode(packet);
  Forget(now);
  if (m_sent.size() == kSentMaxPackets) m_sent.pop_front();
  m_sent.push_back({seq, bytes, now});
  m_lastTrackedSent = now;
  return bytes;
}

void UdpStream::Forget(Clock::time_point now) {
  while (!m_sent.empty() && now - m_sent.front().at > kSentKeep) m_sent.pop_front();
}

// Until SetPeer, any sender ID is accepted as long as the receiver ID is ours.
bool UdpStream::IsFromPeer(const Header& header) const {
  return header.receivedId == m_ownId && (!m_peerId || header.sentId == *m_peerId);
}

void UdpStream::Resend(std::uint16_t seq, std::vector<Bytes>& sends) {
  // Only a packet sent lately can be missing at the peer. An answer for any
  // other seq, one not sent yet above all, would take the place of a packet
  // still to come, or make the peer start its count over there: a request
  // for it is not the peer's, and gets none.
  const std::uint16_t behind = seq == 0 ? 0 : SeqDistance(seq, m_nextSeq);
  // Example: m_nextSeq 10 and seq 7 give behind 3, which is accepted once at least 3 packets were
  // sent. Seq 10 gives 0, and seq 11 gives 65534; both are refused. Each answer, copy or idle,
  // uses one unit of the period's budget.
  if (behind == 0 || behind > m_trackedSent || m_resendsLeft == 0) return;
  --m_resendsLeft;
  if (!m_sent.empty()) {
    // Example: front seq 5 and request 8 give index 3. A seq older than the front, or one trimmed
    // by age or count, gives an index at or past the size, so an idle is sent instead.
    const std::size_t index = SeqDistance(m_sent.front().seq, seq);
    if (index < m_sent.size()) {
      sends.push_back(m_sent[index].bytes);
      return;
    }
  }
  // An idle with the seq tells the peer the packet is gone, so it stops asking.
  sends.push_back(Encode(Control{Untracked(PacketType::kData, seq)}));
}

void UdpStream::Receive(Packet packet, Clock::time_point now, std::vector<Bytes>& sends,
                        std::vector<Packet>& delivered) {
  m_lastHeard = now;
  const Header& header = HeaderOf(packet);
  if (auto* ping = std::get_if<Ping>(&packet)) {
    if (!ping->reply) {
      sends.push_back(
          Encode(Ping{Untracked(PacketType::kPing, header.seq), true, ping->time, m_zeroPingLength}));
    }
    return;
  }
  // A Watchdog is never a request, even when its header type is kRetransmit.
  const bool request = header.type == PacketType::kRetransmit && !std::holds_alternative<Watchdog>(packet);
  // The budget refills only on a request that arrives after the last period ended. Because
  // m_resendPeriodEnd starts at the epoch, the first request always refills it.
  if (request && now >= m_resendPeriodEnd) {
    m_resendsLeft = kResendsPerPeriod;
    m_resendPeriodEnd = now + kRetransmitCheckPeriod;
  }
  if (auto* ranges = std::get_if<RetransmitRanges>(&packet)) {
    std::size_t looked = 0;  // seqs looked at, whether resent or not
    for (const SeqRange& range : ranges->ranges) {
      // A range with a 0 end covers only its first seq, and Resend refuses seq 0. Example:
      // 65534..2 gives span 3, so the seqs 65534, 65535, 1 and 2 are looked at.
      const std::uint16_t span =
          range.first == 0 || range.last == 0 ? 0 : SeqDistance(range.first, range.last);
      // `looked` counts across all ranges together, so one request never looks at more than
      // kResendsPerRequest seqs.
      for (std::uint32_t i = 0, seq = range.first; i <= span && looked < kResendsPerRequest;
           ++i, seq = NextSeq(seq), ++looked) {
        Resend(static_cast<std::uint16_t>(seq), sends);
      }
      if (looked == kResendsPerRequest) break;
    }
    return;
  }
  if (std::holds_alternative<Watchdog>(packet)) return;
  if (request) {
    Resend(header.seq, sends);
    return;
  }
  if (header.type != PacketType::kData) {
    delivered.push_back(std::move(packet));
    return;
  }
  // Seq 0 packets are not counted, so they bypass the window. An idle with seq 0 carries nothing
  // and is dropped.
  if (header.seq == 0) {
    if (!std::holds_alternative<Control>(packet)) delivered.push_back(std::move(packet));
    return;
  }
  ReceiveTracked(std::move(packet), delivered);
}

void UdpStream::ReceiveTracked(Packet packet, std::vector<Packet>& delivered) {
  const std::uint16_t seq = HeaderOf(packet).seq;
  // The first tracked packet: a peer counts from 1, so a small seq means
  // the ones before it are missing.
  if (!m_expected) m_expected = seq <= kReorderWindow ? 1 : seq;
  // Example: expected 100 and seq 98 give distance 65533. That is at least 64535, so the packet is
  // a late duplicate. Seq 200 gives distance 100, which falls between 64 and 64535, so the window
  // restarts.
  std::size_t distance = SeqDistance(*m_expected, seq);
  if (distance >= 0xFFFF - kLateLimit) return;  // late duplicate
  if (distance >= kReorderWindow) {
    // The peer restarted its counter: hand out what is held and start over.
    for (Slot& slot : m_window) {
      if (slot.packet) delivered.push_back(std::move(*slot.packet));
    }
    m_window.clear();
    m_expected = seq;
    distance = 0;
  }
  if (distance < m_window.size() && m_window[distance].filled) return;  // duplicate
  // Growing the window leaves the slots between empty and unfilled. Those are the holes that
  // RequestMissing asks for.
  if (m_window.size() <= distance) m_window.resize(distance + 1);
  Slot& slot = m_window[distance];
  slot.filled = true;
  // An idle marks its slot filled without a packet, so Drain moves past it and delivers nothing.
  if (!std::holds_alternative<Control>(packet)) slot.packet = std::move(packet);
  Drain(delivered);
}

void UdpStream::Drain(std::vector<Packet>& delivered) {
  // Stops at the first hole. m_expected moves forward one seq for each slot popped, which keeps
  // m_window[0] at m_expected.
  while (!m_window.empty() && m_window.front().filled) {
    if (m_window.front().packet) delivered.push_back(std::move(*m_window.front().packet));
    m_window.pop_front();
    m_expected = NextSeq(*m_expected);
  }
}

void UdpStream::RequestMissing(std::vector<Bytes>& sends, std::vector<Packet>& delivered) {
  std::vector<std::uint16_t> missing;
  std::uint16_t seq = m_expected.value_or(0);
  for (Slot& slot : m_window) {
    if (!slot.filled) {
      // After kRequestsPerPacket requests, a slot counts as filled but has no packet, so the next
      // Drain releases the packets behind it.
      if (slot.requests >= kRequestsPerPacket) {
        slot.filled = true;  // given up: the packets behind it go on
      } else {
        ++slot.requests;
        missing.push_back(seq);
      }
    }
    seq = NextSeq(seq);
  }
  Drain(delivered);
  // A single gap is asked for with a Control whose header seq names it. Several gaps go in a
  // RetransmitRanges with one range per seq and header seq 0.
  if (missing.size() == 1) {
    sends.push_back(Encode(Control{Untracked(PacketType::kRetransmit, missing.front())}));
  } else if (!missing.empty()) {
    RetransmitRanges request{Untracked(PacketType::kRetransmit, 0), {}};
    for (std::uint16_t s : missing) request.ranges.push_back({s, s});
    sends.push_back(Encode(request));
  }
}

void UdpStream::OnTime(Clock::time_point now, std::vector<Bytes>& sends, std::vector<Packet>& delivered) {
  if (!m_started) return;
  Forget(now);
  if (now >= m_nextPing) {
    std::array<std::uint8_t, 4> time{};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // The low 4 bytes of the steady-clock milliseconds, least significant first: 0x01020304 is
    // sent as 04 03 02 01.
    for (int i = 0; i < 4; ++i) time[i] = (ms >> (8 * i)) & 0xFF;
    sends.push_back(
        Encode(Ping{Untracked(PacketType::kPing, m_pingCounter++), false, time, m_zeroPingLength}));
    m_nextPing = now + kPingPeriod;
  }
  // The idle goes through SendTracked, so it takes a seq, is kept for resending and resets this
  // timer.
  if (now >= m_lastTrackedSent + kIdleAfter) sends.push_back(SendTracked(Control{}, now));
  if (now >= m_nextRetransmitCheck) {
    RequestMissing(sends, delivered);
    m_nextRetransmitCheck = now + kRetransmitCheckPeriod;
  }
}

std::optional<Clock::time_point> UdpStream::NextDeadline() const {
  if (!m_started) return std::nullopt;
  Clock::time_point deadline = std::min(m_nextPing, m_lastTrackedSent + kIdleAfter);
  // The retransmit check counts as a deadline only while packets wait in the window.
  if (!m_window.empty()) deadline = std::min(deadline, m_nextRetransmitCheck);
  return deadline;
}

}  // namespace varnel::icom_lan
