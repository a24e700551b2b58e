// Clients and a radio session joined by a simulated UDP link in memory:
// simulated time, a latency, and losses and reordering drawn from a seeded
// generator, so that every run is the same.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "icom_lan/client.h"
#include "icom_lan/radio.h"

namespace varnel::icom_lan::testing {

inline constexpr auto kLatency = std::chrono::milliseconds(1);
inline constexpr std::uint16_t kRadioControlPort = 50001;
inline constexpr std::uint16_t kRadioCivPort = 50002;
inline const RadioIdentity kRadioIdentity{0,    0, 0,    0,    0,    0,    0,    0x10,
                                          0x80, 0, 0x00, 0x90, 0xC7, 0x09, 0x8D, 0x6D};

RadioConfig TestRadio();
ClientConfig TestClient(const std::string& computerName, std::uint16_t localCivPort);

class LanBench {
 public:
  struct Peer {
    Peer(ClientConfig config, std::uint32_t ipv4)
        : client(config), control{ipv4, 40001}, civ{ipv4, config.localCivPort} {}

    IcomLanClient client;
    Endpoint control;  // its socket of each stream
    Endpoint civ;
    std::vector<ClientStatus> statuses;
    std::vector<Bytes> frames;  // CI-V frames received
    Clock::time_point stateChangedAt;
  };

  explicit LanBench(RadioConfig config = TestRadio());

  Peer& AddPeer(ClientConfig config, std::uint32_t ipv4);
  // Starts the client and runs until it has failed, waits for another
  // client to leave, or is connected and the radio has its open.
  void Connect(Peer& peer);
  void Close(Peer& peer);
  bool SendToRadio(Peer& peer, const Bytes& frame);
  bool SendToClient(const Bytes& frame);

  // Runs the simulation to `end`, or until `done` says so.
  void RunUntil(Clock::time_point end, const std::function<bool()>& done = {});
  void RunFor(Clock::duration duration, const std::function<bool()>& done = {}) {
    RunUntil(now + duration, done);
  }

  // Per datagram, in thousandths.
  void SetLoss(int dropPerMille, int reorderPerMille) {
    m_dropPerMille = dropPerMille;
    m_reorderPerMille = reorderPerMille;
  }
  void Cut(bool cut) { m_cut = cut; }

  Clock::time_point now{};
  IcomLanRadio radio;
  std::vector<std::unique_ptr<Peer>> peers;
  std::vector<RadioEvent> events;
  std::vector<Bytes> radioFrames;  // CI-V frames the radio received
  // The simulated transceiver: called with each frame the radio receives.
  std::function<void(const Bytes&)> answer;
  int datagramsToWrongPort = 0;

 private:
  struct InFlight {
    bool toRadio;
    Stream stream;
    Endpoint from;
    Endpoint to;
    Bytes bytes;
  };

  void Send(InFlight datagram);
  void Route(Peer& peer, std::vector<ClientOutput>& out);
  void Route(std::vector<RadioOutput>& out);
  void Deliver(InFlight& datagram);

  std::mt19937 m_random{20240601};
  int m_dropPerMille = 0;
  int m_reorderPerMille = 0;
  bool m_cut = false;
  std::uint64_t m_sent = 0;
  std::multimap<std::pair<Clock::time_point, std::uint64_t>, InFlight> m_inFlight;
};

}  // namespace varnel::icom_lan::testing
