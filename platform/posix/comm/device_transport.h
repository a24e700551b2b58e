// What stands between a CommDevice and the far end of its line: a local
// terminal device (tty_transport.h) or a network serial port
// (network_transport.h). The device keeps the program's side of the port (the
// pending operations, the input queue, time-outs and events); a transport
// moves bytes and line settings. Every call but Drain is made with the
// device's mutex held, so a transport needs no lock of its own for them.
// Receive and Drain run only on the device's I/O thread; the others may also
// run on the thread of a program's call (a purge or a close lowers RTS, a
// write sends at once and may flush what waited).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

#include "api/win32_base.h"
#include "api/win32_comm.h"
#include "comm/line_description.h"
#include "kernel/thread_suspension.h"

namespace varnel::posix {

class ByteRing;

class DeviceTransport {
 public:
  virtual ~DeviceTransport() = default;

  // What GetCommProperties says the line is (PST_RS232, PST_TCPIP_TELNET,
  // PST_NETWORK_BRIDGE), and whether the far end takes the speed and framing
  // the program sets.
  virtual DWORD ProviderSubType() const = 0;
  virtual bool TakesLineSettings() const = 0;

  // The descriptor the I/O thread polls.
  virtual int Descriptor() const = 0;

  // Waits, releasing `lock` meanwhile, until the far end is ready for use;
  // ERROR_SUCCESS or the reason it is not.
  virtual DWORD AwaitReady(KernelLock& lock) = 0;

  enum class Received { kBytes, kNothing, kGone };
  // Moves what has come in into `input` (never more than its free space).
  virtual Received Receive(ByteRing& input, short pollEvents) = 0;
  // Takes up to `size` bytes for sending; the count taken, or -1 with errno.
  virtual long Send(const BYTE* bytes, std::size_t size) = 0;
  // Bytes taken by Send (or commands) that still wait for the descriptor to
  // be writable; the I/O thread then asks poll for POLLOUT and calls Flush.
  virtual bool HasUnsentOutput() const = 0;
  // Sends what waits; false when the far end has gone.
  virtual bool Flush() = 0;
  // When the I/O thread calls Flush even though poll does not say the
  // descriptor takes more (a far end that has taken nothing for too long is
  // then found gone); none: only when poll says so.
  virtual std::optional<std::chrono::steady_clock::time_point> FlushDue() const = 0;

  // Comm events (beyond EV_RXCHAR) and CE_* errors seen since the last call.
  virtual DWORD TakeEvents() = 0;
  virtual DWORD TakeErrors() = 0;

  virtual DWORD ReadState(const DCB& remembered, DCB* out) = 0;
  // Puts the steps of `line` before its refused one in force, then gives
  // `line.Outcome()` or the far end's refusal; may wait for the far end,
  // releasing `lock` meanwhile.
  virtual DWORD ApplyState(const LineDescription& line, KernelLock& lock) = 0;
  virtual void SetRts(bool raised) = 0;
  // Waits, without the device's mutex, until the last byte has left the line.
  virtual void Drain() = 0;
  virtual void Purge(bool transmit, bool receive) = 0;

  // Ends every wait of AwaitReady and ApplyState (the handle is closing).
  virtual void Interrupt() = 0;
  // Lets go of the far end; the I/O thread has ended.
  virtual void Release() = 0;
};

}  // namespace varnel::posix
