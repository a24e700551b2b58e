#include "lan_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>
#include <variant>
#include <vector>

#include "civ/civ.h"
#include "civ_sim/civ_radio.h"
#include "civ_sim/lan_account.h"
#include "civ_sim/stream_frames.h"
#include "civ_sim/stream_pacer.h"
#include "icom_lan/packets.h"
#include "icom_lan/radio.h"
#include "operator_input.h"

namespace varnel::civsim {

namespace {

namespace lan = varnel::icom_lan;
using Clock = lan::Clock;

constexpr const char* kProgram = "civ-transceiver-sim";
// Larger than any UDP datagram: none is cut by the read (a datagram that
// lies about its length is Decode's to refuse).
constexpr std::size_t kDatagramBuffer = 65536;
// Datagrams read from one socket per wake, so that a flood on one socket
// never keeps the other, the timers or a stop waiting.
constexpr int kDatagramsPerWake = 64;
// Ports 0 asks for: the system's free control port may have its next port taken.
constexpr int kBindTries = 64;
// The CI-V port and the audio port reported beside it follow the control port.
constexpr unsigned kHighestControlPort = 65533;
// The first bytes of the password file read; a longer first line is no password.
constexpr std::size_t kPasswordFileRead = 256;

class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { Reset(); }

  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
};

sockaddr_in SocketAddress(std::uint32_t ipv4, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(ipv4);
  address.sin_port = htons(port);
  return address;
}

std::string EndpointText(std::uint32_t ipv4, std::uint16_t port) {
  return Ipv4Text(ipv4) + ":" + std::to_string(port);
}

// A non-blocking UDP socket bound to `ipv4`:`port`; on failure an empty
// one, errno telling why.
Socket BindUdp(std::uint32_t ipv4, std::uint16_t port) {
  Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket) return socket;
  const sockaddr_in address = SocketAddress(ipv4, port);
  if (bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    socket = Socket();
    errno = error;
  }
  return socket;
}

std::uint16_t LocalPort(const Socket& socket) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

struct BoundPorts {
  Socket control;
  Socket civ;
  std::uint16_t controlPort = 0;
};

// The control socket at `port` and the CI-V socket at the next one; for port
// 0, a free pair.
std::optional<BoundPorts> BindPorts(std::uint32_t ipv4, std::uint16_t port, std::string& error) {
  for (int attempt = 0; attempt < (port == 0 ? kBindTries : 1); ++attempt) {
    BoundPorts ports;
    ports.control = BindUdp(ipv4, port);
    if (!ports.control) {
      error = "cannot bind UDP " + EndpointText(ipv4, port) + ": " + std::strerror(errno);
      return std::nullopt;
    }
    ports.controlPort = LocalPort(ports.control);
    if (ports.controlPort == 0 || ports.controlPort > kHighestControlPort) continue;
    const auto civPort = static_cast<std::uint16_t>(ports.controlPort + 1);
    ports.civ = BindUdp(ipv4, civPort);
    if (ports.civ) return ports;
    error = "cannot bind UDP " + EndpointText(ipv4, civPort) + " (the CI-V port): " + std::strerror(errno);
    if (port != 0 || errno != EADDRINUSE) return std::nullopt;
  }
  error = "found no free pair of UDP ports on " + Ipv4Text(ipv4);
  return std::nullopt;
}

// The radio as the capabilities describe it: the model's name, its address,
// and an identity of the MAC form: Icom's OUI 00 90 C7 and three bytes of the
// simulator's own (the model ID, the address, 01).
lan::RadioConfig LanConfig(const SimOptions& options, std::string password, std::uint16_t controlPort) {
  const RadioSettings& radio = options.radio;
  lan::RadioConfig config;
  config.user = options.lan->user;
  config.password = std::move(password);
  if (const auto model = varnel::civ::ModelName(radio.modelId)) {
    config.radioName = std::string(*model);
  } else {
    char name[16];
    std::snprintf(name, sizeof name, "Icom %02Xh", radio.modelId);
    config.radioName = name;
  }
  config.identity = {0,   0, 0, 0, 0, 0, 0, 0x10, 0x80, 0x00, 0x00, 0x90, 0xC7, radio.modelId, radio.address,
                     0x01};
  config.civAddress = radio.address;
  config.civPort = static_cast<std::uint16_t>(controlPort + 1);
  config.audioPort = static_cast<std::uint16_t>(controlPort + 2);
  config.echo = radio.echo;
  return config;
}

// A computer name as the client sent it, safe to print: anything but
// printable ASCII as \xHH.
std::string Printable(std::string_view text) {
  std::string printable;
  for (const char c : text) {
    if (c >= 0x20 && c <= 0x7E && c != '"' && c != '\\') {
      printable += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
      printable += escaped;
    }
  }
  return printable;
}

const char* EventText(lan::RadioEventKind kind) {
  switch (kind) {
    case lan::RadioEventKind::kLoggedIn:
      return "logged in";
    case lan::RadioEventKind::kLoginRefused:
      return "login refused: wrong user name or password";
    case lan::RadioEventKind::kStreamGranted:
      return "CI-V stream granted";
    case lan::RadioEventKind::kStreamRefused:
      return "CI-V stream refused: another client holds it, or the request named another radio";
    case lan::RadioEventKind::kCivOpened:
      return "CI-V opened";
    case lan::RadioEventKind::kCivClosed:
      return "CI-V closed";
    case lan::RadioEventKind::kCivDisconnected:
      return "CI-V stream disconnected";
    case lan::RadioEventKind::kTokenRemoved:
      return "token removed";
    case lan::RadioEventKind::kDisconnected:
      return "disconnected";
    case lan::RadioEventKind::kDroppedSilent:
      return "dropped after 15 s of silence";
  }
  return "?";
}

class LanServer {
 public:
  LanServer(const SimOptions& options, std::string password, BoundPorts ports)
      : civRadio_(WithoutLineEcho(options.radio)),
        lan_(LanConfig(options, std::move(password), ports.controlPort)),
        control_(std::move(ports.control)),
        civ_(std::move(ports.civ)) {
    if (options.stream) stream_.emplace(*options.stream);
  }

  int Run(int stopFd) {
    pollfd fds[4] = {
        {control_.fd(), POLLIN, 0}, {civ_.fd(), POLLIN, 0}, {stopFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
      if (poll(fds, 4, PollTimeout()) < 0) {
        if (errno == EINTR) continue;
        std::fprintf(stderr, "%s: poll: %s\n", kProgram, std::strerror(errno));
        return 1;
      }
      if (fds[2].revents != 0) return 0;
      // The CI-V socket first: what a client sent there before its control
      // datagrams (its CI-V goodbye before the token remove) is then taken
      // in the order it was sent, as far as two sockets can tell.
      if (fds[1].revents != 0) ReceiveFrom(lan::Stream::kCiv);
      if (fds[0].revents != 0) ReceiveFrom(lan::Stream::kControl);
      if (fds[3].revents != 0) {
        std::vector<std::uint8_t> broadcasts;
        if (!operator_.Read(civRadio_, broadcasts)) return 0;
        SendFrames(broadcasts);
        Act();
      }
      const auto deadline = lan_.NextDeadline();
      if (const auto now = Clock::now(); deadline && *deadline <= now) {
        lan_.OnTime(now, out_);
        Act();
      }
      SendStreamFrames();
    }
  }

 private:
  // On the LAN the echo is the protocol's (RadioConfig::echo), not the bus's.
  static RadioSettings WithoutLineEcho(RadioSettings radio) {
    radio.echo = false;
    return radio;
  }

  int PollTimeout() const {
    auto deadline = lan_.NextDeadline();
    if (const auto due = stream_ && lan_.Streaming() ? stream_->NextDue() : std::nullopt;
        due && (!deadline || *due < *deadline))
      deadline = due;
    if (!deadline) return -1;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(wait)>(wait, 0, 60000));
  }

  const Socket& SocketOf(lan::Stream stream) const {
    return stream == lan::Stream::kControl ? control_ : civ_;
  }

  void ReceiveFrom(lan::Stream stream) {
    for (int i = 0; i < kDatagramsPerWake; ++i) {
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t got = recvfrom(SocketOf(stream).fd(), buffer_.data(), buffer_.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &length);
      // EAGAIN: all read. Any other error (a pending ICMP one) is taken by
      // this read; the next wake reads on.
      if (got < 0) return;
      if (from.sin_family != AF_INET) continue;
      const lan::Endpoint endpoint{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
      lan_.OnDatagram(stream, endpoint, std::span(buffer_.data(), static_cast<std::size_t>(got)),
                      Clock::now(), out_);
      Act();
    }
  }

  // Everything the protocol asked for; answering a frame may ask for more.
  void Act() {
    while (!out_.empty()) {
      batch_.clear();
      batch_.swap(out_);
      for (lan::RadioOutput& output : batch_) {
        if (const auto* datagram = std::get_if<lan::RadioDatagram>(&output)) {
          Send(*datagram);
        } else if (const auto* frame = std::get_if<lan::ClientCivFrame>(&output)) {
          answer_.clear();
          civRadio_.Receive(frame->bytes, answer_);
          SendFrames(answer_);
        } else if (const auto* event = std::get_if<lan::RadioEvent>(&output)) {
          Log(*event);
        }
      }
    }
  }

  // The radio's bytes to the client holding the stream, one frame a packet
  // as radios send them; lost when nobody holds it, as on an unplugged line.
  void SendFrames(std::span<const std::uint8_t> bytes) {
    for (const auto& frame : lan::SplitCivFrames(bytes)) lan_.SendCivFrame(frame, Clock::now(), out_);
  }

  // The streaming mode's frames, one a packet as radios send their scope
  // data, to the client that streams, at the stream's pace. The pace starts
  // when a client opens its CI-V stream and stops while nobody streams: a
  // frame nobody would get is not sent.
  void SendStreamFrames() {
    if (!stream_ || !stream_->HasMore()) return;
    if (!lan_.Streaming()) {
      streamPaused_ = true;
      return;
    }
    const auto now = Clock::now();
    if (std::exchange(streamPaused_, false)) stream_->Restart(now);
    const std::uint64_t due = stream_->Due(now);
    while (stream_->HasMore() && stream_->sent() < due) {
      frame_.clear();
      AppendStreamFrame(civRadio_.address(),
                        static_cast<std::uint32_t>(stream_->sent() % kStreamSequenceModulus),
                        stream_->settings().frameLength, frame_);
      lan_.SendCivFrame(frame_, now, out_);
      stream_->CountSent();
    }
    Act();
  }

  // A datagram the socket cannot take now is lost, as on any UDP link: the
  // protocol asks for it again.
  void Send(const lan::RadioDatagram& datagram) const {
    const sockaddr_in to = SocketAddress(datagram.to.ipv4, datagram.to.port);
    sendto(SocketOf(datagram.stream).fd(), datagram.bytes.data(), datagram.bytes.size(), 0,
           reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

  static void Log(const lan::RadioEvent& event) {
    const std::string client = EndpointText(event.client.ipv4, event.client.port);
    if (event.computerName.empty()) {
      std::fprintf(stderr, "%s: %s: %s\n", kProgram, client.c_str(), EventText(event.kind));
    } else {
      std::fprintf(stderr, "%s: %s \"%s\": %s\n", kProgram, client.c_str(),
                   Printable(event.computerName).c_str(), EventText(event.kind));
    }
  }

  CivRadio civRadio_;
  lan::IcomLanRadio lan_;
  Socket control_;
  Socket civ_;
  OperatorInput operator_;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kDatagramBuffer);
  std::vector<lan::RadioOutput> out_;
  std::vector<lan::RadioOutput> batch_;
  std::vector<std::uint8_t> answer_;
  std::optional<StreamPacer> stream_;
  bool streamPaused_ = true;
  std::vector<std::uint8_t> frame_;
};

}  // namespace

std::optional<std::string> ReadPasswordFile(const std::string& path, std::string& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = "cannot open the password file " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat info {};
  std::string contents;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = "the password file " + path + " is not a regular file";
  } else if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    error = "the password file " + path + " is open to its group or others (mode " + mode +
            "); make it its owner's only: chmod 600 " + path;
  } else {
    char buffer[kPasswordFileRead];
    std::size_t got = 0;
    while (got < sizeof buffer) {
      const ssize_t n = read(fd, buffer + got, sizeof buffer - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    contents.assign(buffer, got);
    std::fill(std::begin(buffer), std::end(buffer), '\0');
  }
  close(fd);
  if (!error.empty()) return std::nullopt;
  PasswordFromFile parsed = PasswordFromFileText(contents);
  if (!parsed.password) error = "the password file " + path + ": " + parsed.error;
  return std::move(parsed.password);
}

int ServeLan(const SimOptions& options, std::string password, int stopFd) {
  std::string error;
  auto ports = BindPorts(options.lan->bindIpv4, options.lan->controlPort, error);
  if (!ports) {
    std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
    return 1;
  }
  std::printf("LAN %s\n", EndpointText(options.lan->bindIpv4, ports->controlPort).c_str());
  std::fflush(stdout);
  LanServer server(options, std::move(password), std::move(*ports));
  return server.Run(stopFd);
}

}  // namespace varnel::civsim
