// The name of a network port looked up within a bound. getaddrinfo has no
// time-out of its own: it runs on a thread of its own, which is left to
// finish alone if the answer comes too late.
#pragma once

#include <netdb.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "kernel/last_failure.h"
#include "ports/network_port_address.h"

namespace varnel::posix {

// Why a name lookup failed (getaddrinfo's `status`, with its errno for
// EAI_SYSTEM) for the network port `address`: a name not found, or one that
// cannot be looked up just now, with the system's words.
Failure NameLookupFailure(int status, int systemError, const std::string& host, const std::string& address);

struct NameLookup;

// The addresses a name stands for, in getaddrinfo's order.
class ResolvedName {
 public:
  explicit ResolvedName(std::shared_ptr<NameLookup> lookup) : lookup_(std::move(lookup)) {}
  const addrinfo* First() const;

 private:
  std::shared_ptr<NameLookup> lookup_;
};

// Looks up `address.host` for sockets of `socketType` (SOCK_STREAM,
// SOCK_DGRAM) until `deadline`; nothing, with why in `failure` (`name`: the
// address as the user wrote it), when it is not found in time.
std::optional<ResolvedName> ResolveName(const NetworkPortAddress& address, int socketType,
                                        std::chrono::steady_clock::time_point deadline,
                                        const std::string& name, Failure* failure);

}  // namespace varnel::posix
