/*
 * Turns Icom LAN datagrams into typed Packet values and back, and prepares the CI-V pieces and
 * encoded credentials that travel in them. Decode checks the common header and the length field.
 * It then picks a packet kind from the type, the datagram's exact size and the marker bytes at
 * 0x10, and, for sub-header packets, from the direction and kind the sub-header declares; anything
 * that does not fit exactly yields nullopt. Encode sizes a zero-filled buffer from each kind's
 * fixed layout and fills it through Writer, the mirror of the Reader used by Decode, so both sides
 * use the same offsets and byte orders.
 */
#include "icom_lan/packets.h"

#include <algorithm>
#include <cstring>

#include "frame/civ_bytes.h"

namespace varnel::icom_lan {

namespace {

// The substitution table for p = 0x20 .. 0x7E (index p - 0x20).
constexpr std::array<std::uint8_t, 95> kCredentialTable = {
    0x47, 0x5d, 0x4c, 0x42, 0x66, 0x20, 0x23, 0x46, 0x4e, 0x57, 0x45, 0x3d, 0x67, 0x76, 0x60, 0x41,
    0x62, 0x39, 0x59, 0x2d, 0x68, 0x7e, 0x7c, 0x65, 0x7d, 0x49, 0x29, 0x72, 0x73, 0x78, 0x21, 0x6e,
    0x5a, 0x5e, 0x4a, 0x3e, 0x71, 0x2c, 0x2a, 0x54, 0x3c, 0x3a, 0x63, 0x4f, 0x43, 0x75, 0x27, 0x79,
    0x5b, 0x35, 0x70, 0x48, 0x6b, 0x56, 0x6f, 0x34, 0x32, 0x6c, 0x30, 0x61, 0x6d, 0x7b, 0x2f, 0x4b,
    0x64, 0x38, 0x2b, 0x2e, 0x50, 0x40, 0x3f, 0x55, 0x33, 0x37, 0x25, 0x77, 0x24, 0x26, 0x74, 0x6a,
    0x28, 0x53, 0x4d, 0x69, 0x22, 0x5c, 0x44, 0x31, 0x36, 0x58, 0x3b, 0x7a, 0x51, 0x5f, 0x52};

// Both CI-V markers sit at offset 0x10 and differ in that byte, so a data packet and an open
// packet are told apart by it alone.
constexpr std::uint8_t kCivDataMarker = 0xC1;
constexpr std::uint8_t kCivOpenMarker[2] = {0xC0, 0x01};
// Fixed field widths; Reader::Text and Writer::Text bound every string by them.
constexpr std::size_t kRadioNameSize = 32;
constexpr std::size_t kTextFieldSize = 16;

// Writes into a datagram of known size; every offset is a constant of the layout.
class Writer {
 public:
  // Starts zero-filled, so any byte no setter touches goes out as 0, including the NUL padding of
  // text fields.
  explicit Writer(std::size_t size) : m_bytes(size, 0) {}

  void U8(std::size_t at, std::uint8_t value) { m_bytes[at] = value; }
  // Little-endian helpers serve the header and most sub-header fields; Be16 and Be32 serve the
  // fields the layout stores big-endian, such as the payload length and the inner sequence.
  void Le16(std::size_t at, std::uint16_t value) {
    m_bytes[at] = value & 0xFF;
    m_bytes[at + 1] = value >> 8;
  }
  void Le32(std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) m_bytes[at + i] = (value >> (8 * i)) & 0xFF;
  }
  void Be16(std::size_t at, std::uint16_t value) {
    m_bytes[at] = value >> 8;
    m_bytes[at + 1] = value & 0xFF;
  }
  void Be32(std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) m_bytes[at + i] = (value >> (8 * (3 - i))) & 0xFF;
  }
  // No bounds check: the caller must pass an offset and span that fit the size given to the
  // constructor.
  void Bytes(std::size_t at, std::span<const std::uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), m_bytes.begin() + at);
  }
  // NUL-padded; a text longer than the field is cut.
  void Text(std::size_t at, std::size_t field, std::string_view text) {
    // A text of exactly `field` bytes fills the field with no terminating NUL; Reader::Text copes
    // by searching for NUL only inside the field.
    const std::size_t count = std::min(field, text.size());
    std::memcpy(m_bytes.data() + at, text.data(), count);
  }

  void Header(const icom_lan::Header& header, bool lengthFieldZero = false) {
    // The length field normally holds the whole datagram's size. Only pings may carry 0, which
    // Decode records in Ping::lengthFieldZero so the same form can be written back.
    Le32(0x00, lengthFieldZero ? 0 : static_cast<std::uint32_t>(m_bytes.size()));
    Le16(0x04, static_cast<std::uint16_t>(header.type));
    Le16(0x06, header.seq);
    Le32(0x08, header.sentId);
    Le32(0x0C, header.receivedId);
  }

  void Sub(const SubHeader& sub) {
    // The big-endian payload length after the header is the value Reader::Sub demands before it
    // accepts a sub-header. It is derived from the buffer's size, which the constructor already
    // fixed.
    Be32(0x10, static_cast<std::uint32_t>(m_bytes.size() - kHeaderSize));
    U8(0x14, static_cast<std::uint8_t>(sub.direction));
    U8(0x15, static_cast<std::uint8_t>(sub.kind));
    Be16(0x16, sub.innerSeq);
    Le16(0x1A, sub.tokenRequest);
    Le32(0x1C, sub.token);
    Bytes(0x20, sub.identity);
    Le32(0x30, sub.error);
  }

  // Moves the buffer out; the Writer holds nothing afterwards.
  std::vector<std::uint8_t> Take() { return std::move(m_bytes); }

 private:
  std::vector<std::uint8_t> m_bytes;
};

// Reads a datagram whose size the caller has checked against the layout.
class Reader {
 public:
  // Holds a view, not a copy, so the datagram must outlive the Reader; no accessor checks bounds.
  explicit Reader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

  std::uint8_t U8(std::size_t at) const { return m_bytes[at]; }
  std::uint16_t Le16(std::size_t at) const { return m_bytes[at] | (m_bytes[at + 1] << 8); }
  std::uint32_t Le32(std::size_t at) const {
    std::uint32_t value = 0;
    // Reads from the byte at at+3 down to at, so the bytes 01 02 03 04 give 0x04030201.
    for (int i = 3; i >= 0; --i) value = (value << 8) | m_bytes[at + i];
    return value;
  }
  std::uint16_t Be16(std::size_t at) const { return (m_bytes[at] << 8) | m_bytes[at + 1]; }
  std::uint32_t Be32(std::size_t at) const {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | m_bytes[at + i];
    return value;
  }
  template <std::size_t N>
  std::array<std::uint8_t, N> Bytes(std::size_t at) const {
    std::array<std::uint8_t, N> bytes;
    std::copy_n(m_bytes.begin() + at, N, bytes.begin());
    return bytes;
  }
  // Up to the first NUL inside the field.
  std::string Text(std::size_t at, std::size_t field) const {
    const auto begin = m_bytes.begin() + at;
    // A field with no NUL yields all `field` bytes.
    return std::string(begin, std::find(begin, begin + field, 0));
  }

  icom_lan::Header Header() const {
    return {static_cast<PacketType>(Le16(0x04)), Le16(0x06), Le32(0x08), Le32(0x0C)};
  }

  // The sub-header, if its payload length and its direction and kind agree
  // with the packet it stands in.
  std::optional<SubHeader> Sub(std::initializer_list<Direction> directions,
                               std::initializer_list<RequestKind> kinds) const {
    // Any mismatch in the declared length, the direction or the kind makes the caller reject the
    // whole datagram.
    if (Be32(0x10) != m_bytes.size() - kHeaderSize) return std::nullopt;
    SubHeader sub;
    sub.direction = static_cast<Direction>(U8(0x14));
    sub.kind = static_cast<RequestKind>(U8(0x15));
    if (std::find(directions.begin(), directions.end(), sub.direction) == directions.end())
      return std::nullopt;
    if (std::find(kinds.begin(), kinds.end(), sub.kind) == kinds.end()) return std::nullopt;
    sub.innerSeq = Be16(0x16);
    sub.tokenRequest = Le16(0x1A);
    sub.token = Le32(0x1C);
    sub.identity = Bytes<16>(0x20);
    sub.error = Le32(0x30);
    return sub;
  }

 private:
  std::span<const std::uint8_t> m_bytes;
};

// The offset of record `index`; RecordAt(count) is also the exact size a capabilities datagram
// with `count` records must have.
constexpr std::size_t RecordAt(std::size_t index) {
  return kCapabilitiesHeaderSize + index * kRadioRecordSize;
}

// A header-only datagram: each listed type except ping becomes a bare Control packet. A bare-sized
// ping, or a type value outside the listed ones, yields nullopt.
std::optional<Packet> DecodeBareHeader(const Header& header) {
  switch (header.type) {
    case PacketType::kData:
    case PacketType::kRetransmit:
    case PacketType::kAreYouThere:
    case PacketType::kIAmHere:
    case PacketType::kDisconnect:
    case PacketType::kAreYouReady:
      return Control{header};
    case PacketType::kPing:
      break;
  }
  return std::nullopt;
}

std::optional<Packet> DecodeCivData(const Reader& in, const Header& header, std::size_t size) {
  // The payload byte count sits little-endian at 0x11 and the CI-V sequence big-endian at 0x13.
  // The datagram must be exactly the header plus that count, so a truncated or padded one is
  // dropped.
  const std::uint16_t count = in.Le16(0x11);
  if (kCivDataHeaderSize + count != size) return std::nullopt;
  CivData data{header, in.Be16(0x13), {}};
  data.payload.resize(count);
  for (std::size_t i = 0; i < count; ++i) data.payload[i] = in.U8(kCivDataHeaderSize + i);
  return data;
}

std::optional<Packet> DecodeCivOpen(const Reader& in, const Header& header) {
  const std::uint8_t magic = in.U8(0x15);
  // Only the three listed magic values are accepted; an open packet with any other value is
  // dropped.
  if (magic != 0x00 && magic != 0x04 && magic != 0x05) return std::nullopt;
  return CivOpen{header, in.Be16(0x13), magic};
}

std::optional<Packet> DecodeCapabilities(const Reader& in, const Header& header, std::size_t size) {
  // Guards the read of the record count at 0x40 before the exact-size check.
  if (size < kCapabilitiesHeaderSize) return std::nullopt;
  const std::size_t count = in.Be16(0x40);
  // With a count of 2, the datagram must measure exactly RecordAt(2), the capabilities header plus
  // two record sizes.
  if (RecordAt(count) != size) return std::nullopt;
  auto sub = in.Sub({Direction::kReply}, {RequestKind::kTokenConfirm});
  if (!sub) return std::nullopt;
  Capabilities caps{header, *sub, {}};
  caps.radios.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = RecordAt(i);
    RadioRecord radio;
    radio.identity = in.Bytes<16>(at);
    radio.name = in.Text(at + 0x10, kRadioNameSize);
    radio.audioName = in.Text(at + 0x30, kRadioNameSize);
    radio.connectionType = in.Bytes<2>(at + 0x50);
    radio.civAddress = in.U8(at + 0x52);
    radio.rxSampleRates = in.Be16(at + 0x53);
    radio.txSampleRates = in.Be16(at + 0x55);
    radio.flags = in.Bytes<3>(at + 0x57);
    radio.civBaudRate = in.Be32(at + 0x5A);
    radio.capF = in.Bytes<2>(at + 0x5E);
    radio.capG = in.Bytes<2>(at + 0x61);
    caps.radios.push_back(std::move(radio));
  }
  return caps;
}

std::optional<Packet> DecodeControlFamily(const Reader& in, const Header& header, std::size_t size) {
  // Sub-header packets are sorted by exact size first. A switch's case labels must be distinct, so
  // each size names one family. Any other size is tried as capabilities, whose size follows from
  // its record count.
  switch (size) {
    case kTokenSize: {
      auto sub = in.Sub({Direction::kRequest, Direction::kReply},
                        {RequestKind::kTokenRemove, RequestKind::kTokenConfirm, RequestKind::kStreamRelease,
                         RequestKind::kTokenRenew});
      if (!sub) return std::nullopt;
      return Token{header, *sub};
    }
    case kStatusSize: {
      auto sub = in.Sub({Direction::kReply}, {RequestKind::kStream});
      if (!sub) return std::nullopt;
      return Status{header, *sub, in.U8(0x40) == 1, in.Be16(0x42), in.Be16(0x46)};
    }
    case kLoginResponseSize: {
      // wfserver writes 0x01 where radios write 0x02.
      auto sub = in.Sub({Direction::kReply, Direction::kRequest}, {RequestKind::kLogin});
      if (!sub) return std::nullopt;
      return LoginResponse{header, *sub, in.Text(0x40, kTextFieldSize)};
    }
    case kLoginSize: {
      auto sub = in.Sub({Direction::kRequest}, {RequestKind::kLogin});
      if (!sub) return std::nullopt;
      return Login{header, *sub, in.Bytes<kCredentialSize>(0x40), in.Bytes<kCredentialSize>(0x50),
                   in.Text(0x60, kTextFieldSize)};
    }
    case kConnInfoSize: {
      // ConnInfo and StreamRequest share one size, and the sub-header decides between them: a
      // login notice becomes ConnInfo, a stream request becomes StreamRequest, and anything else
      // is refused.
      if (auto sub = in.Sub({Direction::kNotice}, {RequestKind::kLogin})) {
        return ConnInfo{
            header,       *sub, in.Text(0x40, kRadioNameSize), in.Le32(0x60), in.Text(0x64, kTextFieldSize),
            in.Be32(0x84)};
      }
      auto sub = in.Sub({Direction::kRequest}, {RequestKind::kStream});
      if (!sub) return std::nullopt;
      StreamRequest request;
      request.header = header;
      request.sub = *sub;
      request.radioName = in.Text(0x40, kRadioNameSize);
      request.user = in.Bytes<kCredentialSize>(0x60);
      request.rxEnable = in.U8(0x70);
      request.txEnable = in.U8(0x71);
      request.rxCodec = in.U8(0x72);
      request.txCodec = in.U8(0x73);
      request.rxSampleRate = in.Be32(0x74);
      request.txSampleRate = in.Be32(0x78);
      request.civPort = in.Be32(0x7C);
      request.audioPort = in.Be32(0x80);
      request.txBufferMs = in.Be32(0x84);
      request.convert = in.U8(0x88);
      return request;
    }
    default:
      return DecodeCapabilities(in, header, size);
  }
}

}  // namespace

// Every Packet alternative must have a `header` member, or this visit does not compile.
const Header& HeaderOf(const Packet& packet) {
  return std::visit([](const auto& p) -> const Header& { return p.header; }, packet);
}

std::optional<Packet> Decode(std::span<const std::uint8_t> datagram) {
  const std::size_t size = datagram.size();
  // Too short for the header: nothing is read.
  if (size < kHeaderSize) return std::nullopt;
  const Reader in(datagram);
  const Header header = in.Header();
  const std::uint32_t lengthField = in.Le32(0x00);

  // Pings may carry 0 in the length field; every other packet its own length.
  if (size == kPingSize && header.type == PacketType::kPing) {
    if (lengthField != kPingSize && lengthField != 0) return std::nullopt;
    // The reply byte must be exactly 0 or 1. The four bytes from 0x11 are kept unchanged so a
    // reply can carry them back.
    const std::uint8_t reply = in.U8(0x10);
    if (reply > 1) return std::nullopt;
    return Ping{header, reply == 1, in.Bytes<4>(0x11), lengthField == 0};
  }
  // From here on, the length field must equal the real size.
  if (lengthField != size) return std::nullopt;
  // The watchdog is recognised by its size alone, before the type is looked at.
  if (size == kWatchdogSize) return Watchdog{header};
  if (size == kHeaderSize) return DecodeBareHeader(header);

  if (header.type == PacketType::kRetransmit) {
    // Each range is two little-endian 16-bit sequence numbers, first then last; a tail that isn't
    // a whole range rejects the packet.
    if ((size - kHeaderSize) % 4 != 0) return std::nullopt;
    RetransmitRanges request{header, {}};
    request.ranges.reserve((size - kHeaderSize) / 4);
    for (std::size_t at = kHeaderSize; at < size; at += 4)
      request.ranges.push_back({in.Le16(at), in.Le16(at + 2)});
    return request;
  }
  // Every longer packet left must be a data packet.
  if (header.type != PacketType::kData) return std::nullopt;

  // Sub-header packets carry a big-endian length at 0x10, whose first byte
  // is 0 in any datagram a UDP socket can hold: the CI-V markers never clash.
  if (size >= kCivDataHeaderSize && in.U8(0x10) == kCivDataMarker) return DecodeCivData(in, header, size);
  // An open packet must also have exactly the open size; a marker match at any other size falls
  // through to the control family.
  if (size == kCivOpenSize && in.U8(0x10) == kCivOpenMarker[0] && in.U8(0x11) == kCivOpenMarker[1]) {
    return DecodeCivOpen(in, header);
  }
  return DecodeControlFamily(in, header, size);
}

std::vector<std::uint8_t> Encode(const Packet& packet) {
  // One overload per Packet alternative: std::visit fails to compile if an alternative lacks one.
  struct Encoder {
    std::vector<std::uint8_t> operator()(const Control& p) const {
      Writer out(kHeaderSize);
      out.Header(p.header);
      return out.Take();
    }
    std::vector<std::uint8_t> operator()(const RetransmitRanges& p) const {
      Writer out(kHeaderSize + 4 * p.ranges.size());
      out.Header(p.header);
      for (std::size_t i = 0; i < p.ranges.size(); ++i) {
        out.Le16(kHeaderSize + 4 * i, p.ranges[i].first);
        out.Le16(kHeaderSize + 4 * i + 2, p.ranges[i].last);
      }
      return out.Take();
    }
    std::vector<std::uint8_t> operator()(const Ping& p) const {
      Writer out(kPingSize);
      out.Header(p.header, p.lengthFieldZero);
      out.U8(0x10, p.reply ? 1 : 0);
      out.Bytes(0x11, p.time);
      return out.Take();
    }
    std::vector<std::uint8_t> operator()(const Watchdog& p) const {
      Writer out(kWatchdogSize);
      out.Header(p.header);
      return out.Take();
    }
    std::vector<std::uint8_t> operator()(const CivOpen& p) const {
      Writer out(kCivOpenSize);
      out.Header(p.header);
      out.U8(0x10, kCivOpenMarker[0]);
      out.U8(0x11, kCivOpenMarker[1]);
      out.Be16(0x13, p.civSeq);
      out.U8(0x15, p.magic);
      return out.Take();
    }
    std::vector<std::uint8_t> operator()(const CivData& p) const {
      Writer out(kCivDataHeaderSize + p.payload.size());
      out.Header(p.header);
      out.U8(0x10, kCivDataMarker);
      out.Le16(0x11, static_cast<std::uint16_t>(p.payload.size()));
      out.Be16(0x13, p.civSeq);
      out.Bytes(kCivDataHeaderSize, p.payload);
      return out.Take();
    }
    std::vector<std::uint8_t> operator()(const Login& p) const {
      Writer out(kLoginSize);
      out.Header(p.header);
      out.Sub(p.sub);
      out.Bytes(0x40, p.user);
      out.Bytes(0x50, p.password);
      out.Text(0x60, kTextFieldSize, p.computerName);
      return out.Take();
    }
    std::vector<std::uint8_t> operator()(const LoginResponse& p) const {
      Writer out(kLoginResponseSize);
      out.Header(p.header);
      out.Sub(p.sub);
      out.Text(0x40, kTextFieldSize, p.connectionType);
      return out.Take();
    }
    std::vector<std::uint8_t> operator()(const Token& p) const {
      Writer out(kTokenSize);
      out.Header(p.header);
      out.Sub(p.sub);
      return out.Take();
    }
    std::vector<std::uint8_t> operator()(const Capabilities& p) const {
      Writer out(RecordAt(p.radios.size()));
      out.Header(p.header);
      out.Sub(p.sub);
      out.Be16(0x40, static_cast<std::uint16_t>(p.radios.size()));
      for (std::size_t i = 0; i < p.radios.size(); ++i) {
        const RadioRecord& radio = p.radios[i];
        const std::size_t at = RecordAt(i);
        out.Bytes(at, radio.identity);
        out.Text(at + 0x10, kRadioNameSize, radio.name);
        out.Text(at + 0x30, kRadioNameSize, radio.audioName);
        out.Bytes(at + 0x50, radio.connectionType);
        out.U8(at + 0x52, radio.civAddress);
        out.Be16(at + 0x53, radio.rxSampleRates);
        out.Be16(at + 0x55, radio.txSampleRates);
        out.Bytes(at + 0x57, radio.flags);
        out.Be32(at + 0x5A, radio.civBaudRate);
        out.Bytes(at + 0x5E, radio.capF);
        out.Bytes(at + 0x61, radio.capG);
      }
      return out.Take();
    }
    std::vector<std::uint8_t> operator()(const ConnInfo& p) const {
      Writer out(kConnInfoSize);
      out.Header(p.header);
      out.Sub(p.sub);
      out.Text(0x40, kRadioNameSize, p.radioName);
      out.Le32(0x60, p.busy);
      out.Text(0x64, kTextFieldSize, p.holderName);
      out.Be32(0x84, p.holderIpv4);
      return out.Take();
    }
    std::vector<std::uint8_t> operator()(const StreamRequest& p) const {
      // A stream request is sized as a conninfo datagram, which is the size Decode expects when it
      // tells the two apart.
      Writer out(kConnInfoSize);
      out.Header(p.header);
      out.Sub(p.sub);
      out.Text(0x40, kRadioNameSize, p.radioName);
      out.Bytes(0x60, p.user);
      out.U8(0x70, p.rxEnable);
      out.U8(0x71, p.txEnable);
      out.U8(0x72, p.rxCodec);
      out.U8(0x73, p.txCodec);
      out.Be32(0x74, p.rxSampleRate);
      out.Be32(0x78, p.txSampleRate);
      out.Be32(0x7C, p.civPort);
      out.Be32(0x80, p.audioPort);
      out.Be32(0x84, p.txBufferMs);
      out.U8(0x88, p.convert);
      return out.Take();
    }
    std::vector<std::uint8_t> operator()(const Status& p) const {
      Writer out(kStatusSize);
      out.Header(p.header);
      out.Sub(p.sub);
      out.U8(0x40, p.disconnected ? 1 : 0);
      out.Be16(0x42, p.civPort);
      out.Be16(0x46, p.audioPort);
      return out.Take();
    }
  };
  return std::visit(Encoder{}, packet);
}

// Cuts after each FRAME_END byte and keeps that byte in its piece. Bytes after the last end marker
// form a final piece without one, so one whole frame followed by two bytes of the next yields two
// pieces. An empty payload yields none.
std::vector<std::vector<std::uint8_t>> SplitCivFrames(std::span<const std::uint8_t> payload) {
  std::vector<std::vector<std::uint8_t>> frames;
  auto begin = payload.begin();
  while (begin != payload.end()) {
    auto end = std::find(begin, payload.end(), FRAME_END);
    if (end != payload.end()) ++end;
    frames.emplace_back(begin, end);
    begin = end;
  }
  return frames;
}

EncodedCredential EncodeCredential(std::string_view text) {
  EncodedCredential encoded{};
  // Only the first kCredentialSize bytes count; later text is ignored, and unused positions stay
  // 0.
  for (std::size_t i = 0; i < std::min(text.size(), kCredentialSize); ++i) {
    // Each byte is offset by its position and wrapped past 126. For example, '~' (126) at position
    // 1 gives 127, which wraps to 32 + 0 = 32 and picks table index 0. A value still below 0x20
    // encodes as 0x00.
    unsigned p = static_cast<std::uint8_t>(text[i]) + i;
    if (p > 126) p = 32 + p % 127;
    encoded[i] = (p >= 0x20 && p <= 0x7E) ? kCredentialTable[p - 0x20] : 0x00;
  }
  return encoded;
}

}  // namespace varnel::icom_lan
