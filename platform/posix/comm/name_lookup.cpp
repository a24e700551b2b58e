/*
 * Runs getaddrinfo on a detached thread while the caller waits on a condition variable until the
 * answer comes or the deadline passes. The NameLookup record is shared between the two, so
 * whichever side lets go last frees it, and the address list with it. A ResolvedName holds that
 * record, so the list First returns lives as long as it does.
 */
#include "comm/name_lookup.h"

#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "comm/failure_texts.h"

namespace varnel::posix {

struct NameLookup {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  int status = EAI_AGAIN;
  int systemError = 0;  // errno, for EAI_SYSTEM
  addrinfo* addresses = nullptr;
  ~NameLookup() {
    if (addresses) freeaddrinfo(addresses);
  }
};

const addrinfo* ResolvedName::First() const { return lookup_->addresses; }

Failure NameLookupFailure(int status, int systemError, const std::string& host, const std::string& address) {
  // A name that may be found a little later: no name server answered (no
  // network yet, a tunnel not up).
  const bool mayResolveLater = status == EAI_AGAIN || status == EAI_SYSTEM;
  // EAI_AGAIN and EAI_SYSTEM may clear up later; any other status, such as a name that does not
  // exist, is ERROR_BAD_NETPATH.
  Failure failure = mayResolveLater ? NameNotResolvedYet(host, address)
                                    : NetworkPortUnusable(ERROR_BAD_NETPATH, 0, address);
  if (status == EAI_SYSTEM)
    failure.systemError = systemError;
  else
    failure.systemText = gai_strerror(status);
  return failure;
}

std::optional<ResolvedName> ResolveName(const NetworkPortAddress& address, int socketType,
                                        std::chrono::steady_clock::time_point deadline,
                                        const std::string& name, Failure* failure) {
  auto lookup = std::make_shared<NameLookup>();
  std::thread([lookup, socketType, host = address.host, service = std::to_string(address.port)] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = socketType;
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    // errno is taken at once, before anything else can change it; it matters only when status is
    // EAI_SYSTEM.
    const int systemError = errno;
    std::lock_guard lock(lookup->mutex);
    lookup->status = status;
    lookup->systemError = systemError;
    lookup->addresses = found;
    lookup->finished = true;
    lookup->done.notify_all();
  }).detach();
  std::unique_lock lock(lookup->mutex);
  // On a timeout the thread still holds its own reference, so its late result lands in a record no
  // one reads and is freed with it.
  lookup->done.wait_until(lock, deadline, [&] { return lookup->finished; });
  if (!lookup->finished) {
    *failure = NetworkPortUnusable(ERROR_SEM_TIMEOUT, ETIMEDOUT, name);
    return std::nullopt;
  }
  if (lookup->status != 0) {
    *failure = NameLookupFailure(lookup->status, lookup->systemError, address.host, name);
    return std::nullopt;
  }
  return ResolvedName(std::move(lookup));
}

}  // namespace varnel::posix
