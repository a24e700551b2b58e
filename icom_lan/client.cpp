/*
 * Runs the client side of an Icom LAN session as a state machine without a clock or socket of its
 * own: the caller feeds datagrams and time, and each call appends datagrams to send, received CI-V
 * frames and status changes to an output vector. On the control stream it answers the handshake,
 * logs in, confirms the token, waits for the radio's connection notice and asks for the stream;
 * the status reply names the radio's CI-V port, where the same handshake and a CI-V open follow.
 * m_control and m_civ turn packets into sends and delivered packets, while m_step and
 * m_stepDeadline hold where the session is and when that step times out. The caller calls OnTime
 * at the time NextDeadline gives; once the step is kDone, OnDatagram, OnTime and Close do nothing.
 */
#include "icom_lan/client.h"

#include <algorithm>

namespace varnel::icom_lan {

namespace {

// Deadline of steps that wait without a timeout (kBusy, kConnected); NextDeadline still takes the
// earlier stream, silence, renewal and reopen times.
constexpr Clock::time_point kNever = Clock::time_point::max();
// Magic byte of the CI-V open packet: OpenCiv and the reopen send 0x04, SayGoodbye sends 0x00.
constexpr std::uint8_t kCivOpenMagic = 0x04;
constexpr std::uint8_t kCivCloseMagic = 0x00;
// "Are you ready" goes out with sequence 1; "are you there" and disconnect go out with 0.
constexpr std::uint16_t kAreYouReadySeq = 1;

}  // namespace

// The streams and the token request read m_config after it has taken the config, so m_config must
// stay declared before them.
IcomLanClient::IcomLanClient(ClientConfig config)
    : m_config(std::move(config)),
      m_control(m_config.controlId, false),
      m_civ(m_config.civId, false),
      m_tokenRequest(m_config.tokenRequest) {}

// "Are you there" repeats every kHandshakeRepeat until m_stepGiveUp, one kAnswerTimeout from now,
// when OnStepTimeout fails with kNoAnswer.
void IcomLanClient::Start(Clock::time_point now, std::vector<ClientOutput>& out) {
  SetState(ClientState::kConnecting, out);
  SendUntracked(Stream::kControl, PacketType::kAreYouThere, 0, out);
  Enter(Step::kControlHere, now + kHandshakeRepeat);
  m_stepGiveUp = now + kAnswerTimeout;
}

void IcomLanClient::OnDatagram(Stream stream, std::span<const std::uint8_t> datagram, Clock::time_point now,
                               std::vector<ClientOutput>& out) {
  if (m_step == Step::kDone) return;
  if (stream == Stream::kCiv && m_radioCivPort == 0) return;  // no CI-V stream asked for yet
  std::optional<Packet> packet = Decode(datagram);
  if (!packet) return;
  UdpStream& session = stream == Stream::kControl ? m_control : m_civ;
  const Header& header = HeaderOf(*packet);
  // Until a stream's handshake is answered, only the answer counts.
  if (!session.IsFromPeer(header) || (!session.PeerId() && header.type != PacketType::kIAmHere)) return;
  // The stream returns packets it must send itself and packets ready to act on; its sends go out
  // before any delivered packet is handled.
  std::vector<Bytes> sends;
  std::vector<Packet> delivered;
  session.Receive(std::move(*packet), now, sends, delivered);
  EmitAll(stream, sends, out);
  Dispatch(stream, delivered, now, out);
}

// Stops at kDone, so packets that follow a failure or finished close in the same batch are
// dropped.
void IcomLanClient::Dispatch(Stream stream, std::vector<Packet>& packets, Clock::time_point now,
                             std::vector<ClientOutput>& out) {
  for (Packet& packet : packets) {
    if (m_step == Step::kDone) return;
    if (stream == Stream::kControl) {
      HandleControl(std::move(packet), now, out);
    } else {
      HandleCiv(std::move(packet), now, out);
    }
  }
}

bool IcomLanClient::Handshake(Stream stream, const Header& header, Step here, Step ready,
                              Clock::time_point now, std::vector<ClientOutput>& out) {
  if (header.type == PacketType::kIAmHere && m_step == here) {
    UdpStream& session = stream == Stream::kControl ? m_control : m_civ;
    session.SetPeer(header.sentId);
    session.Start(now);
    SendUntracked(stream, PacketType::kAreYouReady, kAreYouReadySeq, out);
    Enter(ready, now + kReadyWait);
  } else if (header.type == PacketType::kAreYouReady && m_step == ready) {
    return true;
  } else if (header.type == PacketType::kDisconnect && m_step != Step::kClosing) {
    Fail(ClientState::kLinkLost, now, out);
  }
  return false;
}

void IcomLanClient::HandleControl(Packet packet, Clock::time_point now, std::vector<ClientOutput>& out) {
  if (const auto* control = std::get_if<Control>(&packet)) {
    if (Handshake(Stream::kControl, control->header, Step::kControlHere, Step::kControlReady, now, out))
      SendLogin(now, out);
  } else if (const auto* response = std::get_if<LoginResponse>(&packet)) {
    // A response to someone else's login carries another token request.
    if (m_step != Step::kLoginResponse || response->sub.tokenRequest != m_tokenRequest) return;
    if (response->sub.error != 0) {
      Fail(ClientState::kWrongLogin, now, out);
      return;
    }
    // Every later request carries this token through NextSubHeader; the renewal period starts
    // here.
    m_token = response->sub.token;
    SendToken(RequestKind::kTokenConfirm, now, out);
    m_nextRenew = now + kTokenRenewPeriod;
    Enter(Step::kRadioNotice, now + kAnswerTimeout);
  } else if (const auto* caps = std::get_if<Capabilities>(&packet)) {
    // Only the first listed radio, and only while the step is at or before kBusy, so the record
    // cannot change once the stream is asked for.
    if (!caps->radios.empty() && m_step <= Step::kBusy) m_radio = caps->radios.front();
  } else if (const auto* info = std::get_if<ConnInfo>(&packet)) {
    OnConnInfo(*info, now, out);
  } else if (const auto* status = std::get_if<Status>(&packet)) {
    OnStatus(*status, now, out);
  } else if (const auto* token = std::get_if<Token>(&packet)) {
    // Only replies count; the radio's own requests are ignored.
    if (token->sub.direction != Direction::kReply) return;
    if (token->sub.kind == RequestKind::kTokenRenew && token->sub.error != 0 && LoggedIn()) {
      // The radio no longer knows our token: take the one it offers and ask
      // for the stream again under it.
      m_tokenRequest = token->sub.tokenRequest;
      m_token = token->sub.token;
      // While the stream is still being asked for, only within the requests' number.
      if (m_step > Step::kStatus || (m_step == Step::kStatus && m_streamRequests < kStreamRequests))
        SendStreamRequest(now, out);
    } else if (token->sub.kind == RequestKind::kTokenRemove && m_step == Step::kClosing) {
      FinishClosing(out);
    }
  }
}

// Acted on only after the token confirm or while busy. The first notice makes the radio record
// when Capabilities gave none; later notices must match its identity. Free asks for the stream;
// busy waits with no deadline for another notice.
void IcomLanClient::OnConnInfo(const ConnInfo& info, Clock::time_point now, std::vector<ClientOutput>& out) {
  if (m_step != Step::kRadioNotice && m_step != Step::kBusy) return;
  if (m_radio && info.sub.identity != m_radio->identity) return;  // another radio of the same server
  if (!m_radio) {
    m_radio = RadioRecord{};
    m_radio->identity = info.sub.identity;
    m_radio->name = info.radioName;
  }
  if (info.busy == kFree) {
    SendStreamRequest(now, out);
    return;
  }
  // Busy 1: another client streams; busy 2: wfserver has not heard from its rig yet.
  const std::string holder = info.busy == kStreaming ? info.holderName : std::string();
  // Holder name and IPv4 are reported only for busy 1; otherwise empty and 0.
  const std::uint32_t address = info.busy == kStreaming ? info.holderIpv4 : 0;
  Enter(Step::kBusy, kNever);
  SetState(ClientState::kBusy, out, holder, address);
}

// Once the stream is granted, only a disconnect matters (kStreamDropped). In kStatus an error or
// disconnect refuses, port 0 waits to retry until kStreamRequests requests are used, and a port
// starts the CI-V handshake.
void IcomLanClient::OnStatus(const Status& status, Clock::time_point now, std::vector<ClientOutput>& out) {
  if (m_step > Step::kStatus && m_step <= Step::kConnected) {
    if (status.disconnected) Fail(ClientState::kStreamDropped, now, out);
    return;
  }
  if (m_step != Step::kStatus) return;
  if (status.sub.error != 0 || status.disconnected) {
    Fail(ClientState::kStreamRefused, now, out);
  } else if (status.civPort == 0) {
    if (m_streamRequests >= kStreamRequests) {
      Fail(ClientState::kStreamRefused, now, out);
    } else {
      // Timed from the request: the same answer again does not put it off.
      Enter(Step::kStatus, m_lastStreamRequest + kStreamRetryAfter);
    }
  } else {
    // Must be set before the first CI-V send: Emit addresses CI-V datagrams to this port, and
    // OnDatagram ignores the CI-V stream while it is 0.
    m_radioCivPort = status.civPort;
    SendUntracked(Stream::kCiv, PacketType::kAreYouThere, 0, out);
    Enter(Step::kCivHere, now + kHandshakeRepeat);
    m_stepGiveUp = now + kAnswerTimeout;
  }
}

void IcomLanClient::HandleCiv(Packet packet, Clock::time_point now, std::vector<ClientOutput>& out) {
  if (const auto* control = std::get_if<Control>(&packet)) {
    if (Handshake(Stream::kCiv, control->header, Step::kCivHere, Step::kCivReady, now, out))
      OpenCiv(now, out);
  } else if (const auto* data = std::get_if<CivData>(&packet)) {
    // Data before the CI-V open is dropped; each piece that arrives holds off the reopen in
    // OnTime.
    if (m_step != Step::kConnected) return;
    m_lastCivData = now;
    for (const Bytes& frame : SplitCivFrames(data->payload)) {
      // No radio sends a longer frame; a longer piece goes on cut, as the
      // same bytes would come from a line.
      for (std::size_t at = 0; at < frame.size(); at += kMaxCivFrame) {
        const auto begin = frame.begin() + static_cast<std::ptrdiff_t>(at);
        const auto end =
            frame.begin() + static_cast<std::ptrdiff_t>(std::min(frame.size(), at + kMaxCivFrame));
        // Built in place: GCC 12 sees uninitialised bytes in a moved temporary variant.
        out.emplace_back(std::in_place_type<ReceivedCivFrame>, ReceivedCivFrame{Bytes(begin, end)});
      }
    }
  }
}

// No step deadline from here; counting now as last data makes the first reopen wait a full
// kCivReopenAfter.
void IcomLanClient::OpenCiv(Clock::time_point now, std::vector<ClientOutput>& out) {
  Enter(Step::kConnected, kNever);
  SendCivOpen(kCivOpenMagic, now, out);
  m_lastCivData = now;
  SetState(ClientState::kConnected, out);
}

void IcomLanClient::OnTime(Clock::time_point now, std::vector<ClientOutput>& out) {
  for (Stream stream : {Stream::kControl, Stream::kCiv}) {
    // What one stream delivers may end the session (the token remove's reply
    // held in the reorder window): the other then sends nothing more.
    if (m_step == Step::kDone) return;
    UdpStream& session = stream == Stream::kControl ? m_control : m_civ;
    std::vector<Bytes> sends;
    std::vector<Packet> delivered;
    session.OnTime(now, sends, delivered);
    EmitAll(stream, sends, out);
    Dispatch(stream, delivered, now, out);
  }
  if (m_step == Step::kDone) return;

  // CI-V silence does not count while closing; control silence counts in every step once its
  // stream has started.
  const bool civSilent =
      m_civ.Started() && m_step != Step::kClosing && now - m_civ.LastHeard() >= kLinkSilence;
  if ((m_control.Started() && now - m_control.LastHeard() >= kLinkSilence) || civSilent) {
    Fail(ClientState::kLinkLost, now, out);
    return;
  }
  if (m_step == Step::kClosing) {
    // The goodbye wait ends the close even without the token-remove reply.
    if (now >= m_stepDeadline) FinishClosing(out);
    return;
  }
  // A step timeout may end the session; LoggedIn is false at kDone, so no renewal follows it.
  if (now >= m_stepDeadline) OnStepTimeout(now, out);
  if (LoggedIn() && now >= m_nextRenew) {
    SendToken(RequestKind::kTokenRenew, now, out);
    m_nextRenew = now + kTokenRenewPeriod;
  }
  // Radios start forwarding CI-V only after the open; ask again while nothing comes.
  if (m_step == Step::kConnected && now >= std::max(m_lastCivData, m_lastCivOpen) + kCivReopenAfter) {
    SendCivOpen(kCivOpenMagic, now, out);
  }
}

// Handshake steps repeat "are you there" until give-up; ready steps move on without the answer;
// kStatus asks again until kStreamRequests are used; login and notice give up. kBusy and
// kConnected wait with kNever.
void IcomLanClient::OnStepTimeout(Clock::time_point now, std::vector<ClientOutput>& out) {
  switch (m_step) {
    case Step::kControlHere:
    case Step::kCivHere: {
      if (now >= m_stepGiveUp) {
        Fail(ClientState::kNoAnswer, now, out);
        return;
      }
      SendUntracked(m_step == Step::kControlHere ? Stream::kControl : Stream::kCiv, PacketType::kAreYouThere,
                    0, out);
      m_stepDeadline = now + kHandshakeRepeat;
      return;
    }
    case Step::kControlReady:
      SendLogin(now, out);  // some radios never answer "are you ready"
      return;
    case Step::kCivReady:
      OpenCiv(now, out);  // likewise
      return;
    case Step::kStatus:
      if (m_streamRequests < kStreamRequests) {
        SendStreamRequest(now, out);
      } else {
        Fail(ClientState::kNoAnswer, now, out);
      }
      return;
    case Step::kLoginResponse:
    case Step::kRadioNotice:
      Fail(ClientState::kNoAnswer, now, out);
      return;
    case Step::kBusy:
    case Step::kConnected:
    case Step::kClosing:
    case Step::kDone:
      return;
  }
}

// Returns false and sends nothing unless connected and the frame holds 1 to kMaxCivFrame bytes.
// CI-V data and opens share m_civSeq, one number each.
bool IcomLanClient::SendCivFrame(std::span<const std::uint8_t> frame, Clock::time_point now,
                                 std::vector<ClientOutput>& out) {
  if (m_step != Step::kConnected || frame.empty() || frame.size() > kMaxCivFrame) return false;
  Emit(Stream::kCiv, m_civ.SendTracked(CivData{{}, m_civSeq++, Bytes(frame.begin(), frame.end())}, now), out);
  return true;
}

// Before login only a control disconnect, and only when the peer is known; after it, the goodbye
// and kGoodbyeWait for the token-remove reply, which HandleControl or OnTime finishes.
void IcomLanClient::Close(Clock::time_point now, std::vector<ClientOutput>& out) {
  if (m_step == Step::kDone || m_step == Step::kClosing) return;
  if (!LoggedIn()) {
    if (m_control.PeerId()) SendUntracked(Stream::kControl, PacketType::kDisconnect, 0, out);
    m_step = Step::kDone;
    SetState(ClientState::kClosed, out);
    return;
  }
  SayGoodbye(now, out);
  Enter(Step::kClosing, now + kGoodbyeWait);
  SetState(ClientState::kClosing, out);
}

// CI-V close and disconnect only once the CI-V peer is known, the close only when connected; the
// control disconnect is left to FinishClosing or Fail.
void IcomLanClient::SayGoodbye(Clock::time_point now, std::vector<ClientOutput>& out) {
  if (m_civ.PeerId()) {
    if (m_step == Step::kConnected) SendCivOpen(kCivCloseMagic, now, out);
    SendUntracked(Stream::kCiv, PacketType::kDisconnect, 0, out);
  }
  if (LoggedIn()) SendToken(RequestKind::kTokenRemove, now, out);
}

void IcomLanClient::FinishClosing(std::vector<ClientOutput>& out) {
  SendUntracked(Stream::kControl, PacketType::kDisconnect, 0, out);
  m_step = Step::kDone;
  SetState(ClientState::kClosed, out);
}

// While closing, the goodbye has already gone out and is not repeated.
void IcomLanClient::Fail(ClientState failure, Clock::time_point now, std::vector<ClientOutput>& out) {
  // The radio frees a session sooner when told; on a dead link this costs nothing.
  if (m_step != Step::kClosing) SayGoodbye(now, out);
  if (m_control.PeerId()) SendUntracked(Stream::kControl, PacketType::kDisconnect, 0, out);
  m_step = Step::kDone;
  SetState(failure, out);
}

// Reached from the ready-step on "are you ready" or on its timeout; the reply must come within
// kAnswerTimeout.
void IcomLanClient::SendLogin(Clock::time_point now, std::vector<ClientOutput>& out) {
  Login login{{},
              NextSubHeader(Direction::kRequest, RequestKind::kLogin),
              EncodeCredential(m_config.user),
              EncodeCredential(m_config.password),
              m_config.computerName};
  Emit(Stream::kControl, m_control.SendTracked(std::move(login), now), out);
  Enter(Step::kLoginResponse, now + kAnswerTimeout);
  SetState(ClientState::kLoggingIn, out);
}

void IcomLanClient::SendToken(RequestKind kind, Clock::time_point now, std::vector<ClientOutput>& out) {
  Token token{{}, NextSubHeader(Direction::kRequest, kind)};
  token.sub.identity = kTokenIdentity;
  Emit(Stream::kControl, m_control.SendTracked(token, now), out);
}

// Each request counts toward kStreamRequests and stamps m_lastStreamRequest, which times the retry
// in OnStatus. m_radio must hold a record here.
void IcomLanClient::SendStreamRequest(Clock::time_point now, std::vector<ClientOutput>& out) {
  ++m_streamRequests;
  m_lastStreamRequest = now;
  StreamRequest request;
  request.sub = NextSubHeader(Direction::kRequest, RequestKind::kStream);
  request.sub.identity = m_radio->identity;
  request.radioName = m_radio->name;
  request.user = EncodeCredential(m_config.user);
  request.civPort = m_config.localCivPort;
  request.audioPort = m_config.localAudioPort;
  Emit(Stream::kControl, m_control.SendTracked(std::move(request), now), out);
  // The first request enters kStatus; retries within kStatus only push its deadline; requests
  // after the grant leave the step as it is.
  if (m_step < Step::kStatus) {
    Enter(Step::kStatus, now + kAnswerTimeout);
    SetState(ClientState::kOpeningStream, out);
  } else if (m_step == Step::kStatus) {
    m_stepDeadline = now + kAnswerTimeout;
  }
}

void IcomLanClient::SendCivOpen(std::uint8_t magic, Clock::time_point now, std::vector<ClientOutput>& out) {
  Emit(Stream::kCiv, m_civ.SendTracked(CivOpen{{}, m_civSeq++, magic}, now), out);
  m_lastCivOpen = now;
}

// For handshake and disconnect packets, encoded straight from the stream's header rather than sent
// through SendTracked.
void IcomLanClient::SendUntracked(Stream stream, PacketType type, std::uint16_t seq,
                                  std::vector<ClientOutput>& out) {
  const UdpStream& session = stream == Stream::kControl ? m_control : m_civ;
  Emit(stream, Encode(Control{session.Untracked(type, seq)}), out);
}

void IcomLanClient::Emit(Stream stream, Bytes bytes, std::vector<ClientOutput>& out) {
  // Control goes to the configured port, CI-V to the port the status named, 0 until then.
  const std::uint16_t port = stream == Stream::kControl ? m_config.controlPort : m_radioCivPort;
  out.push_back(OutgoingDatagram{stream, port, std::move(bytes)});
}

void IcomLanClient::EmitAll(Stream stream, std::vector<Bytes>& sends, std::vector<ClientOutput>& out) {
  for (Bytes& bytes : sends) Emit(stream, std::move(bytes), out);
}

void IcomLanClient::Enter(Step step, Clock::time_point deadline) {
  m_step = step;
  m_stepDeadline = deadline;
}

// Every state change is recorded and reported as a status output; holder fields are filled only
// for busy.
void IcomLanClient::SetState(ClientState state, std::vector<ClientOutput>& out, std::string holderName,
                             std::uint32_t holderIpv4) {
  m_state = state;
  out.push_back(ClientStatus{state, std::move(holderName), holderIpv4});
}

// Each request takes the next inner sequence and the current token request and token, so after a
// failed renewal swaps them, later requests carry the new ones.
SubHeader IcomLanClient::NextSubHeader(Direction direction, RequestKind kind) {
  SubHeader sub;
  sub.direction = direction;
  sub.kind = kind;
  sub.innerSeq = m_innerSeq++;
  sub.tokenRequest = m_tokenRequest;
  sub.token = m_token;
  return sub;
}

// Between the token confirm and a close or failure.
bool IcomLanClient::LoggedIn() const { return m_step >= Step::kRadioNotice && m_step <= Step::kConnected; }

// Nothing only at kDone; otherwise the earliest of the step deadline, the streams', both silence
// limits, the renewal and the CI-V reopen, which is kNever when none applies.
std::optional<Clock::time_point> IcomLanClient::NextDeadline() const {
  if (m_step == Step::kDone) return std::nullopt;
  Clock::time_point deadline = m_stepDeadline;
  for (const UdpStream* session : {&m_control, &m_civ}) {
    if (auto next = session->NextDeadline()) deadline = std::min(deadline, *next);
  }
  if (m_control.Started()) deadline = std::min(deadline, m_control.LastHeard() + kLinkSilence);
  if (m_civ.Started() && m_step != Step::kClosing)
    deadline = std::min(deadline, m_civ.LastHeard() + kLinkSilence);
  if (LoggedIn()) deadline = std::min(deadline, m_nextRenew);
  if (m_step == Step::kConnected)
    deadline = std::min(deadline, std::max(m_lastCivData, m_lastCivOpen) + kCivReopenAfter);
  return deadline;
}

}  // namespace varnel::icom_lan
