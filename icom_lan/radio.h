// The radio's side of Icom's LAN protocol, CI-V only, as a pure state machine
// for the simulated transceiver's LAN mode: no sockets, no clock, no threads.
// It behaves as the network radios do: a login checked against one account,
// the CI-V port granted only through a stream request (and answered only from
// the client's address and the port it announced), one client streaming at a
// time while the others are told "busy" with its computer name and address,
// the CI-V stream forwarding only after the client's open, and optionally
// each of the client's frames echoed back before the answer, as the IC-7610
// does on its LAN.
//
// How a transport drives it: it binds the control port and the CI-V port
// (RadioConfig::civPort) and then only moves bytes and keeps one timer:
//
//   IcomLanRadio radio(config);
//   std::vector<RadioOutput> out;
//   a datagram arrives on a port -> radio.OnDatagram(stream, from, bytes, now, out);
//   NextDeadline() passed        -> radio.OnTime(now, out);
//   the radio answers a frame    -> radio.SendCivFrame(frame, now, out);
//   act on `out`, then clear it:
//     RadioDatagram  -> send `bytes` from the port of `stream` to `to`;
//     ClientCivFrame -> one CI-V frame (FE FE ... FD) for the radio to act on;
//     RadioEvent     -> what a client did, for the log.
//
// Bounds: at most kMaxClients sessions (further strangers are not answered
// until a session ends), a client heard from on neither stream for
// kClientSilence is dropped, and each stream's buffers are those of
// UdpStream. Not thread-safe: the caller serialises the calls.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "icom_lan/packets.h"
#include "icom_lan/udp_stream.h"

namespace varnel::icom_lan {

inline constexpr std::size_t kMaxClients = 8;
inline constexpr auto kClientSilence = std::chrono::seconds(15);

struct Endpoint {
  std::uint32_t ipv4 = 0;  // 127.0.0.1 = 0x7F000001
  std::uint16_t port = 0;
  bool operator==(const Endpoint&) const = default;
};

struct RadioConfig {
  std::string user;  // an empty user or password never matches
  std::string password;
  std::string radioName = "IC-7610";
  RadioIdentity identity{};  // e.g. 7 zero bytes, 10 80, 00, the MAC address
  std::uint8_t civAddress = 0x98;
  std::uint16_t civPort = 50002;  // reported in the status
  std::uint16_t audioPort = 50003;
  std::uint32_t firstSessionId = 0x5A000000;  // the radio's session IDs count up from here
  std::uint32_t firstToken = 0x1C000000;      // so do the tokens it hands out
  bool echo = false;                          // return each client frame before the answer
};

enum class RadioEventKind {
  kLoggedIn,
  kLoginRefused,
  kStreamGranted,
  kStreamRefused,  // another client holds it, or the request named another radio
  kCivOpened,
  kCivClosed,
  kCivDisconnected,
  kTokenRemoved,
  kDisconnected,
  kDroppedSilent,
};

struct RadioDatagram {
  Stream stream;
  Endpoint to;
  Bytes bytes;
};
struct ClientCivFrame {
  Bytes bytes;
};
struct RadioEvent {
  RadioEventKind kind;
  Endpoint client;           // its control endpoint
  std::string computerName;  // once it has logged in
};
using RadioOutput = std::variant<RadioDatagram, ClientCivFrame, RadioEvent>;

class IcomLanRadio {
 public:
  explicit IcomLanRadio(RadioConfig config);

  void OnDatagram(Stream stream, Endpoint from, std::span<const std::uint8_t> datagram, Clock::time_point now,
                  std::vector<RadioOutput>& out);
  void OnTime(Clock::time_point now, std::vector<RadioOutput>& out);
  // To the client whose CI-V stream is open; false when there is none or
  // the frame is empty or longer than kMaxCivFrame.
  bool SendCivFrame(std::span<const std::uint8_t> frame, Clock::time_point now,
                    std::vector<RadioOutput>& out);
  std::optional<Clock::time_point> NextDeadline() const;

  std::size_t ClientCount() const { return m_clients.size(); }
  // Whether a client holds the stream with its CI-V open: SendCivFrame has
  // someone to send to.
  bool Streaming() const;

 private:
  struct Client {
    Client(Endpoint from, std::uint32_t id) : control(from), controlStream(id, true) {}

    Endpoint control;
    UdpStream controlStream;
    std::string computerName;
    std::uint16_t tokenRequest = 0;
    std::uint32_t token = 0;
    bool loggedIn = false;
    bool holdsStream = false;
    Endpoint civ;  // the client's address with the CI-V port it announced
    std::optional<UdpStream> civStream;
    bool civOpen = false;
    std::uint16_t civSeq = 0;
    bool gone = false;  // removed once the current call is done with it
  };

  void OnControl(Endpoint from, Packet packet, Clock::time_point now, std::vector<RadioOutput>& out);
  void OnCiv(Endpoint from, Packet packet, Clock::time_point now, std::vector<RadioOutput>& out);
  void Tick(Client& client, Stream stream, Clock::time_point now, std::vector<RadioOutput>& out);
  void HandleControl(Client& client, Packet packet, Clock::time_point now, std::vector<RadioOutput>& out);
  void HandleCiv(Client& client, Packet packet, Clock::time_point now, std::vector<RadioOutput>& out);
  void OnLogin(Client& client, const Login& login, Clock::time_point now, std::vector<RadioOutput>& out);
  void OnToken(Client& client, const Token& token, Clock::time_point now, std::vector<RadioOutput>& out);
  void OnStreamRequest(Client& client, const StreamRequest& request, Clock::time_point now,
                       std::vector<RadioOutput>& out);

  void SendCapabilities(Client& client, const SubHeader& request, Clock::time_point now,
                        std::vector<RadioOutput>& out);
  void SendConnInfo(Client& client, Clock::time_point now, std::vector<RadioOutput>& out);
  void SendConnInfoToAll(Clock::time_point now, std::vector<RadioOutput>& out);
  void SendCivData(Client& client, Bytes payload, Clock::time_point now, std::vector<RadioOutput>& out);
  void SendControl(Client& client, Packet packet, Clock::time_point now, std::vector<RadioOutput>& out);
  void SendUntracked(Stream stream, const Endpoint& to, const UdpStream& session, PacketType type,
                     std::uint16_t seq, std::vector<RadioOutput>& out);
  void Event(RadioEventKind kind, const Client& client, std::vector<RadioOutput>& out);

  void Release(Client& client, Clock::time_point now, std::vector<RadioOutput>& out);
  void Remove(Client& client, Clock::time_point now, std::vector<RadioOutput>& out);
  Client* FindByControl(const Endpoint& from);
  Client* FindByCiv(const Endpoint& from);
  const Client* Holder() const;
  static bool Streams(const Client& client);
  SubHeader ReplyTo(const SubHeader& request, const Client& client) const;

  RadioConfig m_config;
  EncodedCredential m_user;
  EncodedCredential m_password;
  std::vector<Client> m_clients;
  std::uint32_t m_nextSessionId;
  std::uint32_t m_nextToken;
};

}  // namespace varnel::icom_lan
