// The simulated transceiver's entry in Varnel's port map, so that Varnel lists
// the pseudo-terminal as a COM port with a friendly name. Removed on
// destruction.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace varnel::civsim {

class PortRegistration {
 public:
  // Pins `device` under the lowest free COM number; nothing when the port map
  // cannot be written or no number is free.
  static std::optional<PortRegistration> Register(const std::filesystem::path& device,
                                                  const std::string& friendlyName);

  PortRegistration(PortRegistration&& other) noexcept;
  PortRegistration& operator=(PortRegistration&&) = delete;
  PortRegistration(const PortRegistration&) = delete;
  PortRegistration& operator=(const PortRegistration&) = delete;
  ~PortRegistration();

  int comNumber() const { return comNumber_; }

 private:
  PortRegistration(int comNumber, std::filesystem::path device);

  int comNumber_ = 0;  // 0 once moved from
  std::filesystem::path device_;
};

}  // namespace varnel::civsim
