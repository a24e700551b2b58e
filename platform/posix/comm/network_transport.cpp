#include "comm/network_transport.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "comm/comm_device.h"
#include "comm/failure_texts.h"
#include "comm/name_lookup.h"
#include "kernel/errno_to_win32.h"
#include "kernel/last_failure.h"

namespace varnel::posix {
namespace {

constexpr BYTE kOptionsWeEnable[] = {telnet::kBinaryOption, telnet::kSuppressGoAheadOption,
                                     telnet::kComPortOption};
constexpr BYTE kOptionsTheServerMayEnable[] = {telnet::kBinaryOption, telnet::kSuppressGoAheadOption};
constexpr std::size_t kLargestReceive = 64 * 1024;
// Send takes no more while this much waits for the socket: the program's
// write then stays pending, as on a slow serial line.
constexpr std::size_t kLargestBacklog = 64 * 1024;
// What may wait for a server that does not read: the program's bytes
// (escaped, at most twice their size) and what Varnel says to the server
// itself (answers to its negotiation, commands). A server that lets more pile
// up is not serving the port: the connection ends, as if it were lost, rather
// than grow without end.
constexpr std::size_t kLargestUnsentControl = 64 * 1024;
constexpr std::size_t kLargestUnsent = 2 * kLargestBacklog + kLargestUnsentControl;
// While bytes wait, the socket is offered them this often, whether or not it
// says it takes more: it says so only once it has room for much more, and any
// room the server made meanwhile is progress, which resets the stall clock.
constexpr std::chrono::seconds kOfferEvery{1};

using Clock = NetworkTransport::Clock;

int MillisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::max<long long>(left, 0));
}

// A connected, non-blocking socket, or -1 with the errno of the failure.
int ConnectSocket(const addrinfo& to, Clock::time_point deadline, int* error) {
  const int fd = ::socket(to.ai_family, to.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, to.ai_protocol);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  int result = ::connect(fd, to.ai_addr, to.ai_addrlen);
  if (result != 0 && errno == EINPROGRESS) {
    pollfd pending{fd, POLLOUT, 0};
    int ready = 0;
    do {
      ready = ::poll(&pending, 1, MillisecondsUntil(deadline));
    } while (ready < 0 && errno == EINTR);
    socklen_t size = sizeof result;
    if (ready == 0) {
      result = ETIMEDOUT;
    } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &size) != 0) {
      result = errno;
    }
    errno = result;
  }
  if (result != 0) {
    *error = errno;
    ::close(fd);
    return -1;
  }
  const int on = 1;
  // A CI-V command is a few bytes that wait for an answer: no Nagle delay.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  return fd;
}

}  // namespace

std::unique_ptr<NetworkTransport> NetworkTransport::Connect(const NetworkPortAddress& address,
                                                            std::string name,
                                                            std::function<void()> wakeIoThread,
                                                            Failure* failure) {
  *failure = {};
  const Clock::time_point deadline = Clock::now() + kAnswerBound;
  const std::optional<ResolvedName> resolved = ResolveName(address, SOCK_STREAM, deadline, name, failure);
  if (!resolved) return nullptr;
  int lastErrno = ECONNREFUSED;
  int fd = -1;
  for (const addrinfo* to = resolved->First(); to && fd < 0; to = to->ai_next)
    fd = ConnectSocket(*to, deadline, &lastErrno);
  if (fd < 0) {
    *failure = NetworkPortUnusable(Win32ErrorFromErrno(lastErrno), lastErrno, name);
    return nullptr;
  }
  const bool comPortControl = address.protocol == NetworkProtocol::kComPortControl;
  std::unique_ptr<NetworkTransport> transport(
      new NetworkTransport(fd, comPortControl, std::move(name), std::move(wakeIoThread), deadline));
  if (comPortControl) {
    transport->options_.Ask(telnet::kWill, telnet::kComPortOption, transport->outgoing_);
    transport->options_.Ask(telnet::kWill, telnet::kBinaryOption, transport->outgoing_);
    transport->options_.Ask(telnet::kDo, telnet::kBinaryOption, transport->outgoing_);
    transport->options_.Ask(telnet::kDo, telnet::kSuppressGoAheadOption, transport->outgoing_);
    transport->Flush();  // a new connection's buffer takes these few bytes
  }
  return transport;
}

NetworkTransport::NetworkTransport(int socket, bool comPortControl, std::string name,
                                   std::function<void()> wakeIoThread, Clock::time_point readyBy)
    : socket_(socket),
      comPortControl_(comPortControl),
      name_(std::move(name)),
      wakeIoThread_(std::move(wakeIoThread)),
      readyBy_(readyBy),
      options_(kOptionsWeEnable, kOptionsTheServerMayEnable),
      received_(kLargestReceive) {}

DWORD NetworkTransport::AwaitAnswer(KernelLock& lock, Clock::time_point deadline,
                                    const std::function<bool()>& done) {
  while (!(done() || broken_ || interrupted_)) {
    if (!answered_.WaitUntil(lock, deadline)) break;
  }
  if (interrupted_) return ERROR_OPERATION_ABORTED;
  if (broken_) return ERROR_ACCESS_DENIED;  // as for a removed device
  return done() ? ERROR_SUCCESS : ERROR_SEM_TIMEOUT;
}

DWORD NetworkTransport::AwaitReady(KernelLock& lock) {
  if (!comPortControl_) return ERROR_SUCCESS;
  const auto decided = [this] {
    return options_.Ours(telnet::kComPortOption) != telnet::Options::State::kAsked;
  };
  if (DWORD error = AwaitAnswer(lock, readyBy_, decided)) return error;
  // A server that refuses the option cannot carry the port's settings.
  if (options_.Ours(telnet::kComPortOption) != telnet::Options::State::kOn) return ERROR_NOT_SUPPORTED;
  SendCommand({comport::kSetLineStateMask, comport::kLineStateErrors});
  SendCommand({comport::kSetModemStateMask, comport::kModemStateAll});
  return ERROR_SUCCESS;
}

void NetworkTransport::MarkBroken(int systemError) {
  if (!broken_) TraceFailure("the network port", ConnectionLost(systemError, name_));
  broken_ = true;
  answered_.NotifyAll();
}

void NetworkTransport::Abandon(int systemError) {
  MarkBroken(systemError);
  // The I/O thread, perhaps asleep waiting for the socket to take more,
  // sees the hang-up and ends what is pending.
  ::shutdown(socket_, SHUT_RDWR);
}

bool NetworkTransport::WithinUnsentBound() {
  if (Unsent() <= kLargestUnsent) return true;
  Abandon(ENOBUFS);
  return false;
}

DeviceTransport::Received NetworkTransport::Receive(ByteRing& input, short pollEvents) {
  const std::size_t room = std::min(input.Space(), received_.size());
  if (room == 0 && !(pollEvents & (POLLHUP | POLLERR | POLLNVAL))) return Received::kNothing;
  // Decoding only ever shortens the bytes, so what is read always fits.
  const ssize_t n = ::recv(socket_, received_.data(), room, MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    MarkBroken(n == 0 ? 0 : errno);  // the server closed the connection, or it was lost
    return Received::kGone;
  }
  if (n < 0) return Received::kNothing;
  std::size_t data = static_cast<std::size_t>(n);
  if (comPortControl_) data = decoder_.Decode(received_.data(), data, *this);
  // Answers to the server's negotiation; one that asks faster than it reads
  // the answers is cut off.
  if (HasUnsentOutput() && !(Flush() && WithinUnsentBound())) return Received::kGone;
  input.Append(received_.data(), data);
  return data > 0 ? Received::kBytes : Received::kNothing;
}

long NetworkTransport::Send(const BYTE* bytes, std::size_t size) {
  if (broken_) {
    errno = EPIPE;
    return -1;
  }
  if (outgoing_.size() - sent_ >= kLargestBacklog &&
      (!Flush() || outgoing_.size() - sent_ >= kLargestBacklog)) {
    errno = broken_ ? EPIPE : EAGAIN;
    return -1;
  }
  const std::size_t taken = std::min(size, kLargestBacklog);
  if (comPortControl_)
    telnet::AppendEscaped(outgoing_, {bytes, taken},
                          options_.Ours(telnet::kBinaryOption) != telnet::Options::State::kOn);
  else
    outgoing_.insert(outgoing_.end(), bytes, bytes + taken);
  if (!Flush()) {
    errno = EPIPE;
    return -1;
  }
  return static_cast<long>(taken);
}

bool NetworkTransport::Flush() {
  if (broken_) return false;
  while (sent_ < outgoing_.size()) {
    const ssize_t n =
        ::send(socket_, outgoing_.data() + sent_, outgoing_.size() - sent_, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent_ += static_cast<std::size_t>(n);
      waitingSince_.reset();  // however slowly it reads, the server reads
    } else if (n < 0 && errno == EAGAIN) {
      const Clock::time_point now = Clock::now();
      lastOffered_ = now;
      if (!waitingSince_) {
        waitingSince_ = now;
      } else if (now - *waitingSince_ >= kStallBound) {
        Abandon(ETIMEDOUT);
        return false;
      }
      // A server that reads slowly never lets the buffer empty: what it took
      // is dropped here, or the buffer would keep all that was ever sent.
      if (sent_ >= outgoing_.size() / 2) {
        outgoing_.erase(outgoing_.begin(), outgoing_.begin() + static_cast<std::ptrdiff_t>(sent_));
        sent_ = 0;
      }
      wakeIoThread_();  // it goes on when the socket takes more, or at FlushDue
      return true;
    } else if (!(n < 0 && errno == EINTR)) {
      MarkBroken(n < 0 ? errno : EPIPE);
      return false;
    }
  }
  outgoing_.clear();
  sent_ = 0;
  waitingSince_.reset();
  return true;
}

std::optional<Clock::time_point> NetworkTransport::FlushDue() const {
  if (broken_ || !waitingSince_) return std::nullopt;
  return std::min(lastOffered_ + kOfferEvery, *waitingSince_ + kStallBound);
}

void NetworkTransport::OnNegotiation(BYTE verb, BYTE option) {
  options_.Receive(verb, option, outgoing_);
  decoder_.SetPeerSendsBinary(options_.Theirs(telnet::kBinaryOption) == telnet::Options::State::kOn);
  if (option == telnet::kComPortOption) answered_.NotifyAll();
}

void NetworkTransport::OnSubnegotiation(BYTE option, std::span<const BYTE> body) {
  if (option != telnet::kComPortOption) return;
  const std::optional<comport::Setting> message = comport::ParseServerMessage(body);
  if (!message) return;
  const BYTE state = static_cast<BYTE>(message->value);
  switch (message->command) {
    case comport::kNotifyModemState:
      events_ |= comport::CommEventsFromModemState(state);
      break;
    case comport::kNotifyLineState:
      events_ |= comport::CommEventsFromLineState(state);
      errors_ |= comport::CommErrorsFromLineState(state);
      break;
    default:
      if (!awaited_ || awaited_->queryAnswered) break;
      if (message->command == awaited_->query) {
        awaited_->queryAnswered = true;
        answered_.NotifyAll();
      } else if (message->command == awaited_->setting) {
        awaited_->value = message->value;
      }
      break;
  }
}

void NetworkTransport::SendCommand(const comport::Setting& setting) {
  std::vector<BYTE> command;
  comport::AppendCommand(command, setting);
  // The same command still waiting right before it (a purge before each of
  // the program's writes, to a server that has stopped reading) changes
  // nothing when sent twice.
  if (Unsent() >= command.size() && std::equal(command.begin(), command.end(),
                                               outgoing_.end() - static_cast<std::ptrdiff_t>(command.size())))
    return;
  outgoing_.insert(outgoing_.end(), command.begin(), command.end());
  if (Flush()) WithinUnsentBound();
}

DWORD NetworkTransport::TakeEvents() { return std::exchange(events_, 0); }

DWORD NetworkTransport::TakeErrors() { return std::exchange(errors_, 0); }

DWORD NetworkTransport::ReadState(const DCB& remembered, DCB* out) {
  // What the server acknowledged last: SetCommState fails on any refusal.
  *out = remembered;
  out->DCBlength = sizeof(DCB);
  return ERROR_SUCCESS;
}

DWORD NetworkTransport::ApplyState(const LineDescription& line, KernelLock& lock) {
  // A raw server keeps the settings of its own configuration.
  if (!comPortControl_) return line.Outcome();
  // One at a time, each acknowledged, so that a refusal stops there as on a
  // local port: the settings before it are in force, those after it untried.
  // The window thread sets them: all of them together are bounded.
  const Clock::time_point deadline = Clock::now() + kAnswerBound;
  for (const comport::Setting& setting : comport::SettingsFor(line)) {
    const comport::Setting query = comport::AlwaysAnsweredQueryAfter(setting);
    awaited_ = AwaitedAnswer{setting.command, query.command, std::nullopt, false};
    SendCommand(setting);
    SendCommand(query);
    const DWORD error = AwaitAnswer(lock, deadline, [&] { return awaited_->queryAnswered; });
    const std::optional<std::uint32_t> answer = awaited_->value;
    awaited_.reset();
    if (error) return error;
    // Unanswered: a line setting the device cannot take; a modem line the
    // device does not have, which a local port without modem lines ignores too.
    if (!answer && !comport::DrivesAModemLine(setting)) return ERROR_INVALID_PARAMETER;
    if (answer && *answer != setting.value) return ERROR_INVALID_PARAMETER;
  }
  return line.Outcome();
}

void NetworkTransport::SetRts(bool raised) {
  if (comPortControl_) SendCommand(comport::RtsSetting(raised));
}

void NetworkTransport::Purge(bool transmit, bool receive) {
  if (!comPortControl_ || !(transmit || receive)) return;
  const BYTE which = transmit && receive ? comport::kPurgeBoth
                     : transmit          ? comport::kPurgeTransmit
                                         : comport::kPurgeReceive;
  SendCommand({comport::kPurgeData, which});
}

void NetworkTransport::Interrupt() {
  interrupted_ = true;
  answered_.NotifyAll();
}

// An orderly close, so the server sees the connection closed and not reset:
// our end first (FIN), then what the server still sends is read and dropped
// until it closes too. Unread bytes left at the close would make the system
// reset the connection instead. A server that keeps its end open is given a
// short while, not more.
void NetworkTransport::Release() {
  constexpr std::chrono::milliseconds kServerCloseWait(1000);
  if (!broken_ && ::shutdown(socket_, SHUT_WR) == 0) {
    const Clock::time_point until = Clock::now() + kServerCloseWait;
    BYTE dropped[4096];
    for (int left = MillisecondsUntil(until); left > 0; left = MillisecondsUntil(until)) {
      pollfd readable{socket_, POLLIN, 0};
      const int ready = ::poll(&readable, 1, left);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      const ssize_t n = ::recv(socket_, dropped, sizeof dropped, MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
    }
  }
  ::close(socket_);
}

}  // namespace varnel::posix
