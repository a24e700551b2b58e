/*
 * Holds a COM number pinned to a device in the port map for as long as the object lives: Register
 * pins it, the move constructor hands it over, and the destructor unpins it.
 */
#include "port_registration.h"

#include <utility>

#include "ports/port_map.h"

namespace varnel::civsim {

std::optional<PortRegistration> PortRegistration::Register(const std::filesystem::path& device,
                                                           const std::string& friendlyName) {
  const auto comNumber = posix::PinToFreeComNumber(device, friendlyName);
  if (!comNumber) return std::nullopt;
  return PortRegistration(*comNumber, device);
}

PortRegistration::PortRegistration(int comNumber, std::filesystem::path device)
    : comNumber_(comNumber), device_(std::move(device)) {}

PortRegistration::PortRegistration(PortRegistration&& other) noexcept
    : comNumber_(std::exchange(other.comNumber_, 0)), device_(std::move(other.device_)) {}

PortRegistration::~PortRegistration() {
  // A moved-from object holds 0 and unpins nothing.
  if (comNumber_ != 0) posix::UnpinComNumber(comNumber_, device_);
}

}  // namespace varnel::civsim
