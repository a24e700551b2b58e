// A CommDevice's line on a local terminal device (a USB adapter, a UART, a
// pseudo-terminal): termios for the settings, ioctls for the modem lines.
#pragma once

#include <memory>
#include <optional>

#include "comm/comm_line.h"
#include "comm/device_transport.h"

namespace varnel::posix {

class TtyTransport final : public DeviceTransport {
 public:
  // Takes an open, locked, raw descriptor; `previous` are the terminal's
  // settings to put back when the port is closed.
  TtyTransport(int fd, const SavedTerminalSettings& previous);

  int Descriptor() const override { return fd_; }
  DWORD AwaitReady(KernelLock&) override { return ERROR_SUCCESS; }
  Received Receive(ByteRing& input, short pollEvents) override;
  long Send(const BYTE* bytes, std::size_t size) override;
  bool HasUnsentOutput() const override { return false; }
  bool Flush() override { return true; }
  DWORD TakeEvents() override { return 0; }
  DWORD TakeErrors() override;
  DWORD ReadState(const DCB& remembered, DCB* out) override;
  DWORD ApplyState(const DCB& dcb, KernelLock& lock) override;
  void SetRts(bool raised) override;
  void Drain() override;
  void Purge(bool transmit, bool receive) override;
  void Interrupt() override {}
  void Release() override;

 private:
  void NoteLineErrors();

  const int fd_;
  const SavedTerminalSettings previous_;
  const bool pseudoTerminal_;
  std::optional<LineErrorCounts> lineErrorCounts_;  // the driver's, at the last look
  DWORD errors_ = 0;
};

}  // namespace varnel::posix
