/*
 * Decoded datagrams are routed by stream to OnControl or OnCiv, which find the client by its
 * sending endpoint, answer "are you there" outside the tracked stream, and pass every other packet
 * through that client's UdpStream. The packets a stream delivers go to HandleControl or HandleCiv,
 * which handle login, tokens, stream requests, CI-V open and CI-V data. At most one client has
 * holdsStream set, and every change of holder is broadcast as a conninfo notice to the logged-in
 * clients. Remove only marks a client gone, and OnDatagram and OnTime erase gone clients at their
 * end, so Client references stay valid for the whole call.
 */
#include "icom_lan/radio.h"

#include <algorithm>

namespace varnel::icom_lan {

namespace {

// Returns the header only for a bare Control of the given type, and nullptr for every other
// packet, so callers use it as a type test as well.
const Header* ControlHeader(const Packet& packet, PacketType type) {
  const auto* control = std::get_if<Control>(&packet);
  return control && control->header.type == type ? &control->header : nullptr;
}

// What the IC-7610 reports of itself beside its name and address.
RadioRecord Record(const RadioConfig& config) {
  // Only identity, name and CI-V address come from the config; every other field is the same
  // constant for every client.
  RadioRecord radio;
  radio.identity = config.identity;
  radio.name = config.radioName;
  radio.audioName = "ICOM_VAUDIO";
  radio.connectionType = {0x3F, 0x07};
  radio.civAddress = config.civAddress;
  radio.rxSampleRates = 0x018B;
  radio.txSampleRates = 0x018B;
  radio.flags = {0x01, 0x01, 0x01};
  radio.civBaudRate = 19200;
  radio.capF = {0x01, 0x50};
  radio.capG = {0x90, 0x01};
  return radio;
}

}  // namespace

// The credentials are encoded once here, so OnLogin compares the encoded arrays. Session IDs and
// tokens count up from the configured starting values.
IcomLanRadio::IcomLanRadio(RadioConfig config)
    : m_config(std::move(config)),
      m_user(EncodeCredential(m_config.user)),
      m_password(EncodeCredential(m_config.password)),
      m_nextSessionId(m_config.firstSessionId),
      m_nextToken(m_config.firstToken) {}

void IcomLanRadio::OnDatagram(Stream stream, Endpoint from, std::span<const std::uint8_t> datagram,
                              Clock::time_point now, std::vector<RadioOutput>& out) {
  // A datagram that does not decode is dropped without reply, but gone clients are still erased
  // below.
  std::optional<Packet> packet = Decode(datagram);
  if (packet) {
    if (stream == Stream::kControl) {
      OnControl(from, std::move(*packet), now, out);
    } else {
      OnCiv(from, std::move(*packet), now, out);
    }
  }
  // Erasing here invalidates Client pointers. This is done only after dispatch, because no pointer
  // outlives the call.
  std::erase_if(m_clients, [](const Client& client) { return client.gone; });
}

void IcomLanRadio::OnControl(Endpoint from, Packet packet, Clock::time_point now,
                             std::vector<RadioOutput>& out) {
  const Header& header = HeaderOf(packet);
  Client* client = FindByControl(from);
  // A session is keyed by control endpoint and peer ID. The same endpoint with a new sentId
  // removes the old session first, so its slot counts as free in the limit check.
  if (ControlHeader(packet, PacketType::kAreYouThere)) {
    if (client && client->controlStream.PeerId() != header.sentId) {
      Remove(*client, now, out);  // the same computer starts over
      client = nullptr;
    }
    if (!client) {
      // Gone clients still sit in the vector, so only live ones are counted. With 8 live sessions
      // a ninth endpoint gets no answer at all.
      if (std::count_if(m_clients.begin(), m_clients.end(), [](const Client& c) { return !c.gone; }) >=
          static_cast<std::ptrdiff_t>(kMaxClients)) {
        return;
      }
      // emplace_back may reallocate, so the client pointer is taken again from back().
      m_clients.emplace_back(from, m_nextSessionId++);
      client = &m_clients.back();
      client->controlStream.SetPeer(header.sentId);
      client->controlStream.Start(now);
    }
    SendUntracked(Stream::kControl, from, client->controlStream, PacketType::kIAmHere, header.seq, out);
    return;
  }
  // Everything else is dropped unless this endpoint has a session and its stream accepts the
  // header as coming from its peer.
  if (!client || !client->controlStream.IsFromPeer(header)) return;
  std::vector<Bytes> sends;
  std::vector<Packet> delivered;
  client->controlStream.Receive(std::move(packet), now, sends, delivered);
  for (Bytes& bytes : sends) out.push_back(RadioDatagram{Stream::kControl, from, std::move(bytes)});
  for (Packet& next : delivered) {
    // A disconnect earlier in the same batch marks the client gone, and the packets after it are
    // then ignored.
    if (!client->gone) HandleControl(*client, std::move(next), now, out);
  }
}

void IcomLanRadio::OnCiv(Endpoint from, Packet packet, Clock::time_point now, std::vector<RadioOutput>& out) {
  // Only the address and port announced in a granted stream request are answered.
  Client* client = FindByCiv(from);
  // FindByCiv matches only a stream holder at the exact address and port it announced.
  if (!client) return;
  const Header& header = HeaderOf(packet);
  if (ControlHeader(packet, PacketType::kAreYouThere)) {
    // A new or restarted CI-V session takes the next ID from the shared counter and clears
    // civOpen, so the client must open again.
    if (!client->civStream || client->civStream->PeerId() != header.sentId) {
      client->civStream.emplace(m_nextSessionId++, true);
      client->civStream->SetPeer(header.sentId);
      client->civStream->Start(now);
      client->civOpen = false;
    }
    SendUntracked(Stream::kCiv, from, *client->civStream, PacketType::kIAmHere, header.seq, out);
    return;
  }
  if (!client->civStream || !client->civStream->IsFromPeer(header)) return;
  std::vector<Bytes> sends;
  std::vector<Packet> delivered;
  client->civStream->Receive(std::move(packet), now, sends, delivered);
  for (Bytes& bytes : sends) out.push_back(RadioDatagram{Stream::kCiv, from, std::move(bytes)});
  for (Packet& next : delivered) {
    // HandleCiv may reset civStream on a disconnect, and the rest of the batch is then dropped.
    if (client->civStream) HandleCiv(*client, std::move(next), now, out);
  }
}

void IcomLanRadio::HandleControl(Client& client, Packet packet, Clock::time_point now,
                                 std::vector<RadioOutput>& out) {
  if (const Header* ready = ControlHeader(packet, PacketType::kAreYouReady)) {
    SendUntracked(Stream::kControl, client.control, client.controlStream, PacketType::kAreYouReady,
                  ready->seq, out);
  } else if (ControlHeader(packet, PacketType::kDisconnect)) {
    Event(RadioEventKind::kDisconnected, client, out);
    Remove(client, now, out);
  } else if (const auto* login = std::get_if<Login>(&packet)) {
    OnLogin(client, *login, now, out);
  } else if (const auto* token = std::get_if<Token>(&packet)) {
    OnToken(client, *token, now, out);
  } else if (const auto* request = std::get_if<StreamRequest>(&packet)) {
    OnStreamRequest(client, *request, now, out);
  }
}

void IcomLanRadio::OnLogin(Client& client, const Login& login, Clock::time_point now,
                           std::vector<RadioOutput>& out) {
  // A second login on a logged-in session gets no reply.
  if (client.loggedIn) return;
  // An empty configured user or password refuses every login.
  const bool accepted = !m_config.user.empty() && !m_config.password.empty() && login.user == m_user &&
                        login.password == m_password;
  // Name and token request are kept even on refusal, so the refusal event names the computer and
  // the reply echoes the token request.
  client.computerName = login.computerName;
  client.tokenRequest = login.sub.tokenRequest;
  LoginResponse response{{}, ReplyTo(login.sub, client), "FTTH"};
  if (accepted) {
    // A refused reply carries whatever client.token holds: 0 on a fresh session.
    client.token = m_nextToken++;
    client.loggedIn = true;
    response.sub.token = client.token;
  } else {
    response.sub.error = kLoginRefused;
  }
  SendControl(client, std::move(response), now, out);
  Event(accepted ? RadioEventKind::kLoggedIn : RadioEventKind::kLoginRefused, client, out);
}

void IcomLanRadio::OnToken(Client& client, const Token& token, Clock::time_point now,
                           std::vector<RadioOutput>& out) {
  // Replies and notices from a client, and any token packet before login, are ignored.
  if (!client.loggedIn || token.sub.direction != Direction::kRequest) return;
  // A wrong token is refused, but the session stays and may try again.
  if (token.sub.token != client.token) {
    Token reply{{}, ReplyTo(token.sub, client)};
    reply.sub.error = kRequestRefused;
    SendControl(client, std::move(reply), now, out);
    return;
  }
  switch (token.sub.kind) {
    case RequestKind::kTokenConfirm:
      // Capabilities go before conninfo, and the client learns the radio's identity from them.
      SendCapabilities(client, token.sub, now, out);
      SendConnInfo(client, now, out);
      return;
    case RequestKind::kTokenRenew:
      SendControl(client, Token{{}, ReplyTo(token.sub, client)}, now, out);
      return;
    case RequestKind::kStreamRelease: {
      Token reply{{}, ReplyTo(token.sub, client)};
      reply.sub.identity = m_config.identity;
      SendControl(client, std::move(reply), now, out);
      // Release drops the CI-V stream and broadcasts conninfo only if this client held the stream.
      Release(client, now, out);
      return;
    }
    case RequestKind::kTokenRemove:
      SendControl(client, Token{{}, ReplyTo(token.sub, client)}, now, out);
      Event(RadioEventKind::kTokenRemoved, client, out);
      // The session stays. Because OnLogin skips only logged-in clients, a new login on it is
      // accepted.
      client.loggedIn = false;
      Release(client, now, out);
      return;
    case RequestKind::kLogin:
    case RequestKind::kStream:
      return;
  }
}

void IcomLanRadio::OnStreamRequest(Client& client, const StreamRequest& request, Clock::time_point now,
                                   std::vector<RadioOutput>& out) {
  // A wrong token on a stream request gets no reply at all.
  if (!client.loggedIn || request.sub.token != client.token) return;
  Status status{{}, ReplyTo(request.sub, client)};
  status.sub.identity = m_config.identity;
  const Client* holder = Holder();
  // The request's port field is 32-bit. For example, 70000 or 0 is refused.
  const bool port16 = request.civPort > 0 && request.civPort <= 0xFFFF;
  // The current holder may request again. Only another holder blocks it.
  if ((holder && holder != &client) || !port16) {
    status.sub.error = kRequestRefused;
  } else if (request.sub.identity == m_config.identity) {
    status.civPort = m_config.civPort;
    status.audioPort = m_config.audioPort;
  }
  SendControl(client, status, now, out);
  if (status.civPort == 0) {
    Event(RadioEventKind::kStreamRefused, client, out);
    return;
  }
  // The CI-V endpoint is the control address plus the announced port. A different port discards
  // the old CI-V session.
  const Endpoint civ{client.control.ipv4, static_cast<std::uint16_t>(request.civPort)};
  if (civ != client.civ) {
    client.civStream.reset();
    client.civOpen = false;
  }
  client.civ = civ;
  client.holdsStream = true;
  Event(RadioEventKind::kStreamGranted, client, out);
  // Every logged-in client, the holder included, learns the new holder.
  SendConnInfoToAll(now, out);
}

void IcomLanRadio::HandleCiv(Client& client, Packet packet, Clock::time_point now,
                             std::vector<RadioOutput>& out) {
  if (const Header* ready = ControlHeader(packet, PacketType::kAreYouReady)) {
    SendUntracked(Stream::kCiv, client.civ, *client.civStream, PacketType::kAreYouReady, ready->seq, out);
  } else if (ControlHeader(packet, PacketType::kDisconnect)) {
    // Only the CI-V session goes. holdsStream stays, so the client may say "are you there" again
    // at the same endpoint.
    client.civStream.reset();
    client.civOpen = false;
    Event(RadioEventKind::kCivDisconnected, client, out);
  } else if (const auto* open = std::get_if<CivOpen>(&packet)) {
    // Only a change raises an event. A repeated open or close is silent.
    if (open->IsOpen() != client.civOpen) {
      client.civOpen = open->IsOpen();
      Event(client.civOpen ? RadioEventKind::kCivOpened : RadioEventKind::kCivClosed, client, out);
    }
  } else if (const auto* data = std::get_if<CivData>(&packet)) {
    for (Bytes& frame : SplitCivFrames(data->payload)) {
      // The frame is copied into the echo and then moved into the output, so the echo is queued
      // before the radio's answer. The frame is passed on whether or not CI-V is open.
      if (m_config.echo && client.civOpen) SendCivData(client, frame, now, out);
      // Built in place: GCC 12 sees uninitialised bytes in a moved temporary variant.
      out.emplace_back(std::in_place_type<ClientCivFrame>, ClientCivFrame{std::move(frame)});
    }
  }
}

void IcomLanRadio::OnTime(Clock::time_point now, std::vector<RadioOutput>& out) {
  for (Client& client : m_clients) {
    // Ticks may deliver a disconnect that removes the client, so gone is checked again before each
    // step.
    if (!client.gone) Tick(client, Stream::kControl, now, out);
    if (!client.gone && client.civStream) Tick(client, Stream::kCiv, now, out);
    if (client.gone) continue;
    Clock::time_point heard = client.controlStream.LastHeard();
    if (client.civStream) heard = std::max(heard, client.civStream->LastHeard());
    // The latest sign of life on either stream counts. For example, control heard at 0 s and CI-V
    // at 10 s means the client is dropped at 25 s.
    if (now - heard >= kClientSilence) {
      Event(RadioEventKind::kDroppedSilent, client, out);
      Remove(client, now, out);
    }
  }
  std::erase_if(m_clients, [](const Client& client) { return client.gone; });
}

void IcomLanRadio::Tick(Client& client, Stream stream, Clock::time_point now, std::vector<RadioOutput>& out) {
  // Called for kCiv only when civStream exists.
  UdpStream& session = stream == Stream::kControl ? client.controlStream : *client.civStream;
  std::vector<Bytes> sends;
  std::vector<Packet> delivered;
  session.OnTime(now, sends, delivered);
  const Endpoint to = stream == Stream::kControl ? client.control : client.civ;
  for (Bytes& bytes : sends) out.push_back(RadioDatagram{stream, to, std::move(bytes)});
  for (Packet& packet : delivered) {
    if (stream == Stream::kControl && !client.gone) HandleControl(client, std::move(packet), now, out);
    // civStream is checked for each packet because HandleCiv may reset it.
    if (stream == Stream::kCiv && client.civStream) HandleCiv(client, std::move(packet), now, out);
  }
}

bool IcomLanRadio::SendCivFrame(std::span<const std::uint8_t> frame, Clock::time_point now,
                                std::vector<RadioOutput>& out) {
  if (frame.empty() || frame.size() > kMaxCivFrame) return false;
  // Since at most one client holds the stream, the first match is the only one.
  for (Client& client : m_clients) {
    if (Streams(client)) {
      SendCivData(client, Bytes(frame.begin(), frame.end()), now, out);
      return true;
    }
  }
  return false;
}

bool IcomLanRadio::Streaming() const { return std::any_of(m_clients.begin(), m_clients.end(), Streams); }

// Static so that it can serve directly as the any_of predicate.
bool IcomLanRadio::Streams(const Client& client) {
  return !client.gone && client.holdsStream && client.civStream && client.civOpen;
}

std::optional<Clock::time_point> IcomLanRadio::NextDeadline() const {
  std::optional<Clock::time_point> deadline;
  auto consider = [&](std::optional<Clock::time_point> next) {
    if (next && (!deadline || *next < *deadline)) deadline = next;
  };
  for (const Client& client : m_clients) {
    consider(client.controlStream.NextDeadline());
    Clock::time_point heard = client.controlStream.LastHeard();
    if (client.civStream) {
      consider(client.civStream->NextDeadline());
      heard = std::max(heard, client.civStream->LastHeard());
    }
    // The silence deadline is always considered, so the result is empty only when there are no
    // clients.
    consider(heard + kClientSilence);
  }
  return deadline;
}

void IcomLanRadio::SendCapabilities(Client& client, const SubHeader& request, Clock::time_point now,
                                    std::vector<RadioOutput>& out) {
  // The reply always lists exactly one radio.
  SendControl(client, Capabilities{{}, ReplyTo(request, client), {Record(m_config)}}, now, out);
}

void IcomLanRadio::SendConnInfo(Client& client, Clock::time_point now, std::vector<RadioOutput>& out) {
  ConnInfo info;
  // An empty request gives kind kLogin and innerSeq 0, which is the conninfo notice's kind.
  info.sub = ReplyTo(SubHeader{}, client);
  info.radioName = m_config.radioName;
  info.sub.direction = Direction::kNotice;
  info.sub.identity = m_config.identity;
  // The holder may be the recipient itself.
  if (const Client* holder = Holder()) {
    info.busy = kStreaming;
    info.holderName = holder->computerName;
    info.holderIpv4 = holder->control.ipv4;
  }
  SendControl(client, std::move(info), now, out);
}

void IcomLanRadio::SendConnInfoToAll(Clock::time_point now, std::vector<RadioOutput>& out) {
  for (Client& client : m_clients) {
    if (client.loggedIn && !client.gone) SendConnInfo(client, now, out);
  }
}

void IcomLanRadio::SendCivData(Client& client, Bytes payload, Clock::time_point now,
                               std::vector<RadioOutput>& out) {
  // civSeq belongs to the client, not to the CI-V session: it is not reset by a new CI-V session
  // and wraps from 65535 to 0.
  Bytes bytes = client.civStream->SendTracked(CivData{{}, client.civSeq++, std::move(payload)}, now);
  out.push_back(RadioDatagram{Stream::kCiv, client.civ, std::move(bytes)});
}

void IcomLanRadio::SendControl(Client& client, Packet packet, Clock::time_point now,
                               std::vector<RadioOutput>& out) {
  out.push_back(RadioDatagram{Stream::kControl, client.control,
                              client.controlStream.SendTracked(std::move(packet), now)});
}

void IcomLanRadio::SendUntracked(Stream stream, const Endpoint& to, const UdpStream& session, PacketType type,
                                 std::uint16_t seq, std::vector<RadioOutput>& out) {
  // The header comes from the session but is not tracked, so it is encoded and sent as it is.
  out.push_back(RadioDatagram{stream, to, Encode(Control{session.Untracked(type, seq)})});
}

void IcomLanRadio::Event(RadioEventKind kind, const Client& client, std::vector<RadioOutput>& out) {
  out.push_back(RadioEvent{kind, client.control, client.computerName});
}

void IcomLanRadio::Release(Client& client, Clock::time_point now, std::vector<RadioOutput>& out) {
  client.civStream.reset();
  client.civOpen = false;
  // holdsStream is cleared before the broadcast, so the notices report the radio as free.
  if (!client.holdsStream) return;
  client.holdsStream = false;
  SendConnInfoToAll(now, out);
}

void IcomLanRadio::Remove(Client& client, Clock::time_point now, std::vector<RadioOutput>& out) {
  // gone is set before Release, so the broadcast skips the removed client.
  client.gone = true;
  client.loggedIn = false;
  Release(client, now, out);
}

IcomLanRadio::Client* IcomLanRadio::FindByControl(const Endpoint& from) {
  for (Client& client : m_clients) {
    if (!client.gone && client.control == from) return &client;
  }
  return nullptr;
}

IcomLanRadio::Client* IcomLanRadio::FindByCiv(const Endpoint& from) {
  for (Client& client : m_clients) {
    if (!client.gone && client.holdsStream && client.civ == from) return &client;
  }
  return nullptr;
}

const IcomLanRadio::Client* IcomLanRadio::Holder() const {
  for (const Client& client : m_clients) {
    if (!client.gone && client.holdsStream) return &client;
  }
  return nullptr;
}

// kind and innerSeq come from the request, while token and token request come from the session.
// identity and error stay zero unless the caller sets them.
SubHeader IcomLanRadio::ReplyTo(const SubHeader& request, const Client& client) const {
  SubHeader reply;
  reply.direction = Direction::kReply;
  reply.kind = request.kind;
  reply.innerSeq = request.innerSeq;
  reply.tokenRequest = client.tokenRequest;
  reply.token = client.token;
  return reply;
}

}  // namespace varnel::icom_lan
