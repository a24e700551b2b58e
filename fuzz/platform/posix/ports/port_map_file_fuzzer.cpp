// The ports.conf parser on any text: never a crash, every pin well formed (an
// absolute device path or a network address), every skipped line reported
// with its number.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ports/network_port_address.h"
#include "ports/port_map_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto file = varnel::posix::ParsePinFile(text);
  for (const auto& pin : file.pins) {
    if (pin.comNumber < 1 || pin.comNumber > 255) std::abort();
    const bool path = !pin.devicePath.empty() && pin.devicePath.front() == '/';
    if (!path && !varnel::posix::ParseNetworkPortAddress(pin.devicePath)) std::abort();
    if (pin.devicePath.find_first_of(" \t\n#") != std::string::npos) std::abort();
    if (pin.friendlyName.find_first_of("\n#") != std::string::npos) std::abort();
  }
  for (const auto& problem : file.problems) {
    if (problem.line < 1 || problem.message.empty()) std::abort();
  }
  varnel::posix::ParseAssignments(text);
  return 0;
}
