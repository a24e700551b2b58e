// The Win32 serial-communication calls, on the devices of comm_device.h.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "api/win32_comm.h"
#include "comm/comm_device.h"
#include "comm/comm_line.h"
#include "comm/device_openers.h"
#include "comm/failure_texts.h"
#include "comm/icom_lan_transport.h"
#include "comm/network_transport.h"
#include "comm/overlapped_status.h"
#include "comm/tty_transport.h"
#include "credentials/credential_store.h"
#include "kernel/errno_to_win32.h"
#include "kernel/last_failure.h"
#include "kernel/thread_suspension.h"
#include "ports/com_port_name.h"
#include "ports/network_port_address.h"
#include "ports/port_map.h"

using varnel::posix::CommDevice;

namespace {

// "\\.\COMn" for any n, "COMn" for n up to 9, as Windows resolves them; names
// compare without regard to case.
std::optional<int> ComNumberFromName(std::string_view name) {
  const bool longForm = name.starts_with("\\\\.\\");
  if (longForm) name.remove_prefix(4);
  const std::optional<int> number = varnel::posix::ParseComPortName(name);
  if (!longForm && number > 9) return std::nullopt;
  return number;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

BOOL Finish(DWORD error) { return error == ERROR_SUCCESS ? TRUE : Fail(error); }

// The worker makes two or three calls per received byte on one handle, so each
// thread keeps its last device, and the calls use it without touching the
// handle table or any reference count. Handle values are never reused, so the
// kept device can only be the one behind the handle; once that handle is
// closed the device refuses every call with ERROR_INVALID_HANDLE, and what is
// kept is only memory (the descriptor was closed with the handle).
CommDevice* Device(HANDLE file) {
  // The first use of the kept device registers it with the C library, under
  // the C library's own lock: the thread must not stop there.
  const varnel::posix::ScopedSuspendDeferral lookup;
  thread_local HANDLE lastHandle = nullptr;
  thread_local std::shared_ptr<CommDevice> lastDevice;
  if (file != lastHandle || !lastDevice) {
    auto device = varnel::posix::LookupHandleAs<CommDevice>(file);
    if (!device) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    lastHandle = file;
    lastDevice = std::move(device);
  }
  return lastDevice.get();
}

// Character devices that cannot be a serial line: the memory devices
// (/dev/null, /dev/zero, /dev/mem), the controlling terminal, the console and
// the pseudo-terminal multiplexer (/dev/tty, /dev/console, /dev/ptmx: opening
// it would make a new terminal), and the virtual consoles (/dev/tty0 to tty63).
// Looked at before the device is opened, since opening some of them acts.
bool MayBeSerialLine(const struct stat& info) {
  if (!S_ISCHR(info.st_mode)) return false;
  const unsigned int deviceMajor = major(info.st_rdev);
  if (deviceMajor == 1 || deviceMajor == 5) return false;
  return !(deviceMajor == 4 && minor(info.st_rdev) < 64);
}

// A device another program holds: Windows says "access denied", the user is
// told which program where it can be found.
varnel::posix::Failure InUse(const char* path, dev_t device) {
  if (const std::optional<varnel::posix::DeviceOpener> opener = varnel::posix::FindOtherOpener(device))
    return varnel::posix::HeldByProgram(opener->program, opener->pid);
  return varnel::posix::SystemFailure(EBUSY, path);
}

// Opens, locks and makes raw the serial device at `path`: non-blocking, and
// never as the controlling terminal. -1 with why it failed.
int OpenSerialDevice(const char* path, varnel::posix::SavedTerminalSettings* found,
                     varnel::posix::Failure* failure) {
  struct stat info {};
  if (::stat(path, &info) != 0) {
    *failure = varnel::posix::SystemFailure(errno, path);
    return -1;
  }
  if (!MayBeSerialLine(info)) {
    *failure = varnel::posix::NotASerialPort(path);
    return -1;
  }
  const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *failure = varnel::posix::SystemFailure(errno, path);
    return -1;
  }
  struct stat opened {};
  bool failed = true;
  if (::fstat(fd, &opened) != 0 || opened.st_rdev != info.st_rdev || !MayBeSerialLine(opened) ||
      !::isatty(fd)) {
    *failure = varnel::posix::NotASerialPort(path);
  } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || varnel::posix::FindOtherOpener(info.st_rdev) ||
             ::ioctl(fd, TIOCEXCL) != 0) {
    // Held by us or by another program (flock), open in another program that
    // took no lock (it would share the line's bytes), or opened elsewhere
    // with TIOCEXCL before us.
    *failure = InUse(path, info.st_rdev);
  } else if (const DWORD error = varnel::posix::MakeLineRaw(fd, found)) {
    *failure = varnel::posix::LineSettingsRefused(error, path);
  } else {
    failed = false;
  }
  if (failed) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Overlapped handles need a record; a handle opened without
// FILE_FLAG_OVERLAPPED completes every call before it returns.
template <class Start>
BOOL RunOperation(CommDevice& device, OVERLAPPED* record, DWORD* transferred, Start start) {
  DWORD ignored = 0;
  if (!transferred) transferred = &ignored;
  *transferred = 0;
  if (device.IsOverlapped()) {
    if (!record) return Fail(ERROR_INVALID_PARAMETER);
    return Finish(start(record, transferred));
  }
  OVERLAPPED own{};
  DWORD error = start(&own, transferred);
  if (error == ERROR_IO_PENDING) error = device.Result(&own, transferred, true);
  return Finish(error);
}

}  // namespace

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::optional<int> number = ComNumberFromName(fileName);
  if (!number) {
    SetLastError(ERROR_FILE_NOT_FOUND);  // this layer opens serial ports only
    return INVALID_HANDLE_VALUE;
  }
  if (creationDisposition != OPEN_EXISTING || (desiredAccess & ~(GENERIC_READ | GENERIC_WRITE)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::optional<std::filesystem::path> path;
  {
    // Read under the port map's file lock, which other threads share: no stop there.
    varnel::posix::ScopedSuspendDeferral deferral;
    path = varnel::posix::DevicePathForComNumber(*number);
  }
  if (!path) {
    varnel::posix::NoteFailure("CreateFileA",
                               varnel::posix::NoDeviceForPort("COM" + std::to_string(*number)));
    return INVALID_HANDLE_VALUE;
  }
  const std::optional<varnel::posix::NetworkPortAddress> address =
      varnel::posix::ParseNetworkPortAddress(path->string());
  varnel::posix::Failure failure;  // why the device or the connection could not be opened
  CommDevice::TransportMaker makeTransport;
  std::optional<varnel::posix::credentials::Secret> password;  // a radio's, for its login
  if (address && address->protocol == varnel::posix::NetworkProtocol::kIcomLan) {
    // The radio's password is the user's to give (the program then asks for
    // it and opens the port again): never in a file.
    const std::string target = varnel::posix::AddressText(*address);
    password = varnel::posix::credentials::FindPassword(target);
    if (!password) {
      varnel::posix::NoteFailure("CreateFileA", varnel::posix::RadioPasswordNeeded(target));
      return INVALID_HANDLE_VALUE;
    }
    makeTransport = [&address, &path, &password, &failure](
                        std::function<void()> wakeIoThread,
                        DWORD* error) -> std::unique_ptr<varnel::posix::DeviceTransport> {
      auto transport = varnel::posix::IcomLanTransport::Connect(
          *address, path->string(), std::string(password->Reveal()), std::move(wakeIoThread), &failure);
      *error = failure.error;
      return transport;
    };
  } else if (address) {
    makeTransport = [&address, &path, &failure](
                        std::function<void()> wakeIoThread,
                        DWORD* error) -> std::unique_ptr<varnel::posix::DeviceTransport> {
      auto transport = varnel::posix::NetworkTransport::Connect(*address, path->string(),
                                                                std::move(wakeIoThread), &failure);
      *error = failure.error;
      return transport;
    };
  } else {
    makeTransport = [&path, &failure](std::function<void()> wakeIoThread,
                                      DWORD* error) -> std::unique_ptr<varnel::posix::DeviceTransport> {
      varnel::posix::SavedTerminalSettings found;
      const int fd = OpenSerialDevice(path->c_str(), &found, &failure);
      if (fd < 0) {
        *error = failure.error;
        return nullptr;
      }
      return std::make_unique<varnel::posix::TtyTransport>(fd, path->string(), found,
                                                           std::move(wakeIoThread));
    };
  }
  DWORD error = ERROR_SUCCESS;
  auto device = CommDevice::Open(makeTransport, path->string(),
                                 (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0, &error);
  if (!device) {
    if (failure.error == error) {
      varnel::posix::NoteFailure("CreateFileA", std::move(failure));
    } else if (address) {  // connected, the server would not serve the port
      varnel::posix::NoteFailure("CreateFileA", varnel::posix::NetworkPortUnusable(error, 0, path->string()));
    } else {
      SetLastError(error);
    }
    return INVALID_HANDLE_VALUE;
  }
  return varnel::posix::InsertHandle(std::move(device));
}

BOOL SetupComm(HANDLE file, DWORD inQueue, DWORD) {
  CommDevice* device = Device(file);
  return device ? Finish(device->Setup(inQueue)) : FALSE;
}

BOOL GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
  if (!timeouts) return Fail(ERROR_INVALID_PARAMETER);
  CommDevice* device = Device(file);
  return device ? Finish(device->GetTimeouts(timeouts)) : FALSE;
}

BOOL SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts) {
  if (!timeouts) return Fail(ERROR_INVALID_PARAMETER);
  CommDevice* device = Device(file);
  return device ? Finish(device->SetTimeouts(*timeouts)) : FALSE;
}

BOOL GetCommMask(HANDLE file, LPDWORD eventMask) {
  if (!eventMask) return Fail(ERROR_INVALID_PARAMETER);
  CommDevice* device = Device(file);
  return device ? Finish(device->GetMask(eventMask)) : FALSE;
}

BOOL SetCommMask(HANDLE file, DWORD eventMask) {
  CommDevice* device = Device(file);
  return device ? Finish(device->SetMask(eventMask)) : FALSE;
}

BOOL GetCommState(HANDLE file, LPDCB dcb) {
  if (!dcb) return Fail(ERROR_INVALID_PARAMETER);
  CommDevice* device = Device(file);
  return device ? Finish(device->GetState(dcb)) : FALSE;
}

BOOL SetCommState(HANDLE file, LPDCB dcb) {
  if (!dcb) return Fail(ERROR_INVALID_PARAMETER);
  CommDevice* device = Device(file);
  if (!device) return FALSE;
  const DWORD error = device->SetState(*dcb);
  if (error == ERROR_INVALID_PARAMETER) {
    varnel::posix::NoteFailure("SetCommState", varnel::posix::LineSettingsRefused(error, device->Path()));
    return FALSE;
  }
  return Finish(error);
}

BOOL PurgeComm(HANDLE file, DWORD flags) {
  CommDevice* device = Device(file);
  return device ? Finish(device->Purge(flags)) : FALSE;
}

BOOL GetCommProperties(HANDLE file, LPCOMMPROP properties) {
  if (!properties) return Fail(ERROR_INVALID_PARAMETER);
  CommDevice* device = Device(file);
  return device ? Finish(device->GetProperties(properties)) : FALSE;
}

DWORD QueryDosDeviceA(LPCSTR deviceName, LPSTR targetPath, DWORD size) {
  // A DOS device name: "COM12" for any number, without the "\\.\" of a path.
  const std::optional<int> number = deviceName ? varnel::posix::ParseComPortName(deviceName) : std::nullopt;
  std::optional<std::filesystem::path> path;
  if (number) {
    varnel::posix::ScopedSuspendDeferral deferral;  // the port map's file lock, as in CreateFileA
    path = varnel::posix::DevicePathForComNumber(*number);
  }
  if (!path) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  std::string target = path->string();
  if (const auto address = varnel::posix::ParseNetworkPortAddress(target))
    target = varnel::posix::AddressText(*address);
  const std::size_t needed = target.size() + 2;  // the string's NUL and the list's
  if (!targetPath || size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(targetPath, target.c_str(), target.size() + 1);
  targetPath[target.size() + 1] = '\0';
  return static_cast<DWORD>(needed);
}

BOOL ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT status) {
  CommDevice* device = Device(file);
  return device ? Finish(device->ClearErrors(errors, status)) : FALSE;
}

BOOL WaitCommEvent(HANDLE file, LPDWORD eventMask, LPOVERLAPPED overlapped) {
  CommDevice* device = Device(file);
  if (!device) return FALSE;
  if (!eventMask) return Fail(ERROR_INVALID_PARAMETER);
  return RunOperation(*device, overlapped, nullptr,
                      [&](OVERLAPPED* record, DWORD*) { return device->StartWait(eventMask, record); });
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped) {
  CommDevice* device = Device(file);
  if (!device) return FALSE;
  if (!buffer && bytesToRead) return Fail(ERROR_INVALID_PARAMETER);
  return RunOperation(*device, overlapped, bytesRead, [&](OVERLAPPED* record, DWORD* transferred) {
    return device->StartRead(buffer, bytesToRead, record, transferred);
  });
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped) {
  CommDevice* device = Device(file);
  if (!device) return FALSE;
  if (!buffer && bytesToWrite) return Fail(ERROR_INVALID_PARAMETER);
  return RunOperation(*device, overlapped, bytesWritten, [&](OVERLAPPED* record, DWORD* transferred) {
    return device->StartWrite(buffer, bytesToWrite, record, transferred);
  });
}

BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait) {
  CommDevice* device = Device(file);
  if (!device) return FALSE;
  if (!overlapped) return Fail(ERROR_INVALID_PARAMETER);
  return Finish(device->Result(overlapped, bytesTransferred, wait != FALSE));
}
