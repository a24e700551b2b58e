// The datagrams of Icom's LAN protocol that a CI-V-only client and a radio
// exchange, encoded and decoded byte for byte. Pure C++: no sockets, no
// platform header.
//
// Decoding never trusts the peer's numbers: a datagram is classified by its
// length and type (the length field is checked against the datagram's length,
// except in pings, where radios write 0), and every size, direction and kind
// inside it must agree with the layout, or Decode refuses the datagram.
// Multi-byte fields are little-endian unless the layout marks them big-endian.
// The two session IDs, the token request and the token are opaque: a value
// read and written again keeps its bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace varnel::icom_lan {

inline constexpr std::size_t kHeaderSize = 0x10;
inline constexpr std::size_t kPingSize = 0x15;
inline constexpr std::size_t kWatchdogSize = 0x14;
inline constexpr std::size_t kCivOpenSize = 0x16;
inline constexpr std::size_t kCivDataHeaderSize = 0x15;
inline constexpr std::size_t kTokenSize = 0x40;
inline constexpr std::size_t kStatusSize = 0x50;
inline constexpr std::size_t kLoginResponseSize = 0x60;
inline constexpr std::size_t kLoginSize = 0x80;
inline constexpr std::size_t kConnInfoSize = 0x90;
inline constexpr std::size_t kCapabilitiesHeaderSize = 0x42;
inline constexpr std::size_t kRadioRecordSize = 0x66;
inline constexpr std::size_t kCredentialSize = 16;  // user name and password fields

// The header type field.
enum class PacketType : std::uint16_t {
  kData = 0x00,  // tracked packets; a bare header is an idle
  kRetransmit = 0x01,
  kAreYouThere = 0x03,
  kIAmHere = 0x04,
  kDisconnect = 0x05,
  kAreYouReady = 0x06,  // also the answer, "I am ready"
  kPing = 0x07,
};

struct Header {
  PacketType type = PacketType::kData;
  std::uint16_t seq = 0;
  std::uint32_t sentId = 0;      // the sender's own session ID
  std::uint32_t receivedId = 0;  // the peer's session ID, 0 before it is known
  bool operator==(const Header&) const = default;
};

using RadioIdentity = std::array<std::uint8_t, 16>;
using EncodedCredential = std::array<std::uint8_t, kCredentialSize>;

// A bare header: idle (kData), single retransmit request (seq = the missing
// one), are you there, I am here, disconnect, are you ready / I am ready.
struct Control {
  Header header{};
  bool operator==(const Control&) const = default;
};

// Inclusive ranges of missing sequence numbers; a single missing seq is the
// pair (s, s), which every known peer understands.
struct SeqRange {
  std::uint16_t first = 0;
  std::uint16_t last = 0;
  bool operator==(const SeqRange&) const = default;
};
struct RetransmitRanges {
  Header header{};  // seq 0
  std::vector<SeqRange> ranges{};
  bool operator==(const RetransmitRanges&) const = default;
};

struct Ping {
  Header header{};  // seq = the sender's ping counter
  bool reply = false;
  std::array<std::uint8_t, 4> time{};  // opaque; a reply carries the request's bytes
  bool lengthFieldZero = false;        // radios write 0 in the length field of their pings
  bool operator==(const Ping&) const = default;
};

// Sent by some servers; every client ignores it.
struct Watchdog {
  Header header{};
  bool operator==(const Watchdog&) const = default;
};

struct CivOpen {
  Header header{};
  std::uint16_t civSeq = 0;   // the CI-V inner send counter
  std::uint8_t magic = 0x04;  // 0x04 or 0x05 open, 0x00 close
  bool IsOpen() const { return magic != 0x00; }
  bool operator==(const CivOpen&) const = default;
};

struct CivData {
  Header header{};
  std::uint16_t civSeq = 0;  // the CI-V inner send counter; nobody checks it
  std::vector<std::uint8_t> payload{};
  bool operator==(const CivData&) const = default;
};

// Bytes 0x10-0x3F of login, token, status, conninfo and capabilities packets.
enum class Direction : std::uint8_t { kRequest = 0x01, kReply = 0x02, kNotice = 0x03 };
enum class RequestKind : std::uint8_t {
  kLogin = 0x00,  // also the conninfo notice
  kTokenRemove = 0x01,
  kTokenConfirm = 0x02,  // also capabilities
  kStream = 0x03,        // stream request and status
  kStreamRelease = 0x04,
  kTokenRenew = 0x05,
};
struct SubHeader {
  Direction direction = Direction::kRequest;
  RequestKind kind = RequestKind::kLogin;
  std::uint16_t innerSeq = 0;
  std::uint16_t tokenRequest = 0;
  std::uint32_t token = 0;
  RadioIdentity identity{};
  std::uint32_t error = 0;
  bool operator==(const SubHeader&) const = default;
};

// The identity field of a client's token packets: zero but for the
// "resetcap" 07 98 at 0x24, which improves the IC-9700's connection timeout.
inline constexpr RadioIdentity kTokenIdentity{0, 0, 0, 0, 0x07, 0x98};
inline constexpr std::uint32_t kLoginRefused = 0xFEFFFFFF;  // bytes ff ff ff fe
inline constexpr std::uint32_t kRequestRefused = 0xFFFFFFFF;

struct Login {
  Header header{};
  SubHeader sub{};
  EncodedCredential user{};
  EncodedCredential password{};
  std::string computerName{};  // plain ASCII, at most 16 bytes
  bool operator==(const Login&) const = default;
};

struct LoginResponse {
  Header header{};
  SubHeader sub{};               // error: 0 accepted, kLoginRefused wrong user name or password
  std::string connectionType{};  // "FTTH" from radios, "WFVIEW" from wfserver
  bool operator==(const LoginResponse&) const = default;
};

// Token confirm, renew, remove and stream release (requests), and the
// server's token replies (sub.error: 0 or kRequestRefused).
struct Token {
  Header header{};
  SubHeader sub{};
  bool operator==(const Token&) const = default;
};

struct RadioRecord {
  RadioIdentity identity{};
  std::string name{};       // "IC-7610"
  std::string audioName{};  // "ICOM_VAUDIO"
  std::array<std::uint8_t, 2> connectionType{};
  std::uint8_t civAddress = 0;
  std::uint16_t rxSampleRates = 0;  // bit sets, as the radio writes them
  std::uint16_t txSampleRates = 0;
  std::array<std::uint8_t, 3> flags{};
  std::uint32_t civBaudRate = 0;
  std::array<std::uint8_t, 2> capF{};
  std::array<std::uint8_t, 2> capG{};
  bool operator==(const RadioRecord&) const = default;
};

struct Capabilities {
  Header header{};
  SubHeader sub{};
  std::vector<RadioRecord> radios{};
  bool operator==(const Capabilities&) const = default;
};

inline constexpr std::uint32_t kFree = 0;
inline constexpr std::uint32_t kStreaming = 1;
inline constexpr std::uint32_t kNotAvailable = 2;  // wfserver: its rig has not answered yet

struct ConnInfo {
  Header header{};
  SubHeader sub{};  // identity: the radio this notice is about
  std::string radioName{};
  std::uint32_t busy = kFree;
  std::string holderName{};      // computer name of the client holding the stream
  std::uint32_t holderIpv4 = 0;  // as a number: 192.168.3.3 is 0xC0A80303
  bool operator==(const ConnInfo&) const = default;
};

struct StreamRequest {
  Header header{};
  SubHeader sub{};  // identity: copied from the capabilities or the conninfo
  std::string radioName{};
  EncodedCredential user{};
  std::uint8_t rxEnable = 1;
  std::uint8_t txEnable = 0;
  std::uint8_t rxCodec = 0x04;  // 16-bit PCM, one channel: accepted by single-receiver radios
  std::uint8_t txCodec = 0x04;
  std::uint32_t rxSampleRate = 48000;
  std::uint32_t txSampleRate = 48000;
  std::uint32_t civPort = 0;    // the client's local CI-V port
  std::uint32_t audioPort = 0;  // the client's local audio port
  std::uint32_t txBufferMs = 100;
  std::uint8_t convert = 1;
  bool operator==(const StreamRequest&) const = default;
};

struct Status {
  Header header{};
  SubHeader sub{};            // error: 0, or kRequestRefused
  bool disconnected = false;  // the radio has taken the stream away
  std::uint16_t civPort = 0;  // 0: not granted (yet)
  std::uint16_t audioPort = 0;
  bool operator==(const Status&) const = default;
};

using Packet = std::variant<Control, RetransmitRanges, Ping, Watchdog, CivOpen, CivData, Login, LoginResponse,
                            Token, Capabilities, ConnInfo, StreamRequest, Status>;

const Header& HeaderOf(const Packet& packet);

// The datagram, or nothing when it does not follow the layout of any packet.
std::optional<Packet> Decode(std::span<const std::uint8_t> datagram);

// Each packet's bytes. The length field, the sub-header's payload length and
// the CI-V byte count are computed; names longer than their fields are cut.
std::vector<std::uint8_t> Encode(const Packet& packet);

// A CI-V data payload cut after each FD: a server may put several frames
// (one serial read) in one packet. Bytes after the last FD come as a piece
// of their own.
std::vector<std::vector<std::uint8_t>> SplitCivFrames(std::span<const std::uint8_t> payload);

// The keyless substitution Icom applies to user names and passwords: at most
// 16 bytes, NUL-padded. Characters outside printable ASCII become 0x00, as
// in every known peer, so only printable ASCII can be matched.
EncodedCredential EncodeCredential(std::string_view text);

}  // namespace varnel::icom_lan
