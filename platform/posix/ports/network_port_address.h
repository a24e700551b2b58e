// A network serial port named in ports.conf: "rfc2217://host:port" (line
// settings and modem lines carried to the server with Telnet) or
// "tcp://host:port" (a plain byte stream; the server keeps its own settings).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnel::posix {

enum class NetworkProtocol { kComPortControl, kRawTcp };

struct NetworkPortAddress {
  NetworkProtocol protocol = NetworkProtocol::kComPortControl;
  std::string host;  // a name, an IPv4 address, or an IPv6 address without its brackets
  std::uint16_t port = 0;
};

// Parses "rfc2217://host:port" or "tcp://host:port" ("[::1]:port" for IPv6);
// nothing for any other text.
std::optional<NetworkPortAddress> ParseNetworkPortAddress(std::string_view text);

}  // namespace varnel::posix
