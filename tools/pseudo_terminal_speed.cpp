// Apart from pseudo_terminal.cpp: the kernel's termios2 (which carries any
// rate as a number) cannot share a file with the C library's termios.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "pseudo_terminal.h"

namespace varnel::civsim {

// The slave's settings: a pseudo-terminal's two sides keep their own, and the
// controller sets the slave's.
std::optional<std::uint32_t> PseudoTerminal::LineSpeed() const {
  termios2 settings{};
  if (ioctl(heldSlave_, TCGETS2, &settings) != 0) return std::nullopt;
  return settings.c_ospeed;
}

}  // namespace varnel::civsim
