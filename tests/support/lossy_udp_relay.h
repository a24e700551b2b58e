// A UDP relay for tests: sits between a client and a server on loopback and
// forwards datagrams both ways, dropping and reordering chosen fractions of
// them in each direction. The choices come from a seeded generator, two
// draws per datagram, so the same run of datagrams meets the same losses
// every time.
//
//   LossyUdpRelay relay({.server = {kLoopbackIpv4, serverPort}, .seed = 7});
//   relay.SetLoss(LossyUdpRelay::kToServer, {.drop = 0.05, .reorder = 0.02});
//   ASSERT_TRUE(relay.Start());    // binds its listening port
//   ... point the client at relay.address() ...
//   relay.counters(LossyUdpRelay::kToServer).dropped;
//   relay.Stop();                  // also when it goes away
//
// One client at a time: the latest address heard from on the listening
// port. The server gets the client's datagrams from a socket of the relay's
// own; with keepClientPort that socket has the client's port (on
// upstreamIpv4), for protocols where the server answers only the port a
// client announced. Icom's LAN protocol is one: RelayEachPort makes the
// whole session pass through a relay per port.
//
// A test can also play a hostile server beside the real one: InjectToClient
// sends the client datagrams of its own from the server's address, and
// LastForwarded shows what the real server last said (its session IDs).
//
// A reordered datagram is held until the next one in its direction has gone
// ahead of it, or Config::holdLimit has passed (then it only comes late).
// Nothing else is held: the memory is one datagram per direction, and the
// last one forwarded.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace varnel::test {

inline constexpr std::uint32_t kLoopbackIpv4 = 0x7F000001;  // 127.0.0.1

struct UdpAddress {
  std::uint32_t ipv4 = kLoopbackIpv4;  // host order: 127.0.0.1 = 0x7F000001
  std::uint16_t port = 0;
  bool operator==(const UdpAddress&) const = default;

  // "127.0.0.1:50001"
  std::string Text() const {
    return std::to_string(ipv4 >> 24) + "." + std::to_string(ipv4 >> 16 & 0xFF) + "." +
           std::to_string(ipv4 >> 8 & 0xFF) + "." + std::to_string(ipv4 & 0xFF) + ":" + std::to_string(port);
  }
  sockaddr_in Socket() const {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(ipv4);
    address.sin_port = htons(port);
    return address;
  }
  static UdpAddress From(const sockaddr_in& address) {
    return {ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
  }
};

// A non-blocking UDP socket bound to `address` (port 0: an ephemeral one);
// -1 on failure, errno telling why.
inline int BindUdpSocket(const UdpAddress& address) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const sockaddr_in bound = address.Socket();
  if (bind(fd, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Where a bound socket is.
inline UdpAddress SocketAddressOf(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return UdpAddress::From(address);
}

class LossyUdpRelay {
 public:
  enum Direction { kToServer = 0, kToClient = 1 };

  struct Config {
    UdpAddress listen{};  // where the client is pointed; port 0 picks a free one
    UdpAddress server{};
    std::uint32_t upstreamIpv4 = kLoopbackIpv4;  // what the server sees the client's datagrams come from
    bool keepClientPort = false;                 // ... and at which port: the client's own, or a free one
    std::uint32_t seed = 1;
    // Longer than the gaps between a protocol's keep-alives, so that a
    // reordered datagram is nearly always overtaken.
    std::chrono::milliseconds holdLimit{200};
  };

  // Fractions of the datagrams, 0 to 1.
  struct Loss {
    double drop = 0;
    double reorder = 0;
  };

  struct Counters {
    std::uint64_t received = 0;
    std::uint64_t forwarded = 0;
    std::uint64_t dropped = 0;
    std::uint64_t reordered = 0;  // held and overtaken by a later datagram
    std::uint64_t injected = 0;   // the test's own datagrams sent on (InjectToClient)
  };

  explicit LossyUdpRelay(Config config) : config_(config), random_(config.seed) {}
  ~LossyUdpRelay() { Stop(); }
  LossyUdpRelay(const LossyUdpRelay&) = delete;
  LossyUdpRelay& operator=(const LossyUdpRelay&) = delete;

  // Binds the listening port and starts forwarding; false when the port
  // cannot be bound.
  bool Start() {
    if (thread_.joinable()) return true;
    listen_ = BindUdpSocket(config_.listen);
    if (listen_ < 0) return false;
    listenAddress_ = SocketAddressOf(listen_);
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
      close(listen_);
      listen_ = -1;
      return false;
    }
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  void Stop() {
    if (!thread_.joinable()) return;
    const char byte = 0;
    [[maybe_unused]] const ssize_t ignored = write(wake_[1], &byte, 1);
    thread_.join();
    for (int* fd : {&listen_, &upstream_, &wake_[0], &wake_[1]}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
  }

  // The address to point the client at (its port known once started).
  UdpAddress address() const { return listenAddress_; }
  const UdpAddress& server() const { return config_.server; }

  void SetLoss(Direction direction, Loss loss) {
    std::lock_guard lock(mutex_);
    loss_[direction] = loss;
  }
  Counters counters(Direction direction) const {
    std::lock_guard lock(mutex_);
    return counters_[direction];
  }
  // The client's address as the relay last heard it.
  std::optional<UdpAddress> client() const {
    std::lock_guard lock(mutex_);
    return client_;
  }

  // Sends `bytes` to the client as the server would: from the address the
  // client is pointed at. False before a client has been heard, or when the
  // system does not take the datagram now (its buffer is full).
  bool InjectToClient(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    if (listen_ < 0 || !client_) return false;
    const sockaddr_in to = client_->Socket();
    if (sendto(listen_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
      return false;
    ++counters_[kToClient].injected;
    return true;
  }

  // The last datagram forwarded in `direction` (none yet: empty).
  std::vector<std::uint8_t> LastForwarded(Direction direction) const {
    std::lock_guard lock(mutex_);
    return lastForwarded_[direction];
  }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr int kDatagramsPerWake = 64;

  struct Held {
    std::vector<std::uint8_t> bytes;
    Clock::time_point since;
  };

  void Run() {
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
      pollfd fds[3] = {{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}, {upstream_, POLLIN, 0}};
      if (poll(fds, 3, PollTimeout()) < 0 && errno != EINTR) return;
      if (fds[0].revents != 0) return;
      if (fds[1].revents != 0) Drain(listen_, kToServer, buffer);
      // A new client replaces the upstream socket; its readiness is asked
      // for on the next round.
      if (fds[2].revents != 0 && fds[2].fd == upstream_) Drain(upstream_, kToClient, buffer);
      ReleaseStale();
    }
  }

  int PollTimeout() {
    std::lock_guard lock(mutex_);
    std::optional<Clock::time_point> due;
    for (const auto& held : held_) {
      if (held && (!due || held->since + config_.holdLimit < *due)) due = held->since + config_.holdLimit;
    }
    if (!due) return -1;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()).count();
    return static_cast<int>(std::max<decltype(wait)>(wait, 0));
  }

  void Drain(int fd, Direction direction, std::vector<std::uint8_t>& buffer) {
    for (int i = 0; i < kDatagramsPerWake; ++i) {
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t got =
          recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (got < 0) return;
      const UdpAddress sender = UdpAddress::From(from);
      std::lock_guard lock(mutex_);
      if (direction == kToServer && sender != client_) NewClient(sender);
      if (direction == kToClient && (sender != config_.server || !client_)) continue;
      Forward(direction, std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + got));
    }
  }

  // Called with the mutex held.
  void NewClient(const UdpAddress& client) {
    if (upstream_ >= 0) close(upstream_);
    upstream_ =
        BindUdpSocket({config_.upstreamIpv4, config_.keepClientPort ? client.port : std::uint16_t{0}});
    client_ = client;
  }

  // Called with the mutex held.
  void Forward(Direction direction, std::vector<std::uint8_t> bytes) {
    Counters& counters = counters_[direction];
    ++counters.received;
    // Two draws for every datagram, whatever is chosen: the choices depend
    // only on how many datagrams came before.
    const double dropDraw = Draw();
    const double reorderDraw = Draw();
    if (dropDraw < loss_[direction].drop) {
      ++counters.dropped;
      return;
    }
    std::optional<Held>& held = held_[direction];
    if (!held && reorderDraw < loss_[direction].reorder) {
      held = Held{std::move(bytes), Clock::now()};
      return;
    }
    Send(direction, bytes);
    if (held) {
      Send(direction, held->bytes);
      ++counters.reordered;
      held.reset();
    }
  }

  void ReleaseStale() {
    std::lock_guard lock(mutex_);
    for (int direction : {kToServer, kToClient}) {
      std::optional<Held>& held = held_[direction];
      if (held && Clock::now() - held->since >= config_.holdLimit) {
        Send(static_cast<Direction>(direction), held->bytes);
        held.reset();
      }
    }
  }

  // Called with the mutex held.
  void Send(Direction direction, const std::vector<std::uint8_t>& bytes) {
    const int fd = direction == kToServer ? upstream_ : listen_;
    if (fd < 0 || !client_) return;
    const sockaddr_in to = (direction == kToServer ? config_.server : *client_).Socket();
    if (sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) >= 0) {
      ++counters_[direction].forwarded;
      lastForwarded_[direction].assign(bytes.begin(), bytes.end());
    }
  }

  // Uniform in [0, 1), the same on every standard library.
  double Draw() { return static_cast<double>(random_()) / 4294967296.0; }

  Config config_;
  std::mt19937 random_;
  int listen_ = -1;
  int upstream_ = -1;
  int wake_[2] = {-1, -1};
  UdpAddress listenAddress_{};
  std::thread thread_;

  mutable std::mutex mutex_;  // guards what follows, which Run and the test share
  std::optional<UdpAddress> client_;
  std::array<Loss, 2> loss_{};
  std::array<Counters, 2> counters_{};
  std::array<std::optional<Held>, 2> held_{};
  std::array<std::vector<std::uint8_t>, 2> lastForwarded_{};
};

// Where RelayEachPort's relays listen, and what the server sees them send from.
inline constexpr std::uint32_t kRelayIpv4 = 0x7F000002;          // 127.0.0.2
inline constexpr std::uint32_t kRelayUpstreamIpv4 = 0x7F000003;  // 127.0.0.3

// A started relay for each of a loopback server's `ports` (for Icom's LAN
// protocol its control and CI-V ports), listening on kRelayIpv4 at the
// server's own port and reaching the server from kRelayUpstreamIpv4 with the
// client's ports, so that the port the server grants and the one the client
// announced hold through them. Seeded from `seed` on, one seed a relay. Empty
// when a port cannot be bound.
inline std::vector<std::unique_ptr<LossyUdpRelay>> RelayEachPort(std::initializer_list<std::uint16_t> ports,
                                                                 std::uint32_t seed = 1) {
  std::vector<std::unique_ptr<LossyUdpRelay>> relays;
  for (const std::uint16_t port : ports) {
    relays.push_back(std::make_unique<LossyUdpRelay>(LossyUdpRelay::Config{.listen = {kRelayIpv4, port},
                                                                           .server = {kLoopbackIpv4, port},
                                                                           .upstreamIpv4 = kRelayUpstreamIpv4,
                                                                           .keepClientPort = true,
                                                                           .seed = seed++}));
    if (!relays.back()->Start()) return {};
  }
  return relays;
}

}  // namespace varnel::test
