// A radio on the network as the program opens it: an icom:// pin in the
// test's ports.conf, the password given for this run as the prompt gives it,
// and overlapped reads and writes through the Win32 calls.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "credentials/credential_store.h"
#include "network_pin.h"
#include "platform/win32.h"
#include "simulator_process.h"
#include "test_support.h"

namespace varnel::test {

class IcomLanComPort {
 public:
  explicit IcomLanComPort(int comNumber)
      : portName_("COM" + std::to_string(comNumber)), device_("\\\\.\\" + portName_), comNumber_(comNumber) {
    overlapped_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  ~IcomLanComPort() {
    Close();
    CloseHandle(overlapped_.hEvent);
    posix::credentials::ForgetSessionPasswords();
  }
  IcomLanComPort(const IcomLanComPort&) = delete;
  IcomLanComPort& operator=(const IcomLanComPort&) = delete;

  // `address`: icom://user@host:port.
  void Pin(const std::string& address, const std::string& name = "") {
    PinNetworkPort(comNumber_, address, name);
    address_ = address;
  }

  // The password the user gave for this run, for the radio the port stands for.
  void GivePassword(const std::string& password) {
    char target[256] = {};
    ASSERT_GT(QueryDosDeviceA(portName_.c_str(), target, sizeof target), 0u);
    ASSERT_EQ(std::string(target), address_);
    posix::credentials::HoldPending(target, posix::credentials::Secret(password), false);
    posix::credentials::ConfirmPending(target, true);
  }

  HANDLE Open() {
    handle_ = CreateFileA(device_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED, nullptr);
    if (handle_ != INVALID_HANDLE_VALUE) {
      COMMTIMEOUTS timeouts{MAXDWORD, MAXDWORD, 0, 1000, 1000};
      SetCommTimeouts(handle_, &timeouts);
    }
    return handle_;
  }
  void Close() {
    if (handle_ != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(handle_));
    }
    handle_ = INVALID_HANDLE_VALUE;
  }
  HANDLE handle() const { return handle_; }

  bool Write(const Bytes& bytes) {
    DWORD n = 0;
    if (!WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &n, &overlapped_) &&
        !(GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(handle_, &overlapped_, &n, TRUE)))
      return false;
    return n == bytes.size();
  }

  // What comes in until `count` bytes are there or the bound has passed;
  // nothing more once a read fails (the port is lost: ReadFailure says why).
  Bytes Read(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    Bytes got;
    WaitUntil(
        [&] {
          BYTE buffer[256];
          DWORD n = 0;
          if (ReadFile(handle_, buffer, sizeof buffer, &n, &overlapped_) ||
              (GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(handle_, &overlapped_, &n, TRUE))) {
            got.insert(got.end(), buffer, buffer + n);
            return got.size() >= count;
          }
          readFailure_ = GetLastError();
          return true;
        },
        bound);
    return got;
  }
  // The error of the read that failed; ERROR_SUCCESS while none has.
  DWORD ReadFailure() const { return readFailure_; }

  OVERLAPPED& overlapped() { return overlapped_; }

 private:
  std::string portName_;
  std::string device_;
  int comNumber_;
  std::string address_;
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  OVERLAPPED overlapped_{};
  DWORD readFailure_ = ERROR_SUCCESS;
};

}  // namespace varnel::test
