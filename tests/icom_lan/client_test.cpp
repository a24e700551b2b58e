// The client against a scripted server that sends exactly the packets each
// case needs: what wfserver does differently from a radio, refusals, radios
// that do not answer, and the client's timers.
#include <gtest/gtest.h>

#include <algorithm>

#include "icom_lan/client.h"
#include "lan_bench.h"

namespace varnel::icom_lan {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The IDs the scripted server writes as sender on control and CI-V packets; the client is expected
// to name them as receiver in what it sends back, as the ping test checks.
constexpr std::uint32_t kServerControlId = 0x0000C487;
constexpr std::uint32_t kServerCivId = 0x0000C488;
// The CI-V port Grant names by default; the first test checks that every CI-V datagram goes there.
constexpr std::uint16_t kServerCivPort = 50312;

// One datagram the client emitted, decoded, with the stream and destination port it was sent on,
// so tests can filter by packet type.
struct Sent {
  Stream stream;
  std::uint16_t port;
  Packet packet;
};

class ScriptedServer {
 public:
  // Starts the client at time zero, so each case begins with the client's opening output already
  // in `sent`.
  ScriptedServer() : client(m_config) {
    std::vector<ClientOutput> out;
    client.Start(now, out);
    Take(out);
  }

  // A packet to the client with the server's IDs; tracked ones get the next seq.
  void Send(Stream stream, Packet packet) {
    // Fills in the IDs per stream. Only data packets that are not plain Control get a sequence
    // number, from a counter per stream (index 0 control, 1 CI-V). Control packets keep the number
    // the caller gave, such as the 0 from Reply.
    const bool control = stream == Stream::kControl;
    std::visit(
        [&](auto& p) {
          p.header.sentId = control ? kServerControlId : kServerCivId;
          p.header.receivedId = control ? m_config.controlId : m_config.civId;
          if (p.header.type == PacketType::kData && !std::holds_alternative<Control>(packet)) {
            p.header.seq = m_nextSeq[control ? 0 : 1]++;
          }
        },
        packet);
    // Encoded and passed as bytes, so the client parses exactly what a socket would hand it.
    SendBytes(stream, Encode(packet));
  }
  void SendBytes(Stream stream, const Bytes& bytes) {
    std::vector<ClientOutput> out;
    client.OnDatagram(stream, bytes, now, out);
    Take(out);
  }
  void Reply(Stream stream, PacketType type, std::uint16_t seq) {
    if (stream == Stream::kControl && type == PacketType::kIAmHere) m_controlUp = true;
    Send(stream, Control{{type, seq, 0, 0}});
  }

  // Runs the client's timers; a radio pings now and then, which keeps the
  // link alive.
  void Advance(Clock::duration duration) {
    // Steps from event to event: the client's deadline, the next keep-alive or `end`, whichever is
    // first. For example, with a deadline at 500 ms, a keep-alive at 1 s and `end` at 10 s, `now`
    // becomes 500 ms and OnTime runs. The loop stops early once the client has no deadline, such
    // as after it has failed.
    const auto end = now + duration;
    while (now < end && client.NextDeadline()) {
      const auto next = std::min({*client.NextDeadline(), m_nextKeepAlive, end});
      now = next;
      if (now >= m_nextKeepAlive) {
        if (m_controlUp)
          Send(Stream::kControl, Ping{{PacketType::kPing, 1, 0, 0}, false, {1, 2, 3, 4}, true});
        if (m_civOpen) Send(Stream::kCiv, Ping{{PacketType::kPing, 1, 0, 0}, false, {1, 2, 3, 4}, true});
        // Keep-alives run once a second from when they last fired, not from a fixed grid.
        m_nextKeepAlive = now + seconds(1);
      }
      // The deadline is read again, after any pings were handled, rather than reusing `next`.
      if (*client.NextDeadline() <= now) {
        std::vector<ClientOutput> out;
        client.OnTime(now, out);
        Take(out);
      }
    }
    // If the loop stopped because the client has no timers left, time still reaches `end`, so
    // callers see the whole duration pass.
    now = std::max(now, end);
  }

  // The packets the client sent of one kind, on one stream.
  template <class P>
  std::vector<P> SentOf(Stream stream) const {
    // Copies out the matching packets, in the order the client sent them.
    std::vector<P> found;
    for (const Sent& s : sent) {
      if (s.stream == stream && std::holds_alternative<P>(s.packet)) found.push_back(std::get<P>(s.packet));
    }
    return found;
  }
  // Counts plain Control packets of one header type, such as "are you there" or disconnect.
  int CountControl(Stream stream, PacketType type) const {
    int count = 0;
    for (const auto& control : SentOf<Control>(stream)) count += control.header.type == type ? 1 : 0;
    return count;
  }
  // Token packets on control, filtered by request kind, e.g. the renewals.
  std::vector<Token> Tokens(RequestKind kind) const {
    std::vector<Token> found;
    for (const Token& token : SentOf<Token>(Stream::kControl)) {
      if (token.sub.kind == kind) found.push_back(token);
    }
    return found;
  }

  // The way to a logged-in client, as wfserver 1.60 answers: "I am here",
  // no "I am ready", a login response with 01 where radios write 02.
  void LogIn(std::uint16_t tokenRequest = 0x4EDD) {
    Reply(Stream::kControl, PacketType::kIAmHere, 0);
    Advance(kReadyWait);
    ASSERT_EQ(SentOf<Login>(Stream::kControl).size(), 1u);
    LoginResponse response{{}, {}, "WFVIEW"};
    response.sub.tokenRequest = tokenRequest;
    response.sub.token = 0xC9CD5E02;
    // The response echoes the login's inner sequence. The default tokenRequest matches the 0x4EDD
    // of TestClient, and another value (0x1111 in the refusal cases) makes this answer belong to a
    // different client.
    response.sub.innerSeq = SentOf<Login>(Stream::kControl).front().sub.innerSeq;
    response.sub.direction = Direction::kRequest;
    Send(Stream::kControl, response);
  }
  // One capabilities reply listing a single radio with the test identity, then a connection notice
  // carrying `busy`, the holder's name and address. With kFree the client goes on to request the
  // stream; with kNotAvailable it waits in kBusy.
  void Announce(std::uint32_t busy, const std::string& holder = "", std::uint32_t ipv4 = 0) {
    RadioRecord radio;
    radio.identity = testing::kRadioIdentity;
    radio.name = "IC-7300";
    radio.civAddress = 0x94;
    Send(Stream::kControl, Capabilities{{}, {Direction::kReply, RequestKind::kTokenConfirm}, {radio}});
    ConnInfo info{{}, {Direction::kNotice, RequestKind::kLogin}, "IC-7300", busy, holder, ipv4};
    info.sub.identity = testing::kRadioIdentity;
    Send(Stream::kControl, info);
  }
  // The status reply to a stream request. Port 0 grants no port, a nonzero `error` refuses, and
  // `disconnected` takes a granted stream away.
  void Grant(std::uint16_t civPort = kServerCivPort, std::uint32_t error = 0, bool disconnected = false) {
    Status status{{}, {Direction::kReply, RequestKind::kStream}, disconnected, civPort, 0};
    status.sub.error = error;
    Send(Stream::kControl, status);
  }
  // The CI-V handshake without "I am ready", as wfserver.
  void OpenCiv() {
    Reply(Stream::kCiv, PacketType::kIAmHere, 0);
    Advance(kReadyWait);
    // Only from here does Advance also ping on the CI-V stream.
    m_civOpen = true;
  }
  // ASSERT failures in these helpers return only from the helper, so the calling test runs on and
  // its own checks then fail.
  void Connect() {
    LogIn();
    Announce(kFree);
    Grant();
    OpenCiv();
    ASSERT_EQ(client.State(), ClientState::kConnected);
  }

 private:
  // Declared before `client`, since members are built in declaration order and the constructor
  // hands this config to the client.
  ClientConfig m_config = testing::TestClient("varnel", 40002);

 public:
  // Simulated time, starting at the clock's epoch; only Advance moves it.
  Clock::time_point now{};
  IcomLanClient client;
  std::vector<Sent> sent;
  std::vector<ClientStatus> statuses;
  std::vector<Bytes> frames;

 private:
  // Every datagram must decode, or the case fails here. Output that is neither a datagram nor a
  // frame is taken as a status; std::get throws if it is anything else.
  void Take(std::vector<ClientOutput>& out) {
    for (ClientOutput& output : out) {
      if (auto* datagram = std::get_if<OutgoingDatagram>(&output)) {
        auto packet = Decode(datagram->bytes);
        ASSERT_TRUE(packet.has_value());
        sent.push_back({datagram->stream, datagram->port, std::move(*packet)});
      } else if (auto* frame = std::get_if<ReceivedCivFrame>(&output)) {
        frames.push_back(frame->bytes);
      } else {
        statuses.push_back(std::get<ClientStatus>(output));
      }
    }
  }

  // Next sequence number per stream, index 0 control, 1 CI-V.
  std::uint16_t m_nextSeq[2] = {1, 1};
  // The first keep-alive is due one second after time zero.
  Clock::time_point m_nextKeepAlive = Clock::time_point{} + seconds(1);
  bool m_controlUp = false;
  bool m_civOpen = false;
};

TEST(LanClient, WorksWithWfserversWays) {
  ScriptedServer server;
  server.Connect();
  EXPECT_EQ(server.client.Radio()->name, "IC-7300");
  // The port named by Grant, not one from the configuration.
  EXPECT_EQ(server.client.RadioCivPort(), kServerCivPort);

  // The stream request names the radio's identity, our CI-V port and user.
  const auto requests = server.SentOf<StreamRequest>(Stream::kControl);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].sub.identity, testing::kRadioIdentity);
  // The token is the one LogIn's response handed out.
  EXPECT_EQ(requests[0].sub.token, 0xC9CD5E02u);
  // 40002 is the localCivPort the server's config was built with.
  EXPECT_EQ(requests[0].civPort, 40002u);
  EXPECT_EQ(requests[0].user, EncodeCredential("n8me"));
  // The CI-V stream went to the port the status named, and opened it.
  for (const Sent& s : server.sent) {
    // Control datagrams go to the radio's control port, CI-V ones only to the granted port.
    EXPECT_EQ(s.port, s.stream == Stream::kCiv ? kServerCivPort : testing::kRadioControlPort);
  }
  ASSERT_EQ(server.SentOf<CivOpen>(Stream::kCiv).size(), 1u);
  EXPECT_TRUE(server.SentOf<CivOpen>(Stream::kCiv).front().IsOpen());

  // One serial read of wfserver's, two frames, inner counter 0.
  server.Send(Stream::kCiv,
              CivData{{}, 0, {0xFE, 0xFE, 0xE0, 0x94, 0xFB, 0xFD, 0xFE, 0xFE, 0x00, 0x94, 0x00, 0x01, 0xFD}});
  // One datagram holding two frames back to back comes out as two frames, split after the first
  // 0xFD.
  EXPECT_EQ(server.frames, (std::vector<Bytes>{{0xFE, 0xFE, 0xE0, 0x94, 0xFB, 0xFD},
                                               {0xFE, 0xFE, 0x00, 0x94, 0x00, 0x01, 0xFD}}));

  // wfserver's retransmission of a fixed-size packet carries a garbage
  // length: refused, and the session goes on.
  Bytes garbage =
      Encode(ConnInfo{{PacketType::kData, 2, kServerControlId, testing::TestClient("", 40002).controlId},
                      {Direction::kNotice}});
  // Only byte 0 changes; the 30 s that follow span many timer rounds, so a session torn down by
  // this packet would show.
  garbage[0] = 0xA0;
  server.SendBytes(Stream::kControl, garbage);
  server.Advance(seconds(30));
  EXPECT_EQ(server.client.State(), ClientState::kConnected);
}

// No radio sends a frame longer than kMaxCivFrame, and the transport counts
// on none coming (it hands each on in one write): a longer piece, in a
// packet whose count says so, comes cut, its bytes all there and in order.
TEST(LanClient, CutsPiecesLongerThanAnyRadiosFrame) {
  ScriptedServer server;
  server.Connect();
  // Two full frames and more, so at least three pieces must come out.
  Bytes piece(2 * kMaxCivFrame + 100);
  // i % 0xF0 stays below 0xF0, so the piece holds no 0xFD or 0xFE and nothing in it ends a frame
  // early.
  for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<std::uint8_t>(i % 0xF0);
  Bytes payload = piece;
  payload.push_back(0xFD);
  const Bytes frame = {0xFE, 0xFE, 0xE0, 0x94, 0xFB, 0xFD};
  payload.insert(payload.end(), frame.begin(), frame.end());
  server.Send(Stream::kCiv, CivData{{}, 0, payload});

  Bytes joined;
  for (const Bytes& got : server.frames) {
    EXPECT_LE(got.size(), kMaxCivFrame);
    joined.insert(joined.end(), got.begin(), got.end());
  }
  // Joining what arrived gives the payload back exactly, so the cut loses, duplicates and reorders
  // nothing.
  EXPECT_EQ(joined, payload);
  // The ordinary frame after the long piece comes out whole and last.
  EXPECT_EQ(server.frames.back(), frame);
}

TEST(LanClient, AnswersRadioPingsAtOnceAndPingsEveryHalfSecond) {
  ScriptedServer server;
  server.Connect();
  const auto before = server.sent.size();
  server.Send(Stream::kControl, Ping{{PacketType::kPing, 0x0102, 0, 0}, false, {9, 8, 7, 6}, true});
  // Exactly one datagram in reply, sent within the same call with no timer needed: the same
  // sequence and data, the reply flag set and the IDs turned round.
  ASSERT_EQ(server.sent.size(), before + 1);
  EXPECT_EQ(std::get<Ping>(server.sent.back().packet),
            (Ping{{PacketType::kPing, 0x0102, testing::TestClient("", 40002).controlId, kServerControlId},
                  true,
                  {9, 8, 7, 6}}));

  auto ownPings = [&](Stream stream) {
    int count = 0;
    // Only the client's own pings count; its replies to the server's keep-alives, sent during
    // Advance, carry `reply`.
    for (const Ping& ping : server.SentOf<Ping>(stream)) count += ping.reply ? 0 : 1;
    return count;
  };
  const int controlPings = ownPings(Stream::kControl);
  const int civPings = ownPings(Stream::kCiv);
  server.Advance(seconds(10));
  // 10 s at one ping every 500 ms gives 20 on each stream.
  EXPECT_EQ(ownPings(Stream::kControl) - controlPings, 20);
  EXPECT_EQ(ownPings(Stream::kCiv) - civPings, 20);
}

TEST(LanClient, RenewsTheTokenEveryMinuteAndReopensASilentCivStream) {
  ScriptedServer server;
  server.Connect();
  const auto opens = server.SentOf<CivOpen>(Stream::kCiv).size();
  // 181 s covers renewals at 60, 120 and 180 s, so three.
  server.Advance(seconds(181));
  EXPECT_EQ(server.Tokens(RequestKind::kTokenRenew).size(), 3u);
  // No CI-V data came: the open again every 2 s.
  EXPECT_GE(server.SentOf<CivOpen>(Stream::kCiv).size() - opens, 85u);
  EXPECT_LE(server.SentOf<CivOpen>(Stream::kCiv).size() - opens, 91u);

  // While frames come, it is not repeated.
  const auto opensBefore = server.SentOf<CivOpen>(Stream::kCiv).size();
  // A frame every 500 ms for 10 s leaves the stream never silent long enough to reopen it.
  for (int i = 0; i < 20; ++i) {
    server.Send(Stream::kCiv, CivData{{}, 0, {0xFE, 0xFE, 0x00, 0x94, 0x00, 0x01, 0xFD}});
    server.Advance(milliseconds(500));
  }
  EXPECT_EQ(server.SentOf<CivOpen>(Stream::kCiv).size(), opensBefore);
}

TEST(LanClient, ReportsRefusalsAndSilence) {
  struct Case {
    const char* name;
    std::function<void(ScriptedServer&)> script;
    ClientState expected;
  };
  // Each case gets a fresh server. The final status reported must agree with State, and no
  // deadline may remain, so the client has stopped all its timers.
  const Case cases[] = {
      {"nobody answers", [](ScriptedServer& s) { s.Advance(seconds(10)); }, ClientState::kNoAnswer},
      {"another client's login response",
       [](ScriptedServer& s) {
         // 0x1111 is not the client's tokenRequest, so the response is ignored and the login times
         // out.
         s.LogIn(0x1111);
         s.Advance(seconds(10));
       },
       ClientState::kNoAnswer},
      {"stream refused",
       [](ScriptedServer& s) {
         s.LogIn();
         s.Announce(kFree);
         s.Grant(0, kRequestRefused);
       },
       ClientState::kStreamRefused},
      {"no port granted three times",
       [](ScriptedServer& s) {
         s.LogIn();
         s.Announce(kFree);
         for (int i = 0; i < 3; ++i) {
           // Three grants without a port, each followed by the retry wait, use up the requests.
           s.Grant(0);
           s.Advance(kStreamRetryAfter);
         }
       },
       ClientState::kStreamRefused},
      {"stream taken away",
       [](ScriptedServer& s) {
         s.Connect();
         // `disconnected` set on a status after the stream was granted.
         s.Grant(0, 0, true);
       },
       ClientState::kStreamDropped},
      {"the radio says goodbye",
       [](ScriptedServer& s) {
         s.Connect();
         // A Disconnect on control from the server ends the link.
         s.Reply(Stream::kControl, PacketType::kDisconnect, 0);
       },
       ClientState::kLinkLost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    c.script(server);
    EXPECT_EQ(server.client.State(), c.expected);
    EXPECT_EQ(server.statuses.back().state, c.expected);
    EXPECT_FALSE(server.client.NextDeadline().has_value());
  }
}

TEST(LanClient, RepeatsAreYouThereEveryHalfSecondForFiveSeconds) {
  ScriptedServer server;
  // Nobody answers: ten repeats, one every half second for five seconds, and Advance stops early
  // once the client has given up.
  server.Advance(seconds(10));
  EXPECT_EQ(server.CountControl(Stream::kControl, PacketType::kAreYouThere), 10);
  EXPECT_EQ(server.client.State(), ClientState::kNoAnswer);
}

TEST(LanClient, AsksForTheStreamAgainWhenNoPortWasGranted) {
  ScriptedServer server;
  server.LogIn();
  server.Announce(kFree);
  server.Grant(0);
  // One millisecond short of the retry time nothing is repeated; the next millisecond brings the
  // second request.
  server.Advance(kStreamRetryAfter - milliseconds(1));
  EXPECT_EQ(server.SentOf<StreamRequest>(Stream::kControl).size(), 1u);
  server.Advance(milliseconds(1));
  EXPECT_EQ(server.SentOf<StreamRequest>(Stream::kControl).size(), 2u);
  server.Grant();
  server.OpenCiv();
  EXPECT_EQ(server.client.State(), ClientState::kConnected);
}

// A server that answers each stream request, or nothing, again and again
// without granting the stream: the open still ends, within its requests'
// time, as refused or unanswered.
TEST(LanClient, OpeningTheStreamEndsWhateverTheServerRepeats) {
  // A refused renewal the client never asked for, sent again and again.
  Token refusedRenewal{{}, {Direction::kReply, RequestKind::kTokenRenew}};
  refusedRenewal.sub.error = kRequestRefused;
  struct Case {
    const char* name;
    std::function<void(ScriptedServer&)> repeat;  // every few seconds
  };
  const Case cases[] = {
      {"no port granted, said again and again", [](ScriptedServer& s) { s.Grant(0); }},
      {"renewals refused, unasked", [&](ScriptedServer& s) { s.Send(Stream::kControl, refusedRenewal); }},
  };
  // The longest opening may take: each request waits for the retry and the answer timeout.
  const auto bound = kStreamRequests * (kStreamRetryAfter + kAnswerTimeout);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.LogIn();
    server.Announce(kFree);
    const auto start = server.now;
    // 4 * bound only keeps the loop from running forever if the opening never ends.
    while (server.client.State() == ClientState::kOpeningStream && server.now - start < 4 * bound) {
      c.repeat(server);
      server.Advance(seconds(4));
    }
    EXPECT_TRUE(server.client.State() == ClientState::kStreamRefused ||
                server.client.State() == ClientState::kNoAnswer)
        << static_cast<int>(server.client.State());
    // Four seconds of slack, since the loop advances in 4 s steps.
    EXPECT_LE(server.now - start, bound + seconds(4));
    EXPECT_LE(server.SentOf<StreamRequest>(Stream::kControl).size(),
              static_cast<std::size_t>(kStreamRequests));
  }
}

TEST(LanClient, WaitsWhileTheRadioIsNotAvailable) {
  ScriptedServer server;
  server.LogIn();
  server.Announce(kNotAvailable);
  // Announce's default holder is empty, and the status passes it on as is.
  EXPECT_EQ(server.client.State(), ClientState::kBusy);
  EXPECT_EQ(server.statuses.back().holderName, "");
  server.Advance(seconds(20));
  // 20 s in kBusy send no stream request.
  EXPECT_TRUE(server.SentOf<StreamRequest>(Stream::kControl).empty());

  ConnInfo free{{}, {Direction::kNotice, RequestKind::kLogin}, "IC-7300", kFree};
  free.sub.identity = testing::kRadioIdentity;
  server.Send(Stream::kControl, free);
  // The notice that the radio is free brings one request at once, with no timer in between.
  EXPECT_EQ(server.client.State(), ClientState::kOpeningStream);
  EXPECT_EQ(server.SentOf<StreamRequest>(Stream::kControl).size(), 1u);
}

TEST(LanClient, ClosesInTheOrderRadiosExpect) {
  ScriptedServer server;
  server.Connect();
  // Cleared so the CountControl below sees only what follows the close.
  server.sent.clear();
  std::vector<ClientOutput> out;
  // Close's output goes straight into `out`, not through Take, so its order can be read off here
  // and none of it lands in `sent`.
  server.client.Close(server.now, out);
  // CI-V close, CI-V disconnect, token remove; the control disconnect waits
  // for the token's reply, or at most kGoodbyeWait.
  std::vector<std::string> order;
  for (const ClientOutput& output : out) {
    if (const auto* datagram = std::get_if<OutgoingDatagram>(&output)) {
      const Packet packet = Decode(datagram->bytes).value();
      const bool civ = datagram->stream == Stream::kCiv;
      // A CivOpen sent while closing is the close.
      if (std::holds_alternative<CivOpen>(packet)) order.push_back("civ close");
      if (HeaderOf(packet).type == PacketType::kDisconnect)
        order.push_back(civ ? "civ disconnect" : "disconnect");
      if (const auto* token = std::get_if<Token>(&packet);
          token && token->sub.kind == RequestKind::kTokenRemove) {
        order.push_back("token remove");
      }
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"civ close", "civ disconnect", "token remove"}));
  // The control disconnect is still held back, waiting for the token reply.
  EXPECT_EQ(server.client.State(), ClientState::kClosing);
  server.Advance(kGoodbyeWait);
  EXPECT_EQ(server.client.State(), ClientState::kClosed);
  // The scripted server never answers the token removal, so after kGoodbyeWait the single control
  // disconnect goes out.
  EXPECT_EQ(server.CountControl(Stream::kControl, PacketType::kDisconnect), 1);
}

}  // namespace
}  // namespace varnel::icom_lan
