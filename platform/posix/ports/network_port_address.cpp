#include "ports/network_port_address.h"

#include <cctype>

namespace varnel::posix {
namespace {

constexpr std::string_view kComPortControlScheme = "rfc2217://";
constexpr std::string_view kRawTcpScheme = "tcp://";
constexpr std::string_view kIcomLanScheme = "icom://";
// The radio's user field holds 16 bytes; only printable ASCII can match.
constexpr std::size_t kLongestIcomUser = 16;

std::string_view SchemeOf(NetworkProtocol protocol) {
  switch (protocol) {
    case NetworkProtocol::kComPortControl:
      return kComPortControlScheme;
    case NetworkProtocol::kRawTcp:
      return kRawTcpScheme;
    case NetworkProtocol::kIcomLan:
      break;
  }
  return kIcomLanScheme;
}

bool IsHostCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

// Capping the text at five digits keeps the sum within unsigned before the range check. Leading
// zeros pass, so "080" gives 80, while "0" and "65536" fail.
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
  } else if (text.starts_with(kIcomLanScheme)) {
    address.protocol = NetworkProtocol::kIcomLan;
    text.remove_prefix(kIcomLanScheme.size());
    const std::size_t at = text.find('@');
    if (at == std::string_view::npos || at == 0 || at > kLongestIcomUser) return std::nullopt;
    for (const char c : text.substr(0, at)) {
      if (c <= ' ' || c > '~') return std::nullopt;
    }
    address.user = std::string(text.substr(0, at));
    text.remove_prefix(at + 1);
  } else {
    return std::nullopt;
  }
  // Only a radio's control port has a well-known default.
  const bool portOptional = address.protocol == NetworkProtocol::kIcomLan;
  std::string_view host;
  std::optional<std::string_view> portText;
  // In the bracketed IPv6 form, only hex digits, ':' and '.' may appear inside, and after ']'
  // comes either nothing or ":port".
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    for (const char c : host) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return std::nullopt;
    }
    text.remove_prefix(close + 1);
    if (text.starts_with(':'))
      portText = text.substr(1);
    else if (!text.empty())
      return std::nullopt;
  } else {
    // Without brackets, the last ':' splits off the port, and with no ':' the whole text is the
    // host. IsHostCharacter refuses ':', so an unbracketed IPv6 text such as "::1:80" fails.
    const std::size_t colon = text.rfind(':');
    host = text.substr(0, colon);
    if (colon != std::string_view::npos) portText = text.substr(colon + 1);
    for (const char c : host) {
      if (!IsHostCharacter(c)) return std::nullopt;
    }
  }
  if (!portText && !portOptional) return std::nullopt;
  const std::optional<std::uint16_t> port = portText ? ParsePort(*portText) : kIcomControlPort;
  if (host.empty() || !port) return std::nullopt;
  address.host = std::string(host);
  address.port = *port;
  return address;
}

std::string AddressText(const NetworkPortAddress& address) {
  std::string text(SchemeOf(address.protocol));
  if (address.protocol == NetworkProtocol::kIcomLan) text += address.user + '@';
  const bool ipv6 = address.host.find(':') != std::string::npos;
  text += ipv6 ? '[' + address.host + ']' : address.host;
  return text + ':' + std::to_string(address.port);
}

}  // namespace varnel::posix
