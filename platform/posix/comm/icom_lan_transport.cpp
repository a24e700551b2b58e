#include "comm/icom_lan_transport.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include "comm/comm_device.h"
#include "comm/failure_texts.h"
#include "comm/name_lookup.h"
#include "frame/civ_bytes.h"
#include "kernel/errno_to_win32.h"

namespace varnel::posix {
namespace {

using icom_lan::ClientState;
using icom_lan::Stream;

// One read takes a datagram of any size the protocol allows and more: a
// larger one is cut, and Decode refuses it.
constexpr std::size_t kLargestDatagram = 64 * 1024;
// Datagrams taken from one socket before the other is looked at again.
constexpr int kDatagramsPerTurn = 64;

int MillisecondsUntil(IcomLanTransport::Clock::time_point deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - IcomLanTransport::Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 24LL * 3600 * 1000));
}

// The computer name the radio shows its other users: this host's, in the
// printable ASCII the field takes.
std::string ComputerName() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return "varnel";
  std::string name;
  for (const char* c = host; *c != '\0' && name.size() < icom_lan::kCredentialSize; ++c) {
    if (*c > ' ' && *c <= '~') name += *c;
  }
  return name.empty() ? "varnel" : name;
}

std::uint16_t RandomTokenRequest() {
  std::uint16_t value = 0;
  if (::getrandom(&value, sizeof value, 0) != sizeof value) value = static_cast<std::uint16_t>(::getpid());
  return value;
}

// A radio may refuse a new session ID while it still holds the session of an
// earlier connection, so a radio is always greeted with the IDs it was first
// given in this run.
std::pair<std::uint32_t, std::uint32_t> SessionIds(const std::string& radio, std::uint16_t controlPort,
                                                   std::uint16_t civPort) {
  static std::mutex mutex;
  static std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> given;
  std::lock_guard lock(mutex);
  const auto [entry, added] = given.try_emplace(radio, 0x10000u | controlPort, 0x10000u | civPort);
  return entry->second;
}

std::uint16_t LocalPort(int fd) {
  sockaddr_storage local{};
  socklen_t size = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) return 0;
  const auto port = local.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(local).sin6_port
                                                : reinterpret_cast<sockaddr_in&>(local).sin_port;
  return ntohs(port);
}

void SetPort(sockaddr_storage& address, std::uint16_t port) {
  if (address.ss_family == AF_INET6)
    reinterpret_cast<sockaddr_in6&>(address).sin6_port = htons(port);
  else
    reinterpret_cast<sockaddr_in&>(address).sin_port = htons(port);
}

// Why the radio at `address` did not open its CI-V stream, from the state the
// session ended in (`holder`: who has the radio, when it is busy).
Failure RadioRefusal(ClientState state, const icom_lan::ClientStatus& holder, const std::string& address) {
  switch (state) {
    case ClientState::kWrongLogin:
      return RadioLoginRefused(address);
    case ClientState::kBusy:
      // No holder: wfserver has not heard from its rig yet.
      if (holder.holderName.empty()) return RadioNotReady(address);
      return RadioInUse(holder.holderName, holder.holderIpv4, address);
    case ClientState::kStreamRefused:
      return RadioStreamRefused(address);
    case ClientState::kNoAnswer:
      return RadioNoAnswer(address);
    case ClientState::kLinkLost:
      return ConnectionLost(ETIMEDOUT, address);
    default:
      return ConnectionLost(0, address);
  }
}

}  // namespace

// The descriptors of one session. The control and CI-V sockets take
// datagrams only from the radio once connected to it; the audio socket is
// only announced (its port must be a real one) and never read.
struct IcomLanTransport::Sockets {
  int control = -1;
  int civ = -1;
  int audio = -1;
  int wake = -1;  // an eventfd: the thread looks again at its deadline
  sockaddr_storage radio{};
  socklen_t radioSize = 0;
  std::uint16_t civPort = 0;  // the radio's, once the CI-V socket is connected to it

  ~Sockets() {
    for (int fd : {control, civ, audio, wake}) {
      if (fd >= 0) ::close(fd);
    }
  }

  // Binds the three sockets beside each other on the local address that
  // reaches `to`; the system's errno when it cannot.
  int Open(const addrinfo& to) {
    std::memcpy(&radio, to.ai_addr, to.ai_addrlen);
    radioSize = to.ai_addrlen;
    for (int* fd : {&control, &civ, &audio}) {
      *fd = ::socket(to.ai_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (*fd < 0) return errno;
    }
    if (::connect(control, to.ai_addr, to.ai_addrlen) != 0) return errno;
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    if (::getsockname(control, reinterpret_cast<sockaddr*>(&local), &size) != 0) return errno;
    SetPort(local, 0);
    for (int fd : {civ, audio}) {
      if (::bind(fd, reinterpret_cast<sockaddr*>(&local), size) != 0) return errno;
    }
    wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return wake < 0 ? errno : 0;
  }

  // The CI-V socket goes to the port the radio granted (and again, should
  // the radio grant another).
  void AimCivAt(std::uint16_t port) {
    if (port == civPort) return;
    sockaddr_storage to = radio;
    SetPort(to, port);
    if (::connect(civ, reinterpret_cast<sockaddr*>(&to), radioSize) == 0) civPort = port;
  }
};

std::unique_ptr<IcomLanTransport> IcomLanTransport::Connect(const NetworkPortAddress& address,
                                                            std::string name, std::string password,
                                                            std::function<void()> /*wakeIoThread*/,
                                                            Failure* failure) {
  *failure = {};
  const std::optional<ResolvedName> resolved =
      ResolveName(address, SOCK_DGRAM, Clock::now() + kLookupBound, name, failure);
  if (!resolved) return nullptr;
  auto sockets = std::make_unique<Sockets>();
  if (const int error = sockets->Open(*resolved->First())) {
    *failure = NetworkPortUnusable(Win32ErrorFromErrno(error), error, name);
    return nullptr;
  }
  icom_lan::ClientConfig config;
  config.user = address.user;
  config.password = std::move(password);
  config.computerName = ComputerName();
  config.controlPort = address.port;
  config.localCivPort = LocalPort(sockets->civ);
  config.localAudioPort = LocalPort(sockets->audio);
  std::tie(config.controlId, config.civId) =
      SessionIds(AddressText(address), LocalPort(sockets->control), config.localCivPort);
  config.tokenRequest = RandomTokenRequest();
  int frames[2] = {-1, -1};
  if (::pipe2(frames, O_NONBLOCK | O_CLOEXEC) != 0) {
    *failure = NetworkPortUnusable(Win32ErrorFromErrno(errno), errno, name);
    return nullptr;
  }
  std::unique_ptr<IcomLanTransport> transport(new IcomLanTransport(
      std::move(sockets), frames[0], frames[1], std::move(config), std::move(name), failure));
  KernelLock lock(transport->mutex_);
  std::vector<icom_lan::ClientOutput> outputs;
  transport->client_.Start(Clock::now(), outputs);
  transport->Act(outputs);
  lock.Unlock();
  transport->thread_ = std::thread([raw = transport.get()] { raw->Serve(); });
  return transport;
}

IcomLanTransport::IcomLanTransport(std::unique_ptr<Sockets> sockets, int framesIn, int framesOut,
                                   icom_lan::ClientConfig config, std::string name, Failure* openFailure)
    : sockets_(std::move(sockets)),
      name_(std::move(name)),
      framesIn_(framesIn),
      framesOut_(framesOut),
      client_(std::move(config)),
      openFailure_(openFailure) {}

IcomLanTransport::~IcomLanTransport() {
  if (thread_.joinable()) Release();  // no device was made to release it: the goodbye is said here
  ::close(framesIn_);
}

void IcomLanTransport::Wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t ignored = ::write(sockets_->wake, &one, sizeof one);
}

DWORD IcomLanTransport::AwaitReady(KernelLock& deviceLock) {
  deviceLock.Unlock();
  KernelLock lock(mutex_);
  const auto decided = [this] {
    return interrupted_ || (state_ != ClientState::kConnecting && state_ != ClientState::kLoggingIn &&
                            state_ != ClientState::kOpeningStream);
  };
  while (!decided()) changed_.Wait(lock);
  DWORD error = ERROR_SUCCESS;
  if (interrupted_) {
    error = ERROR_OPERATION_ABORTED;
  } else if (state_ == ClientState::kConnected) {
    opened_ = true;
  } else {
    *openFailure_ = RadioRefusal(state_, lastStatus_, name_);
    error = openFailure_->error;
  }
  openFailure_ = nullptr;
  lock.Unlock();
  deviceLock.Lock();
  return error;
}

DeviceTransport::Received IcomLanTransport::Receive(ByteRing& input, short pollEvents) {
  // A full queue is not read; but once the line has ended, poll says so at
  // every look, and waiting for room would spin.
  if (input.Space() == 0) return (pollEvents & POLLHUP) ? Received::kGone : Received::kNothing;
  const long n = input.FillFrom(framesIn_);
  if (n > 0) return Received::kBytes;
  if (n == 0) return Received::kGone;  // the thread ended the line: the loss is traced there
  return Received::kNothing;
}

long IcomLanTransport::Send(const BYTE* bytes, std::size_t size) {
  KernelLock lock(mutex_);
  if (lineEnded_ || state_ != ClientState::kConnected) {
    errno = EPIPE;
    return -1;
  }
  std::vector<icom_lan::ClientOutput> outputs;
  const Clock::time_point now = Clock::now();
  for (std::size_t i = 0; i < size; ++i) {
    frame_.push_back(bytes[i]);
    if (bytes[i] == FRAME_END || frame_.size() == icom_lan::kMaxCivFrame) {
      // A frame too long for the protocol goes in pieces; the radio takes
      // them as it would take the same bytes from a line.
      client_.SendCivFrame(frame_, now, outputs);
      frame_.clear();
    }
  }
  Act(outputs);
  lock.Unlock();
  Wake();  // the idles and retransmissions are timed from what was sent
  return static_cast<long>(size);
}

DWORD IcomLanTransport::TakeErrors() {
  KernelLock lock(mutex_);
  return std::exchange(errors_, 0);
}

DWORD IcomLanTransport::ReadState(const DCB& remembered, DCB* out) {
  *out = remembered;
  out->DCBlength = sizeof(DCB);
  return ERROR_SUCCESS;
}

void IcomLanTransport::Purge(bool transmit, bool receive) {
  KernelLock lock(mutex_);
  if (transmit) frame_.clear();
  if (!receive) return;
  // Frames the thread passed on that the device has not read yet are old
  // replies as well.
  BYTE dropped[4096];
  while (::read(framesIn_, dropped, sizeof dropped) > 0) {
  }
}

void IcomLanTransport::Interrupt() {
  KernelLock lock(mutex_);
  interrupted_ = true;
  changed_.NotifyAll();
}

void IcomLanTransport::Release() {
  {
    KernelLock lock(mutex_);
    releasing_ = true;
  }
  Wake();
  if (thread_.joinable()) thread_.join();
  KernelLock lock(mutex_);
  EndLine();
}

void IcomLanTransport::Serve() {
  std::vector<BYTE> datagram(kLargestDatagram);
  std::vector<icom_lan::ClientOutput> outputs;
  KernelLock lock(mutex_);
  std::optional<Clock::time_point> goodbyeEnds;
  while (true) {
    if (releasing_ && !goodbyeEnds) {
      goodbyeEnds = Clock::now() + kGoodbyeBound;
      client_.Close(Clock::now(), outputs);
      Act(outputs);
    }
    const bool finished = state_ != ClientState::kClosing && !client_.NextDeadline();
    if (releasing_ && (finished || Clock::now() >= *goodbyeEnds)) return;
    std::optional<Clock::time_point> deadline = client_.NextDeadline();
    if (goodbyeEnds) deadline = deadline ? std::min(*deadline, *goodbyeEnds) : *goodbyeEnds;
    pollfd fds[3] = {{sockets_->wake, POLLIN, 0}, {sockets_->control, POLLIN, 0}, {sockets_->civ, POLLIN, 0}};
    // The CI-V socket hears nothing until it is aimed at the radio's port.
    const nfds_t count = sockets_->civPort != 0 ? 3 : 2;
    lock.Unlock();
    const int ready = ::poll(fds, count, deadline ? MillisecondsUntil(*deadline) : -1);
    lock.Lock();
    if (ready < 0) continue;  // EINTR
    if (fds[0].revents & POLLIN) {
      std::uint64_t value;
      [[maybe_unused]] ssize_t ignored = ::read(sockets_->wake, &value, sizeof value);
    }
    for (nfds_t i = 1; i < count; ++i) {
      // A refusal (ICMP: nobody at the radio's port) waits on the socket as
      // an error until a read takes it; left there, it would end every poll
      // at once.
      if (!(fds[i].revents & (POLLIN | POLLERR))) continue;
      const Stream stream = i == 1 ? Stream::kControl : Stream::kCiv;
      for (int turn = 0; turn < kDatagramsPerTurn; ++turn) {
        const ssize_t n = ::recv(fds[i].fd, datagram.data(), datagram.size(), MSG_DONTWAIT);
        // Refusals and the like are the radio not answering: its silence is
        // timed by the protocol.
        if (n < 0) break;
        client_.OnDatagram(stream, {datagram.data(), static_cast<std::size_t>(n)}, Clock::now(), outputs);
        Act(outputs);
      }
    }
    const std::optional<Clock::time_point> due = client_.NextDeadline();
    if (due && Clock::now() >= *due) {
      client_.OnTime(Clock::now(), outputs);
      Act(outputs);
    }
  }
}

void IcomLanTransport::Act(std::vector<icom_lan::ClientOutput>& outputs) {
  for (icom_lan::ClientOutput& output : outputs) {
    if (const auto* datagram = std::get_if<icom_lan::OutgoingDatagram>(&output)) {
      SendDatagram(*datagram);
    } else if (const auto* frame = std::get_if<icom_lan::ReceivedCivFrame>(&output)) {
      // A frame is at most kMaxCivFrame bytes, under PIPE_BUF: it goes in
      // whole or not at all. A program that has stopped reading loses the
      // radio's frames as a UART's overrun loses bytes, and is told so.
      if (framesOut_ >= 0 && ::write(framesOut_, frame->bytes.data(), frame->bytes.size()) < 0)
        errors_ |= CE_RXOVER;
    } else if (const auto* status = std::get_if<icom_lan::ClientStatus>(&output)) {
      OnStatus(*status);
    }
  }
  outputs.clear();
}

void IcomLanTransport::SendDatagram(const icom_lan::OutgoingDatagram& datagram) {
  int fd = sockets_->control;
  if (datagram.stream == Stream::kCiv) {
    sockets_->AimCivAt(datagram.port);
    fd = sockets_->civ;
  }
  // A datagram the system cannot take now is lost like one lost on the
  // way: the protocol asks for it again.
  [[maybe_unused]] const ssize_t sent =
      ::send(fd, datagram.bytes.data(), datagram.bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

void IcomLanTransport::OnStatus(const icom_lan::ClientStatus& status) {
  state_ = status.state;
  lastStatus_ = status;
  changed_.NotifyAll();
  if (!opened_ || status.state == ClientState::kConnected || status.state == ClientState::kClosing ||
      status.state == ClientState::kClosed)
    return;
  // Lost while open: the radio went silent, or took the stream away.
  TraceFailure("the network port",
               ConnectionLost(status.state == ClientState::kLinkLost ? ETIMEDOUT : 0, name_));
  EndLine();
}

void IcomLanTransport::EndLine() {
  if (framesOut_ < 0) return;
  ::close(std::exchange(framesOut_, -1));
  lineEnded_ = true;
}

}  // namespace varnel::posix
