// The radio session against scripted clients that send exactly the packets
// each case needs, including what a well-behaved client never sends.
#include <gtest/gtest.h>

#include <stdexcept>

#include "icom_lan/radio.h"
#include "lan_bench.h"

namespace varnel::icom_lan {
namespace {

// One scripted client: its control endpoint and IDs, and what the radio said
// to it, also while answering the others (`everyone`).
class ScriptedClient {
 public:
  ScriptedClient(IcomLanRadio& radio, std::vector<ScriptedClient*>& everyone, Endpoint control,
                 std::string name)
      : m_radio(radio), m_everyone(everyone), m_control(control), m_name(std::move(name)) {
    m_everyone.push_back(this);
  }

  // Handshake, login and token confirm; the radio's answers are kept.
  void LogIn(Clock::time_point now) {
    Send(Control{{PacketType::kAreYouThere, 0, m_id, 0}}, now);
    m_radioId = HeaderOf(Last<Control>()).sentId;
    Login login{Tracked(), {}, EncodeCredential("n8me"), EncodeCredential("msrkmsrk"), m_name};
    login.sub.tokenRequest = 0x2222;
    Send(login, now);
    m_token = Last<LoginResponse>().sub.token;
    SendToken(RequestKind::kTokenConfirm, now);
  }

  void SendToken(RequestKind kind, Clock::time_point now) {
    Token token{Tracked(), {}};
    token.sub.kind = kind;
    token.sub.token = m_token;
    Send(token, now);
  }

  void RequestStream(Clock::time_point now, const RadioIdentity& identity = testing::kRadioIdentity) {
    StreamRequest request;
    request.header = Tracked();
    request.sub.kind = RequestKind::kStream;
    request.sub.token = m_token;
    request.sub.identity = identity;
    request.civPort = 40002;
    Send(request, now);
  }

  void Send(const Packet& packet, Clock::time_point now) {
    std::vector<RadioOutput> out;
    m_radio.OnDatagram(Stream::kControl, m_control, Encode(packet), now, out);
    for (const RadioOutput& output : out) {
      const auto* datagram = std::get_if<RadioDatagram>(&output);
      for (ScriptedClient* client : m_everyone) {
        if (datagram && datagram->to == client->m_control)
          client->received.push_back(Decode(datagram->bytes).value());
      }
    }
  }

  template <class P>
  const P& Last() const {
    for (auto i = received.rbegin(); i != received.rend(); ++i) {
      if (const auto* packet = std::get_if<P>(&*i)) return *packet;
    }
    throw std::runtime_error("the radio sent no such packet");
  }

  std::vector<Packet> received;

 private:
  Header Tracked() { return {PacketType::kData, m_seq++, m_id, m_radioId}; }

  IcomLanRadio& m_radio;
  std::vector<ScriptedClient*>& m_everyone;
  Endpoint m_control;
  std::string m_name;
  std::uint32_t m_id = 0x00BEEF00 | m_control.ipv4 % 256;
  std::uint32_t m_radioId = 0;
  std::uint32_t m_token = 0;
  std::uint16_t m_seq = 1;
};

TEST(LanRadio, GrantsTheStreamToOneClientAtATime) {
  IcomLanRadio radio(testing::TestRadio());
  const Clock::time_point now{};
  std::vector<ScriptedClient*> everyone;
  ScriptedClient first(radio, everyone, {0xC0A80114, 40001}, "shack-pc");
  ScriptedClient second(radio, everyone, {0xC0A8011E, 40001}, "laptop");
  first.LogIn(now);
  second.LogIn(now);
  EXPECT_EQ(second.Last<ConnInfo>().busy, kFree);
  EXPECT_EQ(first.Last<Capabilities>().radios.at(0).civAddress, 0x98);

  // A request that names another radio is not granted a port.
  first.RequestStream(now, RadioIdentity{1});
  EXPECT_EQ(first.Last<Status>().civPort, 0);

  first.RequestStream(now);
  EXPECT_EQ(first.Last<Status>().civPort, testing::kRadioCivPort);
  EXPECT_EQ(first.Last<Status>().sub.error, 0u);
  // Every logged-in client hears who streams now.
  for (const ScriptedClient* client : {&first, &second}) {
    EXPECT_EQ(client->Last<ConnInfo>().busy, kStreaming);
    EXPECT_EQ(client->Last<ConnInfo>().holderName, "shack-pc");
    EXPECT_EQ(client->Last<ConnInfo>().holderIpv4, 0xC0A80114u);
  }

  // The second asks anyway: refused, the first keeps the stream.
  second.RequestStream(now);
  EXPECT_EQ(second.Last<Status>().sub.error, kRequestRefused);
  EXPECT_EQ(second.Last<Status>().civPort, 0);

  // The first lets it go, keeping its login; the second hears the radio is free.
  first.SendToken(RequestKind::kStreamRelease, now);
  EXPECT_EQ(first.Last<Token>().sub.kind, RequestKind::kStreamRelease);
  EXPECT_EQ(first.Last<Token>().sub.identity, testing::kRadioIdentity);
  EXPECT_EQ(second.Last<ConnInfo>().busy, kFree);
  second.RequestStream(now);
  EXPECT_EQ(second.Last<Status>().civPort, testing::kRadioCivPort);
  EXPECT_EQ(radio.ClientCount(), 2u);
}

TEST(LanRadio, HoldsAtMostItsLimitOfSessions) {
  IcomLanRadio radio(testing::TestRadio());
  int answered = 0;
  for (std::uint32_t host = 1; host <= 2 * kMaxClients; ++host) {
    std::vector<RadioOutput> out;
    radio.OnDatagram(Stream::kControl, {0x0A000000 | host, 40001},
                     Encode(Control{{PacketType::kAreYouThere, 0, 0x100 + host, 0}}), {}, out);
    answered += out.empty() ? 0 : 1;
  }
  EXPECT_EQ(answered, static_cast<int>(kMaxClients));
  EXPECT_EQ(radio.ClientCount(), kMaxClients);

  // Strangers that never log in are dropped once silent, and the slots free up.
  std::vector<RadioOutput> out;
  radio.OnTime(Clock::time_point{} + kClientSilence, out);
  EXPECT_EQ(radio.ClientCount(), 0u);
}

}  // namespace
}  // namespace varnel::icom_lan
