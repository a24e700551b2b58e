/*
 * Builds the shared test configurations and runs one radio and its clients over a simulated link
 * in simulated time. Each side's output passes through a Route overload: datagrams go to Send,
 * which may drop or delay them by seeded draws and files them in m_inFlight by arrival time and
 * send order, while frames, statuses and events are collected for the tests. RunUntil moves `now`
 * to the earliest pending arrival or deadline, delivers what is due, then fires due timers, until
 * `end` or `done`. Deliver gives a datagram to the radio or to the peer whose socket it is
 * addressed to.
 */
#include "lan_bench.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace varnel::icom_lan::testing {

namespace {

// Longer than the pace of the busiest test, so a delayed datagram is overtaken.
constexpr auto kReorderDelay = std::chrono::milliseconds(25);

}  // namespace

// The same user and password as TestClient, so logins between the two succeed.
RadioConfig TestRadio() {
  RadioConfig config;
  config.user = "n8me";
  config.password = "msrkmsrk";
  config.identity = kRadioIdentity;
  config.civPort = kRadioCivPort;
  return config;
}

// Every client gets the control ID 0x10000 | 40001, matching the fixed control socket port 40001
// of Peer. The CI-V ID comes from the CI-V port: 40002 (0x9C42) gives 0x19C42, with audio on
// 40003. tokenRequest matches the default in the client tests' LogIn.
ClientConfig TestClient(const std::string& computerName, std::uint16_t localCivPort) {
  ClientConfig config;
  config.user = "n8me";
  config.password = "msrkmsrk";
  config.computerName = computerName;
  config.controlPort = kRadioControlPort;
  config.localCivPort = localCivPort;
  config.localAudioPort = localCivPort + 1;
  config.controlId = 0x10000 | 40001;
  config.civId = 0x10000 | localCivPort;
  config.tokenRequest = 0x4EDD;
  return config;
}

LanBench::LanBench(RadioConfig config) : radio(std::move(config)) {}

// Peers are held by unique_ptr, so the returned reference stays valid as more are added.
LanBench::Peer& LanBench::AddPeer(ClientConfig config, std::uint32_t ipv4) {
  peers.push_back(std::make_unique<Peer>(std::move(config), ipv4));
  return *peers.back();
}

void LanBench::Connect(Peer& peer) {
  std::vector<ClientOutput> out;
  peer.client.Start(now, out);
  Route(peer, out);
  // Only events after this point count, so an open from an earlier peer cannot end the wait. Any
  // state from kClosed on ends it as well, which relies on the order of ClientState; 60 s is the
  // cap.
  const std::size_t eventsBefore = events.size();
  RunFor(std::chrono::seconds(60), [&] {
    const ClientState state = peer.client.State();
    const bool opened =
        std::any_of(events.begin() + eventsBefore, events.end(), [&](const RadioEvent& event) {
          return event.kind == RadioEventKind::kCivOpened && event.client == peer.control;
        });
    return (state == ClientState::kConnected && opened) || state == ClientState::kBusy ||
           state >= ClientState::kClosed;
  });
}

void LanBench::Close(Peer& peer) {
  std::vector<ClientOutput> out;
  peer.client.Close(now, out);
  Route(peer, out);
}

// Returns whether the client took the frame; its datagrams enter the link at once.
bool LanBench::SendToRadio(Peer& peer, const Bytes& frame) {
  std::vector<ClientOutput> out;
  const bool sent = peer.client.SendCivFrame(frame, now, out);
  Route(peer, out);
  return sent;
}

bool LanBench::SendToClient(const Bytes& frame) {
  std::vector<RadioOutput> out;
  const bool sent = radio.SendCivFrame(frame, now, out);
  Route(out);
  return sent;
}

void LanBench::RunUntil(Clock::time_point end, const std::function<bool()>& done) {
  // A state machine whose deadline does not move would spin here forever.
  for (int step = 0; step < 50'000'000; ++step) {
    // `done` is asked before each step, so a condition already true costs no time.
    if (done && done()) return;
    Clock::time_point next = end;
    if (!m_inFlight.empty()) next = std::min(next, m_inFlight.begin()->first.first);
    if (auto deadline = radio.NextDeadline()) next = std::min(next, *deadline);
    for (const auto& peer : peers) {
      if (auto deadline = peer->client.NextDeadline()) next = std::min(next, *deadline);
    }
    // Time never moves back, even when a deadline is already past.
    now = std::max(now, next);
    // Every datagram due is delivered first, in arrival order and, within the same instant, in
    // send order; timers run after.
    while (!m_inFlight.empty() && m_inFlight.begin()->first.first <= now) {
      InFlight datagram = std::move(m_inFlight.begin()->second);
      m_inFlight.erase(m_inFlight.begin());
      Deliver(datagram);
    }
    if (auto deadline = radio.NextDeadline(); deadline && *deadline <= now) {
      std::vector<RadioOutput> out;
      radio.OnTime(now, out);
      Route(out);
    }
    for (const auto& peer : peers) {
      if (auto deadline = peer->client.NextDeadline(); deadline && *deadline <= now) {
        std::vector<ClientOutput> out;
        peer->client.OnTime(now, out);
        Route(*peer, out);
      }
    }
    // Returns only at or after `end` with nothing left due now, so datagrams arriving exactly at
    // `end` still get delivered.
    if (now >= end && (m_inFlight.empty() || m_inFlight.begin()->first.first > now)) return;
  }
  ADD_FAILURE() << "the simulation did not advance";
}

void LanBench::Send(InFlight datagram) {
  if (m_cut) return;
  // One draw per datagram, taken even at zero rates. With drop 10 and reorder 20, draws 0–9 are
  // lost, 10–29 arrive after 26 ms and the rest after 1 ms.
  const auto draw = static_cast<int>(m_random() % 1000);
  if (draw < m_dropPerMille) return;
  const auto delay = draw < m_dropPerMille + m_reorderPerMille ? kLatency + kReorderDelay : kLatency;
  // The send counter breaks ties, so datagrams with the same arrival time come out in the order
  // they were sent.
  m_inFlight.emplace(std::make_pair(now + delay, m_sent++), std::move(datagram));
}

void LanBench::Deliver(InFlight& datagram) {
  // The radio sees the sender's endpoint, which it uses to tell clients apart.
  if (datagram.toRadio) {
    std::vector<RadioOutput> out;
    radio.OnDatagram(datagram.stream, datagram.from, datagram.bytes, now, out);
    Route(out);
    return;
  }
  for (const auto& peer : peers) {
    // A datagram to the radio's clients goes to the peer whose socket for that stream matches its
    // address; one matching no peer is dropped without a trace.
    const Endpoint& socket = datagram.stream == Stream::kControl ? peer->control : peer->civ;
    if (socket == datagram.to) {
      std::vector<ClientOutput> out;
      peer->client.OnDatagram(datagram.stream, datagram.bytes, now, out);
      Route(*peer, out);
      return;
    }
  }
}

void LanBench::Route(Peer& peer, std::vector<ClientOutput>& out) {
  for (ClientOutput& output : out) {
    if (auto* datagram = std::get_if<OutgoingDatagram>(&output)) {
      const bool control = datagram->stream == Stream::kControl;
      // The radio listens only on its two ports.
      if (datagram->port != (control ? kRadioControlPort : kRadioCivPort)) {
        ++datagramsToWrongPort;
        continue;
      }
      // Sent from the peer's own socket for that stream.
      Send({true, datagram->stream, control ? peer.control : peer.civ, {}, std::move(datagram->bytes)});
    } else if (auto* frame = std::get_if<ReceivedCivFrame>(&output)) {
      peer.frames.push_back(std::move(frame->bytes));
    } else if (auto* status = std::get_if<ClientStatus>(&output)) {
      peer.statuses.push_back(*status);
      // Records when the client last reported a status.
      peer.stateChangedAt = now;
    }
  }
}

void LanBench::Route(std::vector<RadioOutput>& out) {
  for (RadioOutput& output : out) {
    if (auto* datagram = std::get_if<RadioDatagram>(&output)) {
      // Addressed to the client socket the radio chose.
      Send({false, datagram->stream, {}, datagram->to, std::move(datagram->bytes)});
    } else if (auto* frame = std::get_if<ClientCivFrame>(&output)) {
      radioFrames.push_back(frame->bytes);
      // Each frame is recorded first and then handed to `answer`, if set.
      if (answer) answer(frame->bytes);
    } else if (auto* event = std::get_if<RadioEvent>(&output)) {
      events.push_back(*event);
    }
  }
}

}  // namespace varnel::icom_lan::testing
