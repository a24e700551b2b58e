#include "ports/network_port_address.h"

#include <cctype>

namespace varnel::posix {
namespace {

constexpr std::string_view kComPortControlScheme = "rfc2217://";
constexpr std::string_view kRawTcpScheme = "tcp://";

bool IsHostCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

std::optional<std::uint16_t> ParsePort(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (const char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<NetworkPortAddress> ParseNetworkPortAddress(std::string_view text) {
  NetworkPortAddress address;
  if (text.starts_with(kComPortControlScheme)) {
    text.remove_prefix(kComPortControlScheme.size());
  } else if (text.starts_with(kRawTcpScheme)) {
    address.protocol = NetworkProtocol::kRawTcp;
    text.remove_prefix(kRawTcpScheme.size());
  } else {
    return std::nullopt;
  }
  std::string_view host;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return std::nullopt;
    host = text.substr(1, close - 1);
    for (const char c : host) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return std::nullopt;
    }
    text.remove_prefix(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    for (const char c : host) {
      if (!IsHostCharacter(c)) return std::nullopt;
    }
    text.remove_prefix(colon + 1);
  }
  const std::optional<std::uint16_t> port = ParsePort(text);
  if (host.empty() || !port) return std::nullopt;
  address.host = std::string(host);
  address.port = *port;
  return address;
}

}  // namespace varnel::posix
