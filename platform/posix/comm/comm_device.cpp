#include "comm/comm_device.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "comm/comm_line.h"
#include "comm/overlapped_status.h"
#include "kernel/errno_to_win32.h"
#include "kernel/last_failure.h"
#include "kernel/thread_suspension.h"

namespace varnel::posix {
namespace {

// SetupComm only ever grows the queue: a large queue lets the I/O thread move
// bytes in big blocks however slowly the program reads them one at a time.
constexpr std::size_t kDefaultInputQueue = 64 * 1024;
constexpr std::size_t kLargestInputQueue = 16 * 1024 * 1024;
constexpr std::size_t kReceiveBlock = 64 * 1024;

// What a transport's Send reports once the far end has gone: a terminal that
// hung up or was unplugged (EIO, ENXIO, ENODEV), a network connection that
// broke (the network transport gives EPIPE for every way it can break).
bool DeviceHasGone(int error) { return error == EIO || error == ENXIO || error == ENODEV || error == EPIPE; }

void WakeThrough(int eventFd) {
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t ignored = ::write(eventFd, &one, sizeof one);
}

}  // namespace

std::size_t ByteRing::Take(BYTE* out, std::size_t wanted) {
  const std::size_t n = std::min(wanted, count_);
  const std::size_t first = std::min(n, bytes_.size() - head_);
  std::memcpy(out, bytes_.data() + head_, first);
  if (n > first) std::memcpy(out + first, bytes_.data(), n - first);
  head_ += n;
  if (head_ >= bytes_.size()) head_ -= bytes_.size();
  count_ -= n;
  if (count_ == 0) head_ = 0;  // keeps the free space in one piece
  return n;
}

long ByteRing::FillFrom(int fd) {
  const std::size_t tail = (head_ + count_) % bytes_.size();
  const std::size_t space = std::min(Space(), kReceiveBlock);
  const std::size_t first = std::min(space, bytes_.size() - tail);
  iovec parts[2] = {{bytes_.data() + tail, first}, {bytes_.data(), space - first}};
  const ssize_t n = readv(fd, parts, parts[1].iov_len ? 2 : 1);
  if (n > 0) count_ += static_cast<std::size_t>(n);
  return n;
}

void ByteRing::Append(const BYTE* bytes, std::size_t size) {
  const std::size_t tail = (head_ + count_) % bytes_.size();
  const std::size_t first = std::min(size, bytes_.size() - tail);
  std::memcpy(bytes_.data() + tail, bytes, first);
  std::memcpy(bytes_.data(), bytes + first, size - first);
  count_ += size;
}

void ByteRing::Reserve(std::size_t capacity) {
  if (capacity <= bytes_.size()) return;
  std::vector<BYTE> grown(capacity);
  const std::size_t n = count_;
  Take(grown.data(), n);
  bytes_ = std::move(grown);
  head_ = 0;
  count_ = n;
}

std::shared_ptr<CommDevice> CommDevice::Open(const TransportMaker& makeTransport, std::string path,
                                             bool overlapped, DWORD* error) {
  const int controlFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (controlFd < 0) {
    *error = Win32ErrorFromErrno(errno);
    return nullptr;
  }
  // The eventfd lives as long as the device, and the transport no longer.
  auto wakeIoThread = [controlFd] { WakeThrough(controlFd); };
  std::unique_ptr<DeviceTransport> transport = makeTransport(wakeIoThread, error);
  if (!transport) {
    ::close(controlFd);
    return nullptr;
  }
  std::shared_ptr<CommDevice> device(
      new CommDevice(std::move(transport), std::move(path), controlFd, overlapped));
  if (DWORD failed = device->transport_->ReadState(DefaultLineState(), &device->lineState_)) {
    *error = failed;
    return nullptr;
  }
  device->ioThread_ = std::thread([raw = device.get()] { raw->Serve(); });
  KernelLock lock(device->mutex_);
  *error = device->transport_->AwaitReady(lock);
  lock.Unlock();
  if (*error != ERROR_SUCCESS) return nullptr;  // the destructor ends the I/O thread
  return device;
}

CommDevice::CommDevice(std::unique_ptr<DeviceTransport> transport, std::string path, int controlFd,
                       bool overlapped)
    : transport_(std::move(transport)),
      path_(std::move(path)),
      controlFd_(controlFd),
      overlapped_(overlapped),
      input_(kDefaultInputQueue),
      lineState_(DefaultLineState()) {}

CommDevice::~CommDevice() {
  OnHandleClosed();
  ::close(controlFd_);
}

void CommDevice::OnHandleClosed() {
  {
    KernelLock lock(mutex_);
    if (closed_) return;
    closed_ = true;
    if (!ioThread_.joinable()) {  // never started: only the line to let go
      transport_->Release();
      return;
    }
    // Closing the handle cancels what is still pending on it.
    AbortAll(ERROR_OPERATION_ABORTED);
    transport_->Interrupt();
    LowerRts();
  }
  Kick();
  if (ioThread_.joinable()) ioThread_.join();
  // The device is let go at once (its lock with it, so it can be opened again)
  // even while another thread still holds this object in a call: every call
  // checks closed_ under mutex_ before it touches the transport.
  KernelLock lock(mutex_);
  transport_->Release();
}

DWORD CommDevice::Usable() const {
  if (closed_) return ERROR_INVALID_HANDLE;
  if (gone_) return ERROR_ACCESS_DENIED;  // what Windows answers for a removed device
  return ERROR_SUCCESS;
}

void CommDevice::Kick() { WakeThrough(controlFd_); }

void CommDevice::LowerRts() {
  if (!rtsRaised_) return;
  transport_->SetRts(false);
  rtsRaised_ = false;
}

Event* CommDevice::EventOf(const OVERLAPPED* record) {
  if (!record->hEvent) return nullptr;
  if (record->hEvent != lastEventHandle_) {
    // A handle that is no event is not kept: its value may still be handed
    // out later.
    std::shared_ptr<Event> event = LookupEvent(record->hEvent);
    if (!event) return nullptr;
    lastEventHandle_ = record->hEvent;
    lastEvent_ = std::move(event);
  }
  return lastEvent_.get();
}

void CommDevice::Complete(OVERLAPPED* record, DWORD error, DWORD transferred) {
  record->Internal = StatusFromError(error);
  record->InternalHigh = transferred;
  if (Event* event = EventOf(record)) event->Set();
  if (completed_.HasWaiters()) completed_.NotifyAll();
}

void CommDevice::Serve() {
  KernelLock lock(mutex_);
  while (!closed_) {
    pollfd fds[2] = {{controlFd_, POLLIN, 0}, {transport_->Descriptor(), 0, 0}};
    nfds_t count = 1;
    const Clock::time_point now = Clock::now();
    Deadline receiveDue;
    Deadline flushDue;  // what waits is offered to the far end again then
    bool heldOutput = false;
    // The first look at the line once a hold has ended does not wait, so that
    // what it finds is what the hold gathered, however late this thread woke.
    bool endOfHold = false;
    if (!gone_) {
      // With no POLLIN asked, poll still reports a hang-up.
      throttled_ = input_.Space() == 0;
      if (now < nextReceive_) receiveDue = nextReceive_;
      endOfHold = holding_ && !receiveDue;
      holding_ = holding_ && !endOfHold;
      if (!throttled_ && !receiveDue) fds[1].events |= POLLIN;
      heldOutput = transport_->HasUnsentOutput();
      if (!writes_.empty() || heldOutput) fds[1].events |= POLLOUT;
      flushDue = transport_->FlushDue();
      count = 2;
    }
    const int timeout = endOfHold ? 0 : MillisecondsToNextDeadline(now, receiveDue, flushDue);
    lock.Unlock();
    const int ready = ::poll(fds, count, timeout);
    lock.Lock();
    if (ready < 0) continue;  // EINTR
    if (fds[0].revents & POLLIN) {
      std::uint64_t value;
      [[maybe_unused]] ssize_t ignored = ::read(controlFd_, &value, sizeof value);
    }
    if (count == 2 && !gone_ && !closed_) {
      const short events = fds[1].revents;
      // A hang-up too is read, so that the transport tells why the line went.
      if (events & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) Receive(events, endOfHold);
      if (!gone_ && ((events & POLLOUT) || (flushDue && Clock::now() >= *flushDue))) {
        if (transport_->Flush())
          Transmit(lock);
        else
          MarkGone();
      } else if (!gone_ && heldOutput && !writes_.empty() && !transport_->HasUnsentOutput()) {
        // What the transport held went with its answers to the far end: the
        // writes that waited for it go on, as they would on POLLOUT, which a
        // far end that has stopped reading never gives.
        Transmit(lock);
      }
      // What came with the bytes, or woke this thread: line events and errors.
      history_ |= transport_->TakeEvents();
      errors_ |= transport_->TakeErrors();
    }
    ExpireDeadlines(Clock::now());
    Dispatch();
  }
}

void CommDevice::Receive(short pollEvents, bool gatheredByAHold) {
  const std::size_t queuedBefore = input_.Count();
  const DeviceTransport::Received received = transport_->Receive(input_, pollEvents);
  if (received == DeviceTransport::Received::kGone) {
    MarkGone();
    return;
  }
  if (received == DeviceTransport::Received::kBytes) {
    if (pacing_.HoldAfter(input_.Count() - queuedBefore, gatheredByAHold)) {
      nextReceive_ = Clock::now() + ReceivePacing::kHold;
      holding_ = true;
    }
    history_ |= EV_RXCHAR;
  }
}

// Output the transport still holds is sent by the I/O thread once the
// descriptor takes more; it has to know to ask poll for that.
void CommDevice::WakeIfUnsent() {
  if (transport_->HasUnsentOutput()) Kick();
}

CommDevice::WriteOutcome CommDevice::WriteSome(PendingWrite& write, int* error) {
  while (write.done < write.bytes.size()) {
    const long n = transport_->Send(write.bytes.data() + write.done, write.bytes.size() - write.done);
    if (n > 0) {
      write.done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      return WriteOutcome::kBlocked;  // the I/O thread goes on when the device takes more
    } else if (!(n < 0 && errno == EINTR)) {
      *error = n < 0 ? errno : EIO;
      return WriteOutcome::kFailed;
    }
  }
  return WriteOutcome::kDone;
}

void CommDevice::Transmit(KernelLock& lock) {
  while (!writes_.empty()) {
    PendingWrite& write = writes_.front();
    if (lineState_.fRtsControl == RTS_CONTROL_TOGGLE && !rtsRaised_) {
      transport_->SetRts(true);
      rtsRaised_ = true;
    }
    int error = 0;
    const WriteOutcome outcome = WriteSome(write, &error);
    if (outcome == WriteOutcome::kBlocked) return;
    if (outcome == WriteOutcome::kFailed) {
      if (DeviceHasGone(error)) {
        MarkGone();
        return;
      }
      OVERLAPPED* record = write.record;
      const DWORD done = static_cast<DWORD>(write.done);
      writes_.pop_front();
      Complete(record, Win32ErrorFromErrno(error), done);
      continue;
    }
    if (rtsRaised_) {
      // RTS goes down once the last bit has left the line.
      const OVERLAPPED* record = write.record;
      lock.Unlock();
      transport_->Drain();
      lock.Lock();
      LowerRts();
      // A purge or close may have ended the write while the line drained.
      if (writes_.empty() || writes_.front().record != record) continue;
    }
    OVERLAPPED* record = writes_.front().record;
    const DWORD done = static_cast<DWORD>(writes_.front().done);
    writes_.pop_front();
    Complete(record, ERROR_SUCCESS, done);
  }
}

void CommDevice::TakeInput(BYTE* out, std::size_t wanted, std::size_t* taken) {
  *taken = input_.Take(out, wanted);
  if (throttled_ && input_.Space() >= input_.Capacity() / 2) {
    throttled_ = false;
    Kick();
  }
}

void CommDevice::Dispatch() {
  while (!reads_.empty()) {
    PendingRead& read = reads_.front();
    std::size_t taken = 0;
    TakeInput(read.buffer + read.done, read.size - read.done, &taken);
    if (taken > 0) {
      read.done += static_cast<DWORD>(taken);
      if (read.interval.count() > 0) read.lastByte = Clock::now();
    }
    if (read.done < read.size && !(read.endsAtFirstBytes && read.done > 0)) break;
    const PendingRead finished = read;
    reads_.pop_front();
    Complete(finished.record, ERROR_SUCCESS, finished.done);
  }
  if (wait_ && (history_ & mask_)) {
    const PendingWait wait = *wait_;
    wait_.reset();
    *wait.eventMask = history_ & mask_;
    history_ = 0;
    Complete(wait.record, ERROR_SUCCESS, 0);
  }
}

void CommDevice::ExpireDeadlines(Clock::time_point now) {
  // Time-outs end reads and writes successfully with the bytes moved so far.
  for (auto it = reads_.begin(); it != reads_.end();) {
    const bool intervalOver = it->done > 0 && it->interval.count() > 0 && now >= it->lastByte + it->interval;
    if ((it->total && now >= *it->total) || intervalOver) {
      const PendingRead finished = *it;
      it = reads_.erase(it);
      Complete(finished.record, ERROR_SUCCESS, finished.done);
    } else {
      ++it;
    }
  }
  for (auto it = writes_.begin(); it != writes_.end();) {
    if (it->total && now >= *it->total) {
      if (it == writes_.begin()) LowerRts();
      OVERLAPPED* record = it->record;
      const DWORD done = static_cast<DWORD>(it->done);
      it = writes_.erase(it);
      Complete(record, ERROR_SUCCESS, done);
    } else {
      ++it;
    }
  }
}

int CommDevice::MillisecondsToNextDeadline(Clock::time_point now, Deadline receiveDue,
                                           Deadline flushDue) const {
  Deadline next = receiveDue;
  auto consider = [&](Clock::time_point t) {
    if (!next || t < *next) next = t;
  };
  if (flushDue) consider(*flushDue);
  for (const PendingRead& read : reads_) {
    if (read.total) consider(*read.total);
    if (read.done > 0 && read.interval.count() > 0) consider(read.lastByte + read.interval);
  }
  for (const PendingWrite& write : writes_) {
    if (write.total) consider(*write.total);
  }
  if (!next) return -1;
  if (*next <= now) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
  return static_cast<int>(std::min<long long>(ms, 24LL * 3600 * 1000));
}

void CommDevice::AbortReads(DWORD error) {
  while (!reads_.empty()) {
    const PendingRead read = reads_.front();
    reads_.pop_front();
    Complete(read.record, error, read.done);
  }
}

void CommDevice::AbortWrites(DWORD error) {
  while (!writes_.empty()) {
    OVERLAPPED* record = writes_.front().record;
    const DWORD done = static_cast<DWORD>(writes_.front().done);
    writes_.pop_front();
    Complete(record, error, done);
  }
}

void CommDevice::AbortAll(DWORD error) {
  AbortReads(error);
  AbortWrites(error);
  if (wait_) {
    const PendingWait wait = *wait_;
    wait_.reset();
    *wait.eventMask = 0;
    Complete(wait.record, error, 0);
  }
}

void CommDevice::MarkGone() {
  gone_ = true;
  input_.Clear();
  AbortAll(ERROR_ACCESS_DENIED);
}

DWORD CommDevice::Setup(DWORD inQueue) {
  KernelLock lock(mutex_);
  if (DWORD error = Usable()) return error;
  input_.Reserve(std::min<std::size_t>(inQueue, kLargestInputQueue));
  return ERROR_SUCCESS;
}

DWORD CommDevice::GetTimeouts(COMMTIMEOUTS* timeouts) {
  KernelLock lock(mutex_);
  if (DWORD error = Usable()) return error;
  *timeouts = timeouts_;
  return ERROR_SUCCESS;
}

DWORD CommDevice::SetTimeouts(const COMMTIMEOUTS& timeouts) {
  KernelLock lock(mutex_);
  if (DWORD error = Usable()) return error;
  // Both MAXDWORD means "return at once" only with a finite constant.
  if (timeouts.ReadIntervalTimeout == MAXDWORD && timeouts.ReadTotalTimeoutMultiplier == MAXDWORD &&
      timeouts.ReadTotalTimeoutConstant == MAXDWORD) {
    return ERROR_INVALID_PARAMETER;
  }
  timeouts_ = timeouts;
  return ERROR_SUCCESS;
}

DWORD CommDevice::GetMask(DWORD* mask) {
  KernelLock lock(mutex_);
  if (DWORD error = Usable()) return error;
  *mask = mask_;
  return ERROR_SUCCESS;
}

DWORD CommDevice::SetMask(DWORD mask) {
  KernelLock lock(mutex_);
  if (DWORD error = Usable()) return error;
  if (wait_) {
    // A new mask ends the pending wait, successfully, with no events.
    const PendingWait wait = *wait_;
    wait_.reset();
    *wait.eventMask = 0;
    Complete(wait.record, ERROR_SUCCESS, 0);
  }
  mask_ = mask;
  history_ = 0;
  return ERROR_SUCCESS;
}

DWORD CommDevice::GetState(DCB* dcb) {
  KernelLock lock(mutex_);
  if (DWORD error = Usable()) return error;
  return transport_->ReadState(lineState_, dcb);
}

DWORD CommDevice::SetState(const DCB& dcb) {
  KernelLock lock(mutex_);
  if (DWORD error = Usable()) return error;
  const DWORD error = transport_->ApplyState(DescribeLine(dcb), lock);
  // A network port waited for its server without the lock: the handle may
  // have been closed, or the connection lost, meanwhile.
  if (DWORD now = Usable()) return now;
  // What the line cannot hold is remembered once the whole state is in force.
  if (error == ERROR_SUCCESS) lineState_ = dcb;
  return error;
}

DWORD CommDevice::Purge(DWORD flags) {
  if (flags & ~(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
    return ERROR_INVALID_PARAMETER;
  KernelLock lock(mutex_);
  if (DWORD error = Usable()) return error;
  if (flags & PURGE_TXABORT) {
    AbortWrites(ERROR_OPERATION_ABORTED);
    LowerRts();
  }
  if (flags & PURGE_RXABORT) AbortReads(ERROR_OPERATION_ABORTED);
  transport_->Purge((flags & PURGE_TXCLEAR) != 0, (flags & PURGE_RXCLEAR) != 0);
  WakeIfUnsent();
  if (flags & PURGE_RXCLEAR) {
    input_.Clear();
    history_ &= ~EV_RXCHAR;
    if (throttled_) {
      throttled_ = false;
      Kick();
    }
  }
  return ERROR_SUCCESS;
}

DWORD CommDevice::ClearErrors(DWORD* errors, COMSTAT* status) {
  KernelLock lock(mutex_);
  if (DWORD error = Usable()) return error;
  if (errors) *errors = errors_;
  errors_ = 0;
  if (status) {
    *status = COMSTAT{};
    status->cbInQue = static_cast<DWORD>(input_.Count());
    std::size_t outQueue = 0;
    for (const PendingWrite& write : writes_) outQueue += write.bytes.size() - write.done;
    status->cbOutQue = static_cast<DWORD>(outQueue);
  }
  return ERROR_SUCCESS;
}

DWORD CommDevice::GetProperties(COMMPROP* properties) {
  KernelLock lock(mutex_);
  if (DWORD error = Usable()) return error;
  *properties = COMMPROP{};
  properties->wPacketLength = sizeof(COMMPROP);
  properties->wPacketVersion = 2;
  properties->dwServiceMask = SP_SERIALCOMM;
  properties->dwMaxRxQueue = static_cast<DWORD>(kLargestInputQueue);
  properties->dwCurrentRxQueue = static_cast<DWORD>(input_.Capacity());
  properties->dwProvSubType = transport_->ProviderSubType();
  if (transport_->TakesLineSettings()) {
    // Any speed: termios2 and RFC 2217 take the rate as a number.
    properties->dwMaxBaud = BAUD_USER;
    properties->dwSettableBaud = BAUD_300 | BAUD_1200 | BAUD_2400 | BAUD_4800 | BAUD_9600 | BAUD_19200 |
                                 BAUD_38400 | BAUD_57600 | BAUD_115200 | BAUD_USER;
    properties->dwSettableParams = SP_PARITY | SP_BAUD | SP_DATABITS | SP_STOPBITS | SP_HANDSHAKING;
  }
  return ERROR_SUCCESS;
}

DWORD CommDevice::StartWaitLocked(DWORD* eventMask, OVERLAPPED* record) {
  if (wait_ || mask_ == 0) return ERROR_INVALID_PARAMETER;  // one wait per handle, and something to wait for
  // Bytes already waiting count at once; other events only if they came while
  // a wait was pending or since the mask was set.
  DWORD events = history_ & mask_ & ~EV_RXCHAR;
  if ((mask_ & EV_RXCHAR) && input_.Count() > 0) events |= EV_RXCHAR;
  history_ = 0;
  *eventMask = 0;
  if (events) {
    *eventMask = events;
    Complete(record, ERROR_SUCCESS, 0);
    return ERROR_SUCCESS;
  }
  record->Internal = STATUS_PENDING;
  wait_ = PendingWait{record, eventMask};
  return ERROR_IO_PENDING;
}

DWORD CommDevice::StartReadLocked(void* buffer, DWORD size, OVERLAPPED* record, DWORD* transferred) {
  // Queued bytes go to the first read in line at once.
  std::size_t taken = 0;
  if (reads_.empty()) TakeInput(static_cast<BYTE*>(buffer), size, &taken);
  const DWORD done = static_cast<DWORD>(taken);
  const COMMTIMEOUTS& t = timeouts_;
  const bool returnsAtOnce = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == 0 &&
                             t.ReadTotalTimeoutConstant == 0;
  // What is queued at once, else the first bytes to arrive (within the
  // constant, when there is one).
  const bool endsAtFirstBytes = t.ReadIntervalTimeout == MAXDWORD && t.ReadTotalTimeoutMultiplier == MAXDWORD;
  if (reads_.empty() && (done == size || returnsAtOnce || (endsAtFirstBytes && done > 0))) {
    *transferred = done;
    Complete(record, ERROR_SUCCESS, done);
    return ERROR_SUCCESS;
  }
  const Clock::time_point now = Clock::now();
  PendingRead read{record,       static_cast<BYTE*>(buffer),   size, done, endsAtFirstBytes,
                   std::nullopt, std::chrono::milliseconds(0), now};
  if (endsAtFirstBytes) {
    if (t.ReadTotalTimeoutConstant) read.total = now + std::chrono::milliseconds(t.ReadTotalTimeoutConstant);
  } else {
    const std::uint64_t total =
        std::uint64_t{t.ReadTotalTimeoutMultiplier} * size + t.ReadTotalTimeoutConstant;
    if (total) read.total = now + std::chrono::milliseconds(total);
    if (t.ReadIntervalTimeout != MAXDWORD) read.interval = std::chrono::milliseconds(t.ReadIntervalTimeout);
  }
  record->Internal = STATUS_PENDING;
  reads_.push_back(read);
  if (read.total || read.interval.count() > 0) Kick();  // the I/O thread keeps the time
  return ERROR_IO_PENDING;
}

DWORD CommDevice::StartWriteLocked(const void* buffer, DWORD size, OVERLAPPED* record, DWORD* transferred) {
  if (size == 0) {
    *transferred = 0;
    Complete(record, ERROR_SUCCESS, 0);
    return ERROR_SUCCESS;
  }
  const std::uint64_t total =
      std::uint64_t{timeouts_.WriteTotalTimeoutMultiplier} * size + timeouts_.WriteTotalTimeoutConstant;
  Deadline deadline;
  if (total) deadline = Clock::now() + std::chrono::milliseconds(total);
  const BYTE* bytes = static_cast<const BYTE*>(buffer);
  PendingWrite write{record, std::vector<BYTE>(bytes, bytes + size), 0, deadline};
  pacing_.Wrote();
  // Written at once when nothing is queued before it. With RTS toggle the I/O
  // thread writes, as it has to wait for the line to drain afterwards.
  if (writes_.empty() && lineState_.fRtsControl != RTS_CONTROL_TOGGLE) {
    int error = 0;
    const WriteOutcome outcome = WriteSome(write, &error);
    WakeIfUnsent();
    if (outcome == WriteOutcome::kDone) {
      *transferred = size;
      Complete(record, ERROR_SUCCESS, size);
      return ERROR_SUCCESS;
    }
    if (outcome == WriteOutcome::kFailed) {
      // Fails at once: the record's event is left alone.
      if (!DeviceHasGone(error)) return Win32ErrorFromErrno(error);
      MarkGone();
      return ERROR_ACCESS_DENIED;
    }
  }
  record->Internal = STATUS_PENDING;
  writes_.push_back(std::move(write));
  Kick();
  return ERROR_IO_PENDING;
}

const char* CommDevice::CallName(Operation operation) {
  switch (operation) {
    case Operation::kWait:
      return "WaitCommEvent";
    case Operation::kRead:
      return "ReadFile";
    case Operation::kWrite:
      return "WriteFile";
  }
  return "";
}

std::optional<CommDevice::Operation> CommDevice::PendingOperationOn(const OVERLAPPED* record) const {
  const auto uses = [record](const auto& operation) { return operation.record == record; };
  if (wait_ && uses(*wait_)) return Operation::kWait;
  if (std::any_of(reads_.begin(), reads_.end(), uses)) return Operation::kRead;
  if (std::any_of(writes_.begin(), writes_.end(), uses)) return Operation::kWrite;
  return std::nullopt;
}

template <class StartLocked>
DWORD CommDevice::Start(Operation operation, OVERLAPPED* record, StartLocked startLocked) {
  KernelLock lock(mutex_);
  DWORD result = Usable();
  // A second comm-event wait on the handle fails by Windows' own rule, whatever
  // record it brings; it is traced too, as Wine sets the record's event for
  // that failure, and a caller that waits on the event then wakes for nothing.
  // The check below is for a record that another kind of call, or another
  // read or write, holds.
  const bool secondWait = operation == Operation::kWait && wait_;
  if (result == ERROR_SUCCESS && secondWait) {
    TraceFailure(
        CallName(operation), ERROR_INVALID_PARAMETER,
        "a comm-event wait is already pending on " + path_ + "; only one may be pending on a handle");
  } else if (result == ERROR_SUCCESS) {
    if (const std::optional<Operation> holder = PendingOperationOn(record)) {
      // Refused before the record is touched: its event and status belong to
      // the pending call.
      TraceFailure(CallName(operation), ERROR_INVALID_PARAMETER,
                   std::string("the OVERLAPPED record is still in use by a pending ") + CallName(*holder) +
                       " on " + path_ + "; each overlapped operation needs its own record");
      return ERROR_INVALID_PARAMETER;
    }
  }
  if (result == ERROR_SUCCESS) result = startLocked();
  // Starting resets the record's event. One that completed at once has set it
  // already, which is where a reset and a set would leave it; the others are
  // reset here, before the I/O thread (which needs mutex_) can complete them.
  if (result != ERROR_SUCCESS) {
    if (Event* event = EventOf(record)) event->Reset();
  }
  return result;
}

DWORD CommDevice::StartWait(DWORD* eventMask, OVERLAPPED* record) {
  return Start(Operation::kWait, record, [&] { return StartWaitLocked(eventMask, record); });
}

DWORD CommDevice::StartRead(void* buffer, DWORD size, OVERLAPPED* record, DWORD* transferred) {
  return Start(Operation::kRead, record, [&] { return StartReadLocked(buffer, size, record, transferred); });
}

DWORD CommDevice::StartWrite(const void* buffer, DWORD size, OVERLAPPED* record, DWORD* transferred) {
  return Start(Operation::kWrite, record,
               [&] { return StartWriteLocked(buffer, size, record, transferred); });
}

DWORD CommDevice::Result(OVERLAPPED* record, DWORD* transferred, bool wait) {
  KernelLock lock(mutex_);
  if (closed_) return ERROR_INVALID_HANDLE;
  if (record->Internal == STATUS_PENDING && !wait) return ERROR_IO_INCOMPLETE;
  while (record->Internal == STATUS_PENDING) completed_.Wait(lock);
  if (transferred) *transferred = static_cast<DWORD>(record->InternalHigh);
  return ErrorFromStatus(record->Internal);
}

}  // namespace varnel::posix
