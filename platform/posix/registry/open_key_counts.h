// Counts of open registry key handles, so tests can check that a walk closes
// every key it opens and never holds more than one key per level.
#pragma once

#include <cstddef>

namespace varnel::posix {

std::size_t OpenRegistryKeyCount();
// The most keys that were open at once since the last reset.
std::size_t PeakOpenRegistryKeyCount();
void ResetPeakOpenRegistryKeyCount();

}  // namespace varnel::posix
