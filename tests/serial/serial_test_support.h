// What the serial port tests share: a pseudo-terminal whose far end the test
// plays, pinned in the port map under a COM number; a notify window that
// records the port's messages and takes frames as the main window does; and a
// message pump for the test thread, which plays the window thread.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/frame_ring.h"
#include "framework/core/wnd.h"
#include "kernel/message_queue.h"
#include "platform/win32.h"
#include "ports/port_map.h"
#include "serial/serial_port.h"
#include "test_support.h"

namespace varnel::test {

using Bytes = std::vector<std::uint8_t>;

// The far end of a serial line: the master side of a pseudo-terminal.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) std::abort();
    m_slavePath = ptsname(m_master);
    termios raw{};
    tcgetattr(m_master, &raw);
    cfmakeraw(&raw);
    tcsetattr(m_master, TCSANOW, &raw);
  }
  ~PseudoTerminal() { Hangup(); }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  const std::string& SlavePath() const { return m_slavePath; }

  void Write(const Bytes& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      pollfd ready{m_master, POLLOUT, 0};
      ASSERT_EQ(::poll(&ready, 1, 20000), 1) << "the line stayed full";
      const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
      ASSERT_GT(n, 0);
      done += static_cast<std::size_t>(n);
    }
  }

  // One write of as much of `bytes` as the line takes within `bound`; false
  // when it took nothing (the port is not reading and the line is full).
  bool Offer(const Bytes& bytes, std::chrono::milliseconds bound) const {
    pollfd ready{m_master, POLLOUT, 0};
    if (::poll(&ready, 1, static_cast<int>(bound.count())) <= 0) return false;
    return ::write(m_master, bytes.data(), bytes.size()) > 0;
  }

  // Reads until `count` bytes have come or `bound` has passed without one.
  Bytes Read(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
    Bytes bytes;
    std::uint8_t buffer[1024];
    while (bytes.size() < count) {
      pollfd ready{m_master, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(bound.count())) <= 0) break;
      const ssize_t n = ::read(m_master, buffer, std::min(sizeof buffer, count - bytes.size()));
      if (n <= 0) break;
      bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
  }

  // Whatever the port has written and nobody has read yet.
  Bytes Pending() const {
    Bytes bytes;
    std::uint8_t buffer[1024];
    for (;;) {
      pollfd ready{m_master, POLLIN, 0};
      if (::poll(&ready, 1, 0) <= 0 || (ready.revents & POLLIN) == 0) return bytes;
      const ssize_t n = ::read(m_master, buffer, sizeof buffer);
      if (n <= 0) return bytes;
      bytes.insert(bytes.end(), buffer, buffer + n);
    }
  }

  // The far end goes away, as a radio switched off or a USB cable pulled.
  void Hangup() {
    if (m_master >= 0) ::close(m_master);
    m_master = -1;
  }

 private:
  int m_master = -1;
  std::string m_slavePath;
};

// The pseudo-terminal pinned in the port map (of the test's private
// configuration folder) under a free COM number while the object lives.
class PinnedPort {
 public:
  explicit PinnedPort(const PseudoTerminal& line) : m_device(line.SlavePath()) {
    const auto number = varnel::posix::PinToFreeComNumber(m_device, "Test line");
    if (!number) std::abort();
    m_comNumber = *number;
  }
  ~PinnedPort() { varnel::posix::UnpinComNumber(m_comNumber, m_device); }
  PinnedPort(const PinnedPort&) = delete;
  PinnedPort& operator=(const PinnedPort&) = delete;

  int ComNumber() const { return m_comNumber; }

 private:
  std::filesystem::path m_device;
  int m_comNumber = 0;
};

struct PortMessage {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  bool operator==(const PortMessage&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const PortMessage& m) {
  return out << "{" << m.message << ", " << m.wParam << ", " << m.lParam << "}";
}

// The notify window: records every message, and on UM_PORT_FRAME takes the
// frame out of the port's ring as the main window does.
class RecordingWindow : public varnel::posix::WindowObject {
 public:
  LRESULT HandleMessage(HWND, UINT message, WPARAM wParam, LPARAM lParam) override {
    std::lock_guard guard(m_mutex);
    m_messages.push_back({message, wParam, lParam});
    if (message == UM_PORT_FRAME && m_port != nullptr) {
      std::uint8_t frame[FRAME_SLOT_SIZE];
      if (TakeFrame(m_port->m_frames, static_cast<int>(wParam), static_cast<int>(lParam), frame)) {
        m_frames.emplace_back(frame, frame + lParam);
      }
    }
    return 0;
  }

  void TakeFramesFrom(CSerialPort* port) {
    std::lock_guard guard(m_mutex);
    m_port = port;
  }
  std::vector<PortMessage> Messages() const {
    std::lock_guard guard(m_mutex);
    return m_messages;
  }
  std::vector<PortMessage> Messages(UINT message) const {
    std::vector<PortMessage> selected;
    for (const PortMessage& m : Messages()) {
      if (m.message == message) selected.push_back(m);
    }
    return selected;
  }
  std::vector<Bytes> Frames() const {
    std::lock_guard guard(m_mutex);
    return m_frames;
  }

 private:
  mutable std::mutex m_mutex;
  CSerialPort* m_port = nullptr;
  std::vector<PortMessage> m_messages;
  std::vector<Bytes> m_frames;
};

// Dispatches the test thread's posted messages until `done` holds.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  return WaitUntil(
      [&] {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
        return done();
      },
      bound);
}

// Dispatches whatever is queued now.
inline void PumpPending() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

// A notify window registered on the calling thread, wrapped as the CWnd the
// port is given.
struct NotifyWindow {
  std::shared_ptr<RecordingWindow> target = std::make_shared<RecordingWindow>();
  CWnd wnd{varnel::posix::RegisterWindow(target)};
  ~NotifyWindow() { varnel::posix::UnregisterWindow(wnd.m_hWnd); }
};

}  // namespace varnel::test
