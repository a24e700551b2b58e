// The simulated transceiver's end of the line: a pseudo-terminal whose slave
// side (/dev/pts/N) the controller opens as its serial port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace varnel::civsim {

class PseudoTerminal {
 public:
  // Opens a master in non-blocking mode with its slave in raw mode. On failure
  // returns nothing and says why in `error`.
  static std::optional<PseudoTerminal> Open(std::string& error);

  PseudoTerminal(PseudoTerminal&& other) noexcept;
  PseudoTerminal& operator=(PseudoTerminal&&) = delete;
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;
  ~PseudoTerminal();

  int masterFd() const { return master_; }
  const std::string& slavePath() const { return slavePath_; }

  // The output speed the controller set on its side, in baud (any rate, not
  // only the termios constants); nothing when it cannot be read.
  std::optional<std::uint32_t> LineSpeed() const;

 private:
  PseudoTerminal(int master, int heldSlave, std::string slavePath);

  int master_ = -1;
  // Kept open and never read: without it the master sees a hang-up (POLLHUP,
  // EIO on read) every time the controller closes the port.
  int heldSlave_ = -1;
  std::string slavePath_;
};

}  // namespace varnel::civsim
