// The tests' lossy UDP relay on its own: what it forwards, to whom, from
// where, and that it loses exactly what its seed says, so that a test of a
// protocol through it is a test of that protocol against real losses.
#include "lossy_udp_relay.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "simulator_process.h"
#include "test_support.h"

namespace varnel::test {
namespace {

class Udp {
 public:
  explicit Udp(UdpAddress address = {}) : fd_(BindUdpSocket(address)) {}
  ~Udp() { close(fd_); }
  Udp(const Udp&) = delete;
  Udp& operator=(const Udp&) = delete;

  UdpAddress address() const { return SocketAddressOf(fd_); }
  bool SendTo(const UdpAddress& to, std::uint32_t number) const {
    const sockaddr_in address = to.Socket();
    return sendto(fd_, &number, sizeof number, 0, reinterpret_cast<const sockaddr*>(&address),
                  sizeof address) == sizeof number;
  }
  // The next datagram's number and sender, waiting for it up to the bound.
  std::optional<std::pair<std::uint32_t, UdpAddress>> Receive(std::chrono::milliseconds bound) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      std::uint32_t number = 0;
      sockaddr_in from{};
      socklen_t length = sizeof from;
      if (recvfrom(fd_, &number, sizeof number, 0, reinterpret_cast<sockaddr*>(&from), &length) ==
          sizeof number) {
        return std::pair{number, UdpAddress::From(from)};
      }
      if (!WaitReadable(fd_, deadline)) return std::nullopt;
    }
  }

 private:
  int fd_;
};

TEST(LossyUdpRelay, ForwardsBothWaysFromTheClientsOwnPort) {
  Udp server;
  LossyUdpRelay relay({.listen = {kRelayIpv4, 0},
                       .server = server.address(),
                       .upstreamIpv4 = kRelayUpstreamIpv4,
                       .keepClientPort = true});
  ASSERT_TRUE(relay.Start());
  EXPECT_EQ(relay.address().ipv4, kRelayIpv4);
  EXPECT_NE(relay.address().port, 0);

  Udp client;
  ASSERT_TRUE(client.SendTo(relay.address(), 1));
  const auto atServer = server.Receive(std::chrono::seconds(10));
  ASSERT_TRUE(atServer.has_value());
  EXPECT_EQ(atServer->first, 1u);
  EXPECT_EQ(atServer->second, (UdpAddress{kRelayUpstreamIpv4, client.address().port}));

  ASSERT_TRUE(server.SendTo(atServer->second, 2));
  const auto atClient = client.Receive(std::chrono::seconds(10));
  ASSERT_TRUE(atClient.has_value());
  EXPECT_EQ(atClient->first, 2u);
  EXPECT_EQ(atClient->second, relay.address());
  EXPECT_EQ(relay.client(), client.address());

  // A client that starts over from another port takes the relay's place.
  Udp again;
  ASSERT_TRUE(again.SendTo(relay.address(), 3));
  const auto second = server.Receive(std::chrono::seconds(10));
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->second, (UdpAddress{kRelayUpstreamIpv4, again.address().port}));
  for (const auto direction : {LossyUdpRelay::kToServer, LossyUdpRelay::kToClient}) {
    EXPECT_EQ(relay.counters(direction).dropped, 0u);
    EXPECT_EQ(relay.counters(direction).reordered, 0u);
  }
}

struct LossRun {
  LossyUdpRelay::Counters counters;
  std::vector<std::uint32_t> arrived;  // in the order the server got them
};

// Sends `count` numbered datagrams through a relay losing `loss` on the way
// to the server, in bursts the sockets' buffers hold.
LossRun SendThrough(LossyUdpRelay::Loss loss, std::uint32_t seed, std::uint32_t count) {
  Udp server;
  LossyUdpRelay relay({.server = server.address(), .seed = seed});
  relay.SetLoss(LossyUdpRelay::kToServer, loss);
  LossRun run;
  if (!relay.Start()) return run;
  Udp client;
  // Whatever has reached the server by now, before its buffer fills.
  const auto collect = [&] {
    while (const auto got = server.Receive(std::chrono::milliseconds(0))) run.arrived.push_back(got->first);
  };
  constexpr std::uint32_t kBurst = 50;
  for (std::uint32_t n = 0; n < count; ++n) {
    client.SendTo(relay.address(), n);
    if ((n + 1) % kBurst == 0 || n + 1 == count) {
      WaitUntil([&] { return relay.counters(LossyUdpRelay::kToServer).received == n + 1; });
      collect();
    }
  }
  // The last one held comes after the hold limit.
  WaitUntil([&] {
    const auto counters = relay.counters(LossyUdpRelay::kToServer);
    return counters.forwarded + counters.dropped == count;
  });
  run.counters = relay.counters(LossyUdpRelay::kToServer);
  while (run.arrived.size() < run.counters.forwarded) {
    const auto got = server.Receive(std::chrono::seconds(10));
    if (!got) break;
    run.arrived.push_back(got->first);
  }
  return run;
}

TEST(LossyUdpRelay, DropsAndReordersTheFractionsItIsGivenTheSameWayEachRun) {
  constexpr std::uint32_t kCount = 1000;
  const LossyUdpRelay::Loss loss{.drop = 0.2, .reorder = 0.1};
  const LossRun run = SendThrough(loss, 7, kCount);
  ASSERT_EQ(run.counters.received, kCount);
  EXPECT_EQ(run.counters.forwarded + run.counters.dropped, kCount);
  EXPECT_GT(run.counters.dropped, kCount * 15 / 100);
  EXPECT_LT(run.counters.dropped, kCount * 25 / 100);
  EXPECT_GT(run.counters.reordered, kCount * 4 / 100);
  ASSERT_EQ(run.arrived.size(), run.counters.forwarded);

  // Each forwarded once; those reordered arrive after a later one.
  EXPECT_EQ(std::set<std::uint32_t>(run.arrived.begin(), run.arrived.end()).size(), run.arrived.size());
  std::uint64_t late = 0;
  std::uint32_t highest = 0;
  for (const std::uint32_t n : run.arrived) {
    if (n < highest) ++late;
    highest = std::max(highest, n);
  }
  EXPECT_EQ(late, run.counters.reordered);

  // The seed decides: the same losses again, other ones with another seed.
  const LossRun again = SendThrough(loss, 7, kCount);
  EXPECT_EQ(again.counters.dropped, run.counters.dropped);
  EXPECT_EQ(again.arrived, run.arrived);
  EXPECT_NE(SendThrough(loss, 8, kCount).arrived, run.arrived);
}

}  // namespace
}  // namespace varnel::test
