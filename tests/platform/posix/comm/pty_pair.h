// A pseudo-terminal pair whose slave is pinned as a COM port in a private
// configuration folder, so tests open it with CreateFileA like a real port.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/win32.h"
#include "ports/port_map.h"
#include "test_support.h"

namespace varnel::test {

// Owns the master side of a pseudo-terminal; copying is deleted so one object alone closes that
// descriptor.
class PtyPair {
 public:
  PtyPair() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // A constructor cannot use ASSERT, so any failure here aborts the whole test process.
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) std::abort();
    slavePath_ = ptsname(master_);
    // The pin is stored in the configuration folder of config_, which is built before this body
    // runs.
    const auto number = posix::PinToFreeComNumber(slavePath_, "Test pty");
    if (!number) std::abort();
    comNumber_ = *number;
  }
  ~PtyPair() { CloseMaster(); }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  int comNumber() const { return comNumber_; }
  const std::string& slavePath() const { return slavePath_; }
  int master() const { return master_; }
  std::string DeviceName() const { return "\\\\.\\COM" + std::to_string(comNumber_); }

  // Share mode 0 asks for sole use; tests that want calls without overlapped I/O pass 0 as flags.
  HANDLE Open(DWORD flags = FILE_FLAG_OVERLAPPED) const {
    return CreateFileA(DeviceName().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags,
                       nullptr);
  }

  void Send(const std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      // Short writes continue from where they stopped; EAGAIN, EINTR and a zero return all retry.
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0)
        done += static_cast<std::size_t>(n);
      else if (n < 0 && errno != EAGAIN && errno != EINTR)
        FAIL() << "write to the pty master failed";
    }
  }

  // Reads from the master until `count` bytes came (or 20 s passed).
  std::string Receive(std::size_t count) const {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
      pollfd p{master_, POLLIN, 0};
      // A poll timeout only rechecks the deadline, so after 20 s fewer than count bytes may come
      // back.
      if (::poll(&p, 1, 1000) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  void CloseMaster() {
    // Setting -1 makes a later call, such as the destructor's after a test's own CloseMaster, do
    // nothing.
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  ScopedConfigHome config_;
  int master_ = -1;
  std::string slavePath_;
  int comNumber_ = 0;
};

}  // namespace varnel::test
