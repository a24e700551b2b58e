// An open serial device behind a HANDLE. Received bytes are moved from the
// device into the handle's own input queue in blocks by one I/O thread per
// device, which sleeps in poll() on the device and on a control eventfd: a
// silent line costs no wake-ups, and a one-byte ReadFile is a memory copy.
// The line itself is a transport (device_transport.h): a local terminal
// device or a network serial port, served alike.
//
// Overlapped operations are tracked per kind (one comm-event wait, a queue of
// reads, a queue of writes). Each completion writes its record's
// Internal/InternalHigh and sets its event, as Windows does. A record that an
// earlier call still has pending is refused (ERROR_INVALID_PARAMETER, traced
// under VARNEL_TRACE_ERRORS): Windows does not check, and the two operations
// would then share one status and one event, so a completion could be taken
// for the other's and a read could land later in a buffer no longer in use.
// Refusing it here makes a program that shares a record fail its tests on
// Linux instead of corrupting bytes on Windows.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/win32_base.h"
#include "api/win32_comm.h"
#include "comm/device_transport.h"
#include "comm/receive_pacing.h"
#include "kernel/events.h"
#include "kernel/handle_table.h"
#include "kernel/thread_suspension.h"

namespace varnel::posix {

// A fixed-capacity ring of received bytes.
class ByteRing {
 public:
  explicit ByteRing(std::size_t capacity) : bytes_(capacity) {}
  std::size_t Count() const { return count_; }
  std::size_t Capacity() const { return bytes_.size(); }
  std::size_t Space() const { return bytes_.size() - count_; }
  std::size_t Take(BYTE* out, std::size_t wanted);
  // Reads once from `fd` into the free space; returns read()'s result.
  long FillFrom(int fd);
  // Copies in `size` bytes, which must fit in the free space.
  void Append(const BYTE* bytes, std::size_t size);
  void Clear() { head_ = count_ = 0; }
  // Grows (never shrinks) the ring, keeping its bytes.
  void Reserve(std::size_t capacity);

 private:
  std::vector<BYTE> bytes_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

class CommDevice final : public KernelObject {
 public:
  // Makes the device's transport (given the means to wake the I/O thread),
  // starts the I/O thread and waits until the far end is ready; nullptr with
  // the Win32 error. `path`: the device or network address, for what the
  // user is told of its failures.
  using TransportMaker =
      std::function<std::unique_ptr<DeviceTransport>(std::function<void()> wakeIoThread, DWORD* error)>;
  static std::shared_ptr<CommDevice> Open(const TransportMaker& makeTransport, std::string path,
                                          bool overlapped, DWORD* error);
  ~CommDevice() override;

  void OnHandleClosed() override;
  bool IsOverlapped() const { return overlapped_; }
  const std::string& Path() const { return path_; }

  // Each returns ERROR_SUCCESS or the Win32 error.
  DWORD Setup(DWORD inQueue);
  DWORD GetTimeouts(COMMTIMEOUTS* timeouts);
  DWORD SetTimeouts(const COMMTIMEOUTS& timeouts);
  DWORD GetMask(DWORD* mask);
  DWORD SetMask(DWORD mask);
  DWORD GetState(DCB* dcb);
  DWORD SetState(const DCB& dcb);
  DWORD Purge(DWORD flags);
  DWORD ClearErrors(DWORD* errors, COMSTAT* status);
  DWORD GetProperties(COMMPROP* properties);

  // Start an operation on `record`: ERROR_SUCCESS when it completed at once
  // (the record's event is then set), ERROR_IO_PENDING, or the error with
  // which it failed at once (the event is then reset, as every start resets it).
  DWORD StartWait(DWORD* eventMask, OVERLAPPED* record);
  DWORD StartRead(void* buffer, DWORD size, OVERLAPPED* record, DWORD* transferred);
  DWORD StartWrite(const void* buffer, DWORD size, OVERLAPPED* record, DWORD* transferred);

  // The outcome recorded in `record`; with `wait`, blocks until no operation
  // is pending on it. ERROR_IO_INCOMPLETE when still pending and not waiting.
  DWORD Result(OVERLAPPED* record, DWORD* transferred, bool wait);

 private:
  using Clock = std::chrono::steady_clock;
  using Deadline = std::optional<Clock::time_point>;

  struct PendingRead {
    OVERLAPPED* record;
    BYTE* buffer;
    DWORD size;
    DWORD done;
    bool endsAtFirstBytes;
    Deadline total;
    std::chrono::milliseconds interval;  // zero: none
    Clock::time_point lastByte;
  };
  struct PendingWrite {
    OVERLAPPED* record;
    std::vector<BYTE> bytes;
    std::size_t done;
    Deadline total;
  };
  struct PendingWait {
    OVERLAPPED* record;
    DWORD* eventMask;
  };

  CommDevice(std::unique_ptr<DeviceTransport> transport, std::string path, int controlFd, bool overlapped);

  enum class Operation { kWait, kRead, kWrite };
  static const char* CallName(Operation operation);
  template <class StartLocked>
  DWORD Start(Operation operation, OVERLAPPED* record, StartLocked startLocked);
  // The kind of call that still has `record` pending, if any.
  std::optional<Operation> PendingOperationOn(const OVERLAPPED* record) const;
  DWORD StartWaitLocked(DWORD* eventMask, OVERLAPPED* record);
  DWORD StartReadLocked(void* buffer, DWORD size, OVERLAPPED* record, DWORD* transferred);
  DWORD StartWriteLocked(const void* buffer, DWORD size, OVERLAPPED* record, DWORD* transferred);

  void Serve();
  void Kick();
  void LowerRts();       // after a write with RTS toggle, when it was raised for it
  DWORD Usable() const;  // ERROR_SUCCESS, or the error every call now fails with

  void Complete(OVERLAPPED* record, DWORD error, DWORD transferred);
  Event* EventOf(const OVERLAPPED* record);
  // `gatheredByAHold`: the bytes were waiting when a hold on the line ended.
  void Receive(short pollEvents, bool gatheredByAHold);
  void WakeIfUnsent();
  enum class WriteOutcome { kDone, kBlocked, kFailed };
  WriteOutcome WriteSome(PendingWrite& write, int* error);
  void Transmit(KernelLock& lock);
  void Dispatch();
  void ExpireDeadlines(Clock::time_point now);
  int MillisecondsToNextDeadline(Clock::time_point now, Deadline receiveDue, Deadline flushDue) const;
  void AbortReads(DWORD error);
  void AbortWrites(DWORD error);
  void AbortAll(DWORD error);
  void MarkGone();
  void TakeInput(BYTE* out, std::size_t wanted, std::size_t* taken);

  const std::unique_ptr<DeviceTransport> transport_;
  const std::string path_;  // the device or network address, for what the user is told of its failures
  const int controlFd_;
  const bool overlapped_;

  std::mutex mutex_;           // taken through KernelLock
  KernelCondition completed_;  // a record left the pending state
  // The event object behind the last hEvent seen: the program passes the same
  // record every time, and handle values are never reused, so a completion
  // sets it without a handle-table lookup.
  HANDLE lastEventHandle_ = nullptr;
  std::shared_ptr<Event> lastEvent_;
  ByteRing input_;
  std::deque<PendingRead> reads_;
  std::deque<PendingWrite> writes_;
  std::optional<PendingWait> wait_;
  DWORD mask_ = 0;
  DWORD history_ = 0;  // events seen while a wait pends
  DWORD errors_ = 0;   // CE_* since the last ClearCommError
  COMMTIMEOUTS timeouts_{};
  DCB lineState_;
  bool throttled_ = false;           // the input queue was full; the I/O thread waits for room
  Clock::time_point nextReceive_{};  // the line is read again from then on
  ReceivePacing pacing_;
  bool holding_ = false;  // nextReceive_ is a hold's end that the I/O thread has not looked past yet
  bool rtsRaised_ = false;
  bool gone_ = false;
  bool closed_ = false;
  std::thread ioThread_;
};

}  // namespace varnel::posix
