/*
 * Recognizes Windows-style COM port names without regard to case and returns their number, so
 * "com7" gives 7.
 */
#include "ports/com_port_name.h"

#include <cctype>

namespace varnel::posix {

std::optional<int> ParseComPortName(std::string_view name) {
  if (name.size() < 4 || name.size() > 6) return std::nullopt;
  for (int i = 0; i < 3; ++i) {
    if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i]) return std::nullopt;
  }
  // A leading zero is refused, so "COM0" and "COM07" both fail.
  if (name[3] == '0') return std::nullopt;
  int number = 0;
  for (char c : name.substr(3)) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  return number;
}

}  // namespace varnel::posix
