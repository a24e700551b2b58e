// The registry's text form from any bytes: parsing never crashes or hangs, and
// whatever parses is written back so that it parses to the same tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "registry/registry_text.h"

using varnel::posix::FormatRegistryText;
using varnel::posix::ParseRegistryText;
using varnel::posix::RegistryTextOptions;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const bool fixture : {false, true}) {
    const RegistryTextOptions options{.acceptAccessMarkers = fixture};
    const auto parsed = ParseRegistryText(text, "HKEY_CURRENT_USER", options);
    if (!parsed.root) continue;
    const auto again = ParseRegistryText(FormatRegistryText(*parsed.root, "HKEY_CURRENT_USER"),
                                         "HKEY_CURRENT_USER", options);
    if (!again.root || !(*again.root == *parsed.root)) std::abort();
  }
  return 0;
}
