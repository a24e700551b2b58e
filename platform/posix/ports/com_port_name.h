// Port names as Windows writes them: "COMn".
#pragma once

#include <optional>
#include <string_view>

namespace varnel::posix {

// n of "COMn": "COM" in any case, then one to three digits without a leading
// zero (COM1 to COM999). Nothing else is a port name.
std::optional<int> ParseComPortName(std::string_view name);

}  // namespace varnel::posix
