// The client side of an Icom LAN session, CI-V only, as a pure state machine:
// no sockets, no clock, no threads. Works with Icom's radios and with
// wfserver 1.60 (Debian's wfview package).
//
// How a transport drives it. The transport owns two UDP sockets bound to the
// same local address: one for the control stream, one for the CI-V stream,
// whose local port it passes here as `localCivPort` (the radio is told that
// port). It then only moves bytes and keeps one timer:
//
//   IcomLanClient client(config);
//   std::vector<ClientOutput> out;
//   client.Start(Clock::now(), out);
//   loop:
//     act on `out`, then clear it:
//       OutgoingDatagram -> send `bytes` from the socket of `stream` to the
//                           radio's address, UDP port `port`;
//       ReceivedCivFrame -> one CI-V frame (FE FE ... FD) from the radio, at
//                           most kMaxCivFrame bytes (a longer piece, which no
//                           radio sends, comes cut);
//       ClientStatus     -> the session's new state (kBusy names the holder).
//     wait for a datagram on either socket, or for NextDeadline();
//     a datagram from the radio's address -> client.OnDatagram(stream, bytes, now, out);
//     the deadline passed                 -> client.OnTime(now, out);
//     a frame to send                     -> client.SendCivFrame(frame, now, out);
//     the user closes                     -> client.Close(now, out), then keep
//                                            serving until State() is kClosed.
//
// Every call appends a bounded number of outputs and nothing queues inside:
// the retransmission copies (3 s, at most kSentMaxPackets per stream) and
// the reorder window (kReorderWindow packets per stream) are the only
// buffers, so the memory stays flat whatever the peer sends. Not
// thread-safe: the caller serialises the calls.
//
// Security: the password leaves this object only obfuscated (a public,
// reversible substitution) inside the login datagram; the user name also in
// the stream request. Never log the bytes of control datagrams.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "icom_lan/packets.h"
#include "icom_lan/udp_stream.h"

namespace varnel::icom_lan {

inline constexpr auto kHandshakeRepeat = std::chrono::milliseconds(500);  // are you there
inline constexpr auto kReadyWait = std::chrono::seconds(1);  // some radios never say "I am ready"
inline constexpr auto kAnswerTimeout = std::chrono::seconds(5);
inline constexpr auto kLinkSilence = std::chrono::seconds(5);  // well under wfserver's 15 s
inline constexpr auto kTokenRenewPeriod = std::chrono::seconds(60);
inline constexpr auto kCivReopenAfter = std::chrono::seconds(2);     // without CI-V data
inline constexpr auto kStreamRetryAfter = std::chrono::seconds(10);  // the status granted no port yet
inline constexpr int kStreamRequests = 3;
inline constexpr auto kGoodbyeWait = std::chrono::milliseconds(500);  // for the token remove's reply

struct ClientConfig {
  std::string user;
  std::string password;
  std::string computerName;           // shown to the radio's other users; at most 16 bytes
  std::uint16_t controlPort = 50001;  // the radio's
  std::uint16_t localCivPort = 0;     // announced to the radio; the CI-V socket's own port
  std::uint16_t localAudioPort = 0;   // announced only: the audio stream is never opened
  // Session IDs, e.g. 0x10000 | local port. Keep them across reconnects: a
  // radio may refuse a new ID while it still holds the old session.
  std::uint32_t controlId = 0;
  std::uint32_t civId = 0;
  std::uint16_t tokenRequest = 0;  // random
};

enum class ClientState {
  kConnecting,     // finding the radio on its control port
  kLoggingIn,      // login and token
  kBusy,           // another client holds the stream; waiting until it leaves
  kOpeningStream,  // asking for the CI-V stream, opening it
  kConnected,      // CI-V frames pass both ways
  kClosing,        // goodbye sent, waiting for the radio's last reply
  kClosed,
  // Failures, after which the object does nothing more:
  kWrongLogin,     // user name or password refused
  kStreamRefused,  // the radio would not grant the CI-V stream
  kStreamDropped,  // the radio took the CI-V stream away
  kNoAnswer,       // a step got no answer within kAnswerTimeout
  kLinkLost,       // a stream heard nothing for kLinkSilence, or the radio said goodbye
};

struct OutgoingDatagram {
  Stream stream;
  std::uint16_t port;  // the radio's UDP port
  Bytes bytes;
};
struct ReceivedCivFrame {
  Bytes bytes;
};
struct ClientStatus {
  ClientState state;
  std::string holderName;        // kBusy: the computer name of the holder (empty: radio not ready)
  std::uint32_t holderIpv4 = 0;  // kBusy: its IPv4 address, 192.168.3.3 = 0xC0A80303
};
using ClientOutput = std::variant<OutgoingDatagram, ReceivedCivFrame, ClientStatus>;

class IcomLanClient {
 public:
  explicit IcomLanClient(ClientConfig config);

  void Start(Clock::time_point now, std::vector<ClientOutput>& out);
  void OnDatagram(Stream stream, std::span<const std::uint8_t> datagram, Clock::time_point now,
                  std::vector<ClientOutput>& out);
  void OnTime(Clock::time_point now, std::vector<ClientOutput>& out);
  // False, and nothing sent, unless kConnected and the frame is 1 .. kMaxCivFrame bytes.
  bool SendCivFrame(std::span<const std::uint8_t> frame, Clock::time_point now,
                    std::vector<ClientOutput>& out);
  // The goodbye: CI-V close and disconnect, token remove, then (on its
  // reply, or after kGoodbyeWait) the control disconnect.
  void Close(Clock::time_point now, std::vector<ClientOutput>& out);

  ClientState State() const { return m_state; }
  // When OnTime has something to do; nothing once closed or failed.
  std::optional<Clock::time_point> NextDeadline() const;
  // The radio as its capabilities describe it (name, CI-V address), once known.
  const std::optional<RadioRecord>& Radio() const { return m_radio; }
  // The radio's CI-V port, once granted.
  std::uint16_t RadioCivPort() const { return m_radioCivPort; }

 private:
  // Finer than ClientState: what the client waits for.
  enum class Step {
    kControlHere,
    kControlReady,
    kLoginResponse,
    kRadioNotice,
    kBusy,
    kStatus,
    kCivHere,
    kCivReady,
    kConnected,
    kClosing,
    kDone,
  };

  void Dispatch(Stream stream, std::vector<Packet>& packets, Clock::time_point now,
                std::vector<ClientOutput>& out);
  // A stream's bare handshake packets: in step `here` "I am here" names the
  // peer, in step `ready` "I am ready" makes it true. A disconnect fails the session.
  bool Handshake(Stream stream, const Header& header, Step here, Step ready, Clock::time_point now,
                 std::vector<ClientOutput>& out);
  void HandleControl(Packet packet, Clock::time_point now, std::vector<ClientOutput>& out);
  void HandleCiv(Packet packet, Clock::time_point now, std::vector<ClientOutput>& out);
  void OnConnInfo(const ConnInfo& info, Clock::time_point now, std::vector<ClientOutput>& out);
  void OnStatus(const Status& status, Clock::time_point now, std::vector<ClientOutput>& out);
  void OnStepTimeout(Clock::time_point now, std::vector<ClientOutput>& out);
  void OpenCiv(Clock::time_point now, std::vector<ClientOutput>& out);

  void SendLogin(Clock::time_point now, std::vector<ClientOutput>& out);
  void SendToken(RequestKind kind, Clock::time_point now, std::vector<ClientOutput>& out);
  void SendStreamRequest(Clock::time_point now, std::vector<ClientOutput>& out);
  void SendCivOpen(std::uint8_t magic, Clock::time_point now, std::vector<ClientOutput>& out);
  void SendUntracked(Stream stream, PacketType type, std::uint16_t seq, std::vector<ClientOutput>& out);
  void Emit(Stream stream, Bytes bytes, std::vector<ClientOutput>& out);
  void EmitAll(Stream stream, std::vector<Bytes>& sends, std::vector<ClientOutput>& out);

  void Enter(Step step, Clock::time_point deadline);
  void SetState(ClientState state, std::vector<ClientOutput>& out, std::string holderName = {},
                std::uint32_t holderIpv4 = 0);
  void Fail(ClientState failure, Clock::time_point now, std::vector<ClientOutput>& out);
  void SayGoodbye(Clock::time_point now, std::vector<ClientOutput>& out);
  void FinishClosing(std::vector<ClientOutput>& out);
  SubHeader NextSubHeader(Direction direction, RequestKind kind);
  bool LoggedIn() const;

  ClientConfig m_config;
  ClientState m_state = ClientState::kConnecting;
  Step m_step = Step::kControlHere;
  Clock::time_point m_stepDeadline;  // the step fails (or repeats) then
  Clock::time_point m_stepGiveUp;    // the handshakes' repeats end then

  UdpStream m_control;
  UdpStream m_civ;
  std::uint16_t m_innerSeq = 0x30;
  std::uint32_t m_token = 0;
  std::uint16_t m_tokenRequest;
  Clock::time_point m_nextRenew;
  int m_streamRequests = 0;
  Clock::time_point m_lastStreamRequest;

  std::optional<RadioRecord> m_radio;  // from the capabilities, or a conninfo notice before them
  std::uint16_t m_radioCivPort = 0;
  std::uint16_t m_civSeq = 0;  // the CI-V inner send counter
  Clock::time_point m_lastCivData;
  Clock::time_point m_lastCivOpen;
};

}  // namespace varnel::icom_lan
