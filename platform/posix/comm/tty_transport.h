// A CommDevice's line on a local terminal device (a USB adapter, a UART, a
// pseudo-terminal): termios for the settings, ioctls for the modem lines.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "comm/comm_line.h"
#include "comm/device_transport.h"
#include "comm/modem_line_watcher.h"

namespace varnel::posix {

class TtyTransport final : public DeviceTransport {
 public:
  // Takes an open, locked, raw descriptor of the device at `path`;
  // `previous` are the terminal's settings to put back when the port is
  // closed. `wakeIoThread` makes the device's I/O thread take the events of
  // a modem line that changed.
  TtyTransport(int fd, std::string path, const SavedTerminalSettings& previous,
               std::function<void()> wakeIoThread);

  DWORD ProviderSubType() const override { return PST_RS232; }
  bool TakesLineSettings() const override { return true; }
  int Descriptor() const override { return fd_; }
  DWORD AwaitReady(KernelLock&) override { return ERROR_SUCCESS; }
  Received Receive(ByteRing& input, short pollEvents) override;
  long Send(const BYTE* bytes, std::size_t size) override;
  bool HasUnsentOutput() const override { return false; }
  // A line held by flow control holds the program's writes as long as it is held.
  std::optional<std::chrono::steady_clock::time_point> FlushDue() const override { return std::nullopt; }
  bool Flush() override { return true; }
  DWORD TakeEvents() override;
  DWORD TakeErrors() override;
  DWORD ReadState(const DCB& remembered, DCB* out) override;
  DWORD ApplyState(const LineDescription& line, KernelLock& lock) override;
  void SetRts(bool raised) override;
  void Drain() override;
  void Purge(bool transmit, bool receive) override;
  void Interrupt() override {}
  void Release() override;

 private:
  void NoteLineChanges();

  const int fd_;
  const std::string path_;
  const SavedTerminalSettings previous_;
  const bool pseudoTerminal_;
  std::optional<LineCounts> lineCounts_;  // the driver's, at the last look
  DWORD errors_ = 0;
  DWORD events_ = 0;
  std::atomic<bool> modemLinesChanged_{false};
  // Only on a device that keeps the counters (a UART, a USB adapter).
  std::optional<ModemLineWatcher> modemLineWatcher_;
};

}  // namespace varnel::posix
