/*
 * Opens a pseudo-terminal pair for the simulated radio. Open creates the master, unlocks it and
 * makes it non-blocking, then opens the slave and puts it in raw mode at 19200 baud. The object
 * owns both descriptors and closes them on destruction.
 */
#include "pseudo_terminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace varnel::civsim {

namespace {

std::string Describe(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::optional<PseudoTerminal> PseudoTerminal::Open(std::string& error) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) {
    error = Describe("posix_openpt");
    return std::nullopt;
  }
  // Every later failure goes through here, so the master is closed and the reason, read from errno
  // before close can change it, ends up in error.
  const auto fail = [&](const char* what) {
    error = Describe(what);
    close(master);
    return std::nullopt;
  };
  if (grantpt(master) != 0) return fail("grantpt");
  if (unlockpt(master) != 0) return fail("unlockpt");
  const int flags = fcntl(master, F_GETFL);
  if (flags < 0 || fcntl(master, F_SETFL, flags | O_NONBLOCK) != 0) return fail("fcntl");
  const char* name = ptsname(master);
  if (name == nullptr) return fail("ptsname");
  std::string slavePath = name;

  // The slave is opened here and kept, so that its settings can be set now and later read by
  // LineSpeed.
  const int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY);
  if (slave < 0) return fail("open slave");
  // Raw, so the line discipline neither echoes the radio's bytes back to it
  // nor translates any of them; the controller sets its own line settings.
  termios settings{};
  if (tcgetattr(slave, &settings) == 0) {
    cfmakeraw(&settings);
    cfsetispeed(&settings, B19200);
    cfsetospeed(&settings, B19200);
  }
  // If tcgetattr failed, the zeroed settings are written instead, and tcsetattr's result alone
  // decides success.
  if (tcsetattr(slave, TCSANOW, &settings) != 0) {
    close(slave);
    return fail("tcsetattr");
  }
  return PseudoTerminal(master, slave, std::move(slavePath));
}

PseudoTerminal::PseudoTerminal(int master, int heldSlave, std::string slavePath)
    : master_(master), heldSlave_(heldSlave), slavePath_(std::move(slavePath)) {}

PseudoTerminal::PseudoTerminal(PseudoTerminal&& other) noexcept
    : master_(std::exchange(other.master_, -1)),
      heldSlave_(std::exchange(other.heldSlave_, -1)),
      slavePath_(std::move(other.slavePath_)) {}

PseudoTerminal::~PseudoTerminal() {
  if (heldSlave_ >= 0) close(heldSlave_);
  if (master_ >= 0) close(master_);
}

}  // namespace varnel::civsim
