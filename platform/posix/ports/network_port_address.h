// A network port named in ports.conf: "rfc2217://host:port" (line settings
// and modem lines carried to the server with Telnet), "tcp://host:port" (a
// plain byte stream; the server keeps its own settings), or
// "icom://user@host[:port]" (an Icom radio on the network, through Icom's own
// LAN protocol; the port is the radio's control port, 50001 unless given).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnel::posix {

enum class NetworkProtocol { kComPortControl, kRawTcp, kIcomLan };

inline constexpr std::uint16_t kIcomControlPort = 50001;

struct NetworkPortAddress {
  NetworkProtocol protocol = NetworkProtocol::kComPortControl;
  std::string user;  // icom:// only: the radio's network user, printable ASCII, at most 16 bytes
  std::string host;  // a name, an IPv4 address, or an IPv6 address without its brackets
  std::uint16_t port = 0;
};

// Parses the forms above ("[::1]:port" for IPv6); nothing for any other text.
std::optional<NetworkPortAddress> ParseNetworkPortAddress(std::string_view text);

// The address written out in full, port included: "icom://user@host:50001".
// The same radio always gets the same text, however the pin wrote it.
std::string AddressText(const NetworkPortAddress& address);

}  // namespace varnel::posix
