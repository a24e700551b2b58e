// The packet layouts byte for byte, against worked examples of the protocol
// (client ID 0x11223344, radio ID 0xAABBCCDD), and the datagrams Decode must
// refuse.
#include "icom_lan/packets.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace varnel::icom_lan {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The two IDs of the worked examples. Every multi-byte ID goes out little-endian, so kClient shows
// up in a datagram as 44 33 22 11 and kRadio as dd cc bb aa.
constexpr std::uint32_t kClient = 0x11223344;
constexpr std::uint32_t kRadio = 0xAABBCCDD;

// A header for a datagram the client sends to the radio. The fields are type, seq, sender ID and
// receiver ID, so kClient lands at offset 8 and kRadio at offset 12. Headers from the radio swap
// the two, as in RefusedResponse.
Header ToRadio(PacketType type, std::uint16_t seq) { return {type, seq, kClient, kRadio}; }

// "80 00 00 00 ..." to bytes; "..." repeats nothing, spaces are ignored.
Bytes Hex(const std::string& text) {
  Bytes bytes;
  std::string digits;
  // Keeps only the hex digits, so spaces and the dots of "..." both drop out.
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  }
  // Reads the digits two at a time, so "80 00" becomes 0x80, 0x00. A lone trailing digit is
  // ignored because i + 1 must stay below the count.
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// A datagram of `size` zero bytes with the given bytes placed at offsets.
Bytes Layout(std::size_t size, std::initializer_list<std::pair<std::size_t, Bytes>> parts) {
  // Every byte that no part covers stays zero. Parts are copied in order, so where two overlap the
  // later one wins.
  Bytes bytes(size, 0);
  for (const auto& [at, part] : parts) std::copy(part.begin(), part.end(), bytes.begin() + at);
  return bytes;
}

// The sender and receiver IDs as they sit at offsets 8 to 15 of every client-to-radio header.
const Bytes kIds = Hex("44 33 22 11 dd cc bb aa");

// One worked example: a packet and the exact datagram it must encode to. The name becomes the
// test's name.
struct LayoutCase {
  const char* name;
  Packet packet;
  Bytes bytes;
};

class PacketLayout : public testing::TestWithParam<LayoutCase> {};

// Checks both directions: the packet must encode to exactly these bytes, and decoding those bytes
// must give back an equal packet. A field that Encode drops or Decode invents fails here.
TEST_P(PacketLayout, EncodesToTheBytesAndDecodesBack) {
  const LayoutCase& c = GetParam();
  EXPECT_EQ(Encode(c.packet), c.bytes);
  const auto decoded = Decode(c.bytes);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(*decoded, c.packet);
}

// Fills the fields that every sub-header example shares. The expected bytes show that the
// sub-header starts at 0x10. The direction byte is at 0x14 (01 request, 02 reply, 03 notice) and
// the kind byte is at 0x15. innerSeq is big-endian at 0x16, and tokenRequest 0x4EDD is
// little-endian at 0x1A as dd 4e.
SubHeader Sub(Direction direction, RequestKind kind, std::uint16_t innerSeq) {
  SubHeader sub;
  sub.direction = direction;
  sub.kind = kind;
  sub.innerSeq = innerSeq;
  sub.tokenRequest = 0x4EDD;
  return sub;
}

// A login of 0x80 bytes. Its expected layout puts the encoded user at 0x40, the encoded password
// at 0x50 and the computer name as plain ASCII at 0x60.
Login ExampleLogin() {
  Login login{ToRadio(PacketType::kData, 1), Sub(Direction::kRequest, RequestKind::kLogin, 0x30),
              EncodeCredential("user"), EncodeCredential("password"), "varnel"};
  return login;
}

// A token confirm of 0x40 bytes. The token 0xC9CD5E02 is written little-endian at 0x1C as 02 5e cd
// c9, and the identity's nonzero bytes appear at 0x24.
Token ExampleConfirm() {
  Token token{ToRadio(PacketType::kData, 2), Sub(Direction::kRequest, RequestKind::kTokenConfirm, 0x31)};
  token.sub.token = 0xC9CD5E02;
  token.sub.identity = kTokenIdentity;
  return token;
}

// A reply from the radio, so the header carries kRadio as sender and kClient as receiver. The
// expected bytes hold the error code at 0x30 and the string at 0x40.
LoginResponse RefusedResponse() {
  LoginResponse response{
      {PacketType::kData, 1, kRadio, kClient}, Sub(Direction::kReply, RequestKind::kLogin, 0x30), "FTTH"};
  response.sub.error = kLoginRefused;
  return response;
}

// Port 50002 is 0xC352 and 50003 is 0xC353. The expected layout holds them big-endian at 0x42 and
// 0x46.
Status GrantingStatus() {
  Status status{{PacketType::kData, 5, kRadio, kClient}, Sub(Direction::kReply, RequestKind::kStream, 0x33)};
  status.civPort = 50002;
  status.audioPort = 50003;
  return status;
}

// A notice with innerSeq 0. The expected layout has the radio name at 0x40, the busy value at 0x60
// and the holder's name from 0x64. holderIpv4 is big-endian at 0x84, unlike the little-endian IDs.
ConnInfo BusyNotice() {
  ConnInfo info{{PacketType::kData, 4, kRadio, kClient}, Sub(Direction::kNotice, RequestKind::kLogin, 0)};
  info.radioName = "IC-705";
  info.busy = kStreaming;
  info.holderName = "shack-pc";
  info.holderIpv4 = 0xC0A80303;
  return info;
}

// In the expected layout the identity fills 0x20 to 0x2F, the radio name starts at 0x40 and the
// encoded user at 0x60. The ports appear big-endian at 0x7E and 0x82. The other nonzero bytes from
// 0x70 on come from no field set here.
StreamRequest ExampleStreamRequest() {
  StreamRequest request;
  request.header = ToRadio(PacketType::kData, 3);
  request.sub = Sub(Direction::kRequest, RequestKind::kStream, 0x32);
  request.sub.identity = {0, 0, 0, 0, 0, 0, 0, 0x10, 0x80, 0, 0x00, 0x90, 0xC7, 0x09, 0x8D, 0x6D};
  request.radioName = "IC-7610";
  request.user = EncodeCredential("user");
  request.civPort = 50002;
  request.audioPort = 50003;
  return request;
}

// Capabilities hold a big-endian record count at 0x40, followed by records of 0x66 bytes from
// 0x42, so one record ends at 0xA8. Within the record, 19200 is 0x4B00, written as 00 00 4b 00 at
// 0x9C.
Capabilities OneRadio() {
  Capabilities caps{{PacketType::kData, 3, kRadio, kClient},
                    Sub(Direction::kReply, RequestKind::kTokenConfirm, 0x31)};
  RadioRecord radio;
  radio.identity = ExampleStreamRequest().sub.identity;
  radio.name = "IC-7610";
  radio.audioName = "ICOM_VAUDIO";
  radio.connectionType = {0x3F, 0x07};
  radio.civAddress = 0x98;
  radio.rxSampleRates = 0x018B;
  radio.txSampleRates = 0x018B;
  radio.flags = {1, 1, 1};
  radio.civBaudRate = 19200;
  radio.capF = {0x01, 0x50};
  radio.capG = {0x90, 0x01};
  caps.radios.push_back(radio);
  return caps;
}

// A reply to a login with innerSeq 0x30. Its length field is 0x50, the 0x60-byte datagram minus
// the 0x10-byte header. Every example keeps that rule, for instance 0x80 - 0x10 = 0x70 for the
// login.
const Bytes kSubHeaderOfRefusal = Hex("00 00 00 50 02 00 00 30 00 00 dd 4e 00 00 00 00");

// Control datagrams are 0x10 bytes: a little-endian length at 0, the type at 4 and the seq at 6
// (0x0102 goes out as 02 01). Retransmit ranges follow the header as pairs of little-endian u16,
// so two pairs make 0x18 bytes. In CI-V data, 0x11 holds the little-endian payload count and 0x13
// a big-endian seq. The radio's ping keeps its zero length field through the trailing flag.
INSTANTIATE_TEST_SUITE_P(
    Examples, PacketLayout,
    testing::Values(
        LayoutCase{"AreYouThere", Control{{PacketType::kAreYouThere, 0, kClient, 0}},
                   Hex("10 00 00 00 03 00 00 00 44 33 22 11 00 00 00 00")},
        LayoutCase{"AreYouReady", Control{ToRadio(PacketType::kAreYouReady, 1)},
                   Hex("10 00 00 00 06 00 01 00 44 33 22 11 dd cc bb aa")},
        LayoutCase{"Idle", Control{ToRadio(PacketType::kData, 7)},
                   Hex("10 00 00 00 00 00 07 00 44 33 22 11 dd cc bb aa")},
        LayoutCase{"Disconnect", Control{ToRadio(PacketType::kDisconnect, 0)},
                   Hex("10 00 00 00 05 00 00 00 44 33 22 11 dd cc bb aa")},
        LayoutCase{"RetransmitOne", Control{ToRadio(PacketType::kRetransmit, 0x0102)},
                   Hex("10 00 00 00 01 00 02 01 44 33 22 11 dd cc bb aa")},
        LayoutCase{"RetransmitSeveral",
                   RetransmitRanges{ToRadio(PacketType::kRetransmit, 0), {{5, 5}, {0x107, 0x109}}},
                   Hex("18 00 00 00 01 00 00 00 44 33 22 11 dd cc bb aa 05 00 05 00 07 01 09 01")},
        LayoutCase{"PingRequest", Ping{ToRadio(PacketType::kPing, 3), false, {0xF0, 0xA2, 0x35, 0x01}},
                   Hex("15 00 00 00 07 00 03 00 44 33 22 11 dd cc bb aa 00 f0 a2 35 01")},
        LayoutCase{"PingReply", Ping{ToRadio(PacketType::kPing, 3), true, {0xF0, 0xA2, 0x35, 0x01}},
                   Hex("15 00 00 00 07 00 03 00 44 33 22 11 dd cc bb aa 01 f0 a2 35 01")},
        LayoutCase{"RadioPingWithZeroLength",
                   Ping{{PacketType::kPing, 0x0102, kRadio, kClient}, false, {1, 2, 3, 4}, true},
                   Hex("00 00 00 00 07 00 02 01 dd cc bb aa 44 33 22 11 00 01 02 03 04")},
        LayoutCase{"Watchdog", Watchdog{ToRadio(PacketType::kData, 0)},
                   Hex("14 00 00 00 00 00 00 00 44 33 22 11 dd cc bb aa 00 00 00 00")},
        LayoutCase{"CivOpen", CivOpen{ToRadio(PacketType::kData, 1), 0, 0x04},
                   Hex("16 00 00 00 00 00 01 00 44 33 22 11 dd cc bb aa c0 01 00 00 00 04")},
        LayoutCase{"CivClose", CivOpen{ToRadio(PacketType::kData, 9), 0x0102, 0x00},
                   Hex("16 00 00 00 00 00 09 00 44 33 22 11 dd cc bb aa c0 01 00 01 02 00")},
        LayoutCase{"CivData", CivData{ToRadio(PacketType::kData, 2), 1, {0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD}},
                   Hex("1b 00 00 00 00 00 02 00 44 33 22 11 dd cc bb aa c1 06 00 00 01 fe fe 94 e0 03 fd")},
        LayoutCase{"CivDataOfOneByte", CivData{ToRadio(PacketType::kData, 2), 0, {0xFD}},
                   Hex("16 00 00 00 00 00 02 00 44 33 22 11 dd cc bb aa c1 01 00 00 00 fd")},
        LayoutCase{"Login", ExampleLogin(),
                   Layout(0x80, {{0x00, Hex("80 00 00 00 00 00 01 00")},
                                 {0x08, kIds},
                                 {0x10, Hex("00 00 00 70 01 00 00 30 00 00 dd 4e 00 00 00 00")},
                                 {0x40, Hex("5c 22 55 5c")},
                                 {0x50, Hex("28 2b 5c 44 7a 22 36 77")},
                                 {0x60, Hex("76 61 72 6e 65 6c")}})},
        LayoutCase{"TokenConfirm", ExampleConfirm(),
                   Layout(0x40, {{0x00, Hex("40 00 00 00 00 00 02 00")},
                                 {0x08, kIds},
                                 {0x10, Hex("00 00 00 30 01 02 00 31 00 00 dd 4e 02 5e cd c9")},
                                 {0x24, Hex("07 98")}})},
        LayoutCase{"LoginRefused", RefusedResponse(),
                   Layout(0x60, {{0x00, Hex("60 00 00 00 00 00 01 00 dd cc bb aa 44 33 22 11")},
                                 {0x10, kSubHeaderOfRefusal},
                                 {0x30, Hex("ff ff ff fe")},
                                 {0x40, Hex("46 54 54 48")}})},
        LayoutCase{"Status", GrantingStatus(),
                   Layout(0x50, {{0x00, Hex("50 00 00 00 00 00 05 00 dd cc bb aa 44 33 22 11")},
                                 {0x10, Hex("00 00 00 40 02 03 00 33 00 00 dd 4e")},
                                 {0x42, Hex("c3 52 00 00 c3 53")}})},
        LayoutCase{"ConnInfoBusy", BusyNotice(),
                   Layout(0x90, {{0x00, Hex("90 00 00 00 00 00 04 00 dd cc bb aa 44 33 22 11")},
                                 {0x10, Hex("00 00 00 80 03 00 00 00 00 00 dd 4e")},
                                 {0x40, Hex("49 43 2d 37 30 35")},
                                 {0x60, Hex("01 00 00 00 73 68 61 63 6b 2d 70 63")},
                                 {0x84, Hex("c0 a8 03 03")}})},
        LayoutCase{"StreamRequest", ExampleStreamRequest(),
                   Layout(0x90, {{0x00, Hex("90 00 00 00 00 00 03 00")},
                                 {0x08, kIds},
                                 {0x10, Hex("00 00 00 80 01 03 00 32 00 00 dd 4e")},
                                 {0x20, Hex("00 00 00 00 00 00 00 10 80 00 00 90 c7 09 8d 6d")},
                                 {0x40, Hex("49 43 2d 37 36 31 30")},
                                 {0x60, Hex("5c 22 55 5c")},
                                 {0x70, Hex("01 00 04 04 00 00 bb 80 00 00 bb 80 00 00 c3 52 00 00 c3 53")},
                                 {0x84, Hex("00 00 00 64 01")}})},
        LayoutCase{"Capabilities", OneRadio(),
                   Layout(0xA8, {{0x00, Hex("a8 00 00 00 00 00 03 00 dd cc bb aa 44 33 22 11")},
                                 {0x10, Hex("00 00 00 98 02 02 00 31 00 00 dd 4e")},
                                 {0x40, Hex("00 01")},
                                 {0x42, Hex("00 00 00 00 00 00 00 10 80 00 00 90 c7 09 8d 6d")},
                                 {0x52, Hex("49 43 2d 37 36 31 30")},
                                 {0x72, Hex("49 43 4f 4d 5f 56 41 55 44 49 4f")},
                                 {0x92, Hex("3f 07 98 01 8b 01 8b 01 01 01 00 00 4b 00 01 50 00 90 01")}})}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST(PacketDecode, AcceptsWhatServersSendDifferently) {
  // wfserver writes 0x01 where radios write 0x02 in its login response.
  Bytes wfserverResponse = Encode(RefusedResponse());
  // Replaces the reply direction 02 with 01 at 0x14; the packet must still decode as a
  // LoginResponse with its error intact.
  wfserverResponse[0x14] = 0x01;
  const auto response = Decode(wfserverResponse);
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(std::get<LoginResponse>(*response).sub.error, kLoginRefused);

  // wfview 1.60 writes the payload length as a big-endian u16 at 0x12: the
  // same bytes. Names fill their whole field without a NUL.
  ConnInfo info = BusyNotice();
  // Sixteen characters fill the holder-name field exactly, so decoding must stop at the end of the
  // field rather than at a NUL.
  info.holderName = "sixteen-chars-pc";
  const auto decoded = Decode(Encode(info));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(std::get<ConnInfo>(*decoded).holderName, "sixteen-chars-pc");

  // Several radios behind one server.
  Capabilities two = OneRadio();
  // Copies the only record, so the two records differ only in their names. The count at 0x40
  // becomes 2.
  two.radios.push_back(two.radios.front());
  two.radios.back().name = "IC-9700";
  const Bytes bytes = Encode(two);
  // The header and count take 0x42 bytes, and each record takes 0x66: 0x42 + 2 * 0x66 = 0x10E
  // bytes.
  EXPECT_EQ(bytes.size(), 0x42u + 2 * 0x66u);
  EXPECT_EQ(Decode(bytes), std::optional<Packet>(two));
}

TEST(PacketEncode, CutsNamesLongerThanTheirFields) {
  Login login = ExampleLogin();
  // The field holds sixteen characters, so only "a-computer-name-" survives the round trip.
  login.computerName = "a-computer-name-longer-than-sixteen";
  const auto decoded = Decode(Encode(login));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(std::get<Login>(*decoded).computerName, "a-computer-name-");
}

// A datagram that Decode must reject; the name becomes the test's name.
struct MalformedCase {
  const char* name;
  Bytes bytes;
};

class MalformedDatagram : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedDatagram, IsRefused) { EXPECT_FALSE(Decode(GetParam().bytes).has_value()); }

// Takes the bytes by value, so the shared constants such as kIdle stay unchanged.
Bytes With(Bytes bytes, std::size_t at, std::uint8_t value) {
  bytes[at] = value;
  return bytes;
}

// Pads with zeros and rewrites only byte 0 of the length. This is enough because every grown
// datagram here stays under 256 bytes: kIdle grown by 0x20 is 0x30.
Bytes Grown(Bytes bytes, std::size_t by) {
  bytes.resize(bytes.size() + by, 0);
  bytes[0] = static_cast<std::uint8_t>(bytes.size());
  return bytes;
}

// The same datagrams as the Idle, PingRequest, CivData and CivOpen layout examples, used here as
// bases to spoil one byte at a time.
const Bytes kIdle = Hex("10 00 00 00 00 00 07 00 44 33 22 11 dd cc bb aa");
const Bytes kPing = Hex("15 00 00 00 07 00 03 00 44 33 22 11 dd cc bb aa 00 f0 a2 35 01");
const Bytes kCivData =
    Hex("1b 00 00 00 00 00 02 00 44 33 22 11 dd cc bb aa c1 06 00 00 01 fe fe 94 e0 03 fd");
const Bytes kCivOpen = Hex("16 00 00 00 00 00 01 00 44 33 22 11 dd cc bb aa c0 01 00 00 00 04");

// Each case changes a valid datagram in one place. A CI-V count of 7 or 5 against 6 payload bytes
// is refused. So is a sub-header length of 0x6F where 0x70 is due, and a capabilities count of 2
// or 0 with one record. Two zero bytes after a retransmit header are half of one range.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, MalformedDatagram,
    testing::Values(MalformedCase{"Empty", {}},
                    MalformedCase{"ShorterThanAHeader", Hex("10 00 00 00 03 00 00 00 44 33 22")},
                    MalformedCase{"LengthFieldTooLarge", With(kIdle, 0, 0x11)},
                    MalformedCase{"LengthFieldZeroOutsideAPing", With(kIdle, 0, 0x00)},
                    MalformedCase{"LengthFieldHighBytes", With(kIdle, 3, 0x01)},
                    MalformedCase{"UnknownType", With(kIdle, 4, 0x02)},
                    MalformedCase{"TypeBeyondTheTable", With(kIdle, 4, 0x08)},
                    MalformedCase{"TypeHighByte", With(kIdle, 5, 0x01)},
                    MalformedCase{"PingFlagNeitherRequestNorReply", With(kPing, 0x10, 0x02)},
                    MalformedCase{"PingWithAnotherLength", With(kPing, 0, 0x16)},
                    MalformedCase{"PingTypeOnAnotherSize", Grown(With(kPing, 0, 0x15), 1)},
                    MalformedCase{"HandshakeWithABody", Grown(With(kIdle, 4, 0x03), 8)},
                    MalformedCase{"RetransmitBodyNotPairs", Grown(With(kIdle, 4, 0x01), 2)},
                    MalformedCase{"CivCountLargerThanTheDatagram", With(kCivData, 0x11, 0x07)},
                    MalformedCase{"CivCountSmallerThanTheDatagram", With(kCivData, 0x11, 0x05)},
                    MalformedCase{"CivCountHighByte", With(kCivData, 0x12, 0x01)},
                    MalformedCase{"CivOpenUnknownMagic", With(kCivOpen, 0x15, 0x07)},
                    MalformedCase{"CivOpenMarkerWrong", With(kCivOpen, 0x11, 0x02)},
                    MalformedCase{"DataOfNoKnownSize", Grown(kIdle, 0x20)},
                    MalformedCase{"SubHeaderLengthWrong", With(Encode(ExampleLogin()), 0x13, 0x6F)},
                    MalformedCase{"SubHeaderLengthHighByte", With(Encode(ExampleLogin()), 0x10, 0x01)},
                    MalformedCase{"LoginFromAServer", With(Encode(ExampleLogin()), 0x14, 0x02)},
                    MalformedCase{"LoginOfAnotherKind", With(Encode(ExampleLogin()), 0x15, 0x03)},
                    MalformedCase{"TokenOfUnknownKind", With(Encode(ExampleConfirm()), 0x15, 0x03)},
                    MalformedCase{"TokenAsNotice", With(Encode(ExampleConfirm()), 0x14, 0x03)},
                    MalformedCase{"StatusAsRequest", With(Encode(GrantingStatus()), 0x14, 0x01)},
                    MalformedCase{"ConnInfoNoticeOfAnotherKind", With(Encode(BusyNotice()), 0x15, 0x03)},
                    MalformedCase{"StreamRequestAsReply", With(Encode(ExampleStreamRequest()), 0x14, 0x02)},
                    MalformedCase{"CapabilitiesCountTooLarge", With(Encode(OneRadio()), 0x41, 0x02)},
                    MalformedCase{"CapabilitiesCountZeroWithARecord", With(Encode(OneRadio()), 0x41, 0x00)},
                    MalformedCase{"CapabilitiesCountHighByte", With(Encode(OneRadio()), 0x40, 0x01)},
                    MalformedCase{"CapabilitiesOfAnotherKind", With(Encode(OneRadio()), 0x15, 0x03)},
                    MalformedCase{"SubHeaderPacketNotData", With(Encode(GrantingStatus()), 4, 0x03)}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

TEST(Credential, EncodesAsRadiosExpect) {
  const struct {
    std::string text;
    Bytes encoded;
  } cases[] = {
      {"user", Hex("5c 22 55 5c")},
      {"password", Hex("28 2b 5c 44 7a 22 36 77")},
      {"beerbeer", Hex("2b 3f 55 5c 3f 25 77 58")},
      {"n8me", Hex("74 49 6a 33")},
      {"msrkmsrk", Hex("26 22 22 74 53 36 36 4d")},
      // Past 126 the position wraps back into the table: '~' at 1 is p = 127 -> 32.
      {"~~", Hex("52 47")},
      // Control characters and bytes past the table give 0x00.
      {std::string("a\x01", 2), Hex("38 00")},
      {"\xE0", Hex("00")},
  };
  for (const auto& c : cases) {
    const EncodedCredential encoded = EncodeCredential(c.text);
    // Compares only as many leading bytes as the case lists; the loop below requires the rest of
    // the field to be zero.
    EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + c.encoded.size()), c.encoded) << c.text;
    for (std::size_t i = c.encoded.size(); i < encoded.size(); ++i) EXPECT_EQ(encoded[i], 0) << c.text;
  }
  // Sixteen characters fill the field; more are cut.
  EXPECT_EQ(EncodeCredential("abcdefghijklmnopXYZ"), EncodeCredential("abcdefghijklmnop"));
  // The sixteenth byte is not zero, so the field keeps no room for a terminating NUL.
  EXPECT_NE(EncodeCredential("abcdefghijklmnop")[15], 0);
}

TEST(Credential, IsAPermutationOfPrintableAscii) {
  // Sized 128, so every value that passes the two range asserts can be used as an index.
  std::vector<bool> seen(128, false);
  // Checks only the first position. 95 printable inputs landing on 95 distinct printable outputs
  // means the encoding there is a one-to-one mapping.
  for (int c = 0x20; c <= 0x7E; ++c) {
    const std::uint8_t encoded = EncodeCredential(std::string(1, static_cast<char>(c)))[0];
    ASSERT_GE(encoded, 0x20);
    ASSERT_LE(encoded, 0x7E);
    EXPECT_FALSE(seen[encoded]) << c;
    seen[encoded] = true;
  }
}

TEST(SplitCivFrames, CutsAfterEachFrameEnd) {
  const struct {
    Bytes payload;
    std::vector<Bytes> frames;
  } cases[] = {
      {Hex("fe fe e0 98 fb fd"), {Hex("fe fe e0 98 fb fd")}},
      {Hex("fe fe e0 98 fb fd fe fe 00 98 00 01 02 fd"),
       {Hex("fe fe e0 98 fb fd"), Hex("fe fe 00 98 00 01 02 fd")}},
      {Hex("fe fe e0 98 fb fd fe fe"), {Hex("fe fe e0 98 fb fd"), Hex("fe fe")}},
      {{}, {}},
  };
  // Cuts after each FD. A tail with no FD still becomes a last frame, as "fe fe" shows, and an
  // empty payload gives no frames.
  for (const auto& c : cases) EXPECT_EQ(SplitCivFrames(c.payload), c.frames);
}

}  // namespace
}  // namespace varnel::icom_lan
