// A network serial port server inside the test: it listens on a free loopback
// port, agrees to COM-PORT-OPTION (and refuses every other option), records
// the commands and data it receives, and answers each command with its value,
// unless told to refuse, to leave some unanswered, or to say nothing at all.
// It can be made to read slowly, or not at all, while it goes on sending.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "comm/com_port_control.h"
#include "comm/telnet_codec.h"
#include "test_support.h"

namespace varnel::test {

struct FakeServerBehaviour {
  bool silent = false;          // accepts and never sends a byte
  bool refusesComPort = false;  // DONT COM-PORT-OPTION
  bool raw = false;             // no Telnet at all: data as it comes
  std::set<BYTE> unanswered;    // commands it takes without a word
  bool noModemLines = false;    // takes DTR and RTS without a word, as ser2net on a pseudo-terminal
  std::map<BYTE, std::uint32_t> answersInstead;  // commands it answers with this value whatever was asked
  int receiveBuffer = 0;  // SO_RCVBUF of its sockets when not 0 (the system rounds it up to its least)
};

// The plain server's behaviour with `change` made to it.
inline FakeServerBehaviour Behaviour(void (*change)(FakeServerBehaviour&)) {
  FakeServerBehaviour behaviour;
  change(behaviour);
  return behaviour;
}

class FakeComPortServer : private posix::telnet::Decoder::Handler {
 public:
  using Bytes = std::vector<BYTE>;

  explicit FakeComPortServer(FakeServerBehaviour behaviour = {}) : behaviour_(std::move(behaviour)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set before listen, so that the accepted socket starts with it.
    if (behaviour_.receiveBuffer != 0)
      ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &behaviour_.receiveBuffer,
                   sizeof behaviour_.receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 || ::pipe(stop_) != 0) {
      std::abort();
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeComPortServer() {
    [[maybe_unused]] ssize_t ignored = ::write(stop_[1], "x", 1);
    thread_.join();
    for (const int fd : {listener_, client_, stop_[0], stop_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  FakeComPortServer(const FakeComPortServer&) = delete;
  FakeComPortServer& operator=(const FakeComPortServer&) = delete;

  std::uint16_t port() const { return port_; }

  // What the client sent since it connected: its data, the commands, and
  // every byte as it crossed the wire.
  std::vector<posix::comport::Setting> Commands() {
    std::lock_guard lock(mutex_);
    return commands_;
  }
  Bytes Data() {
    std::lock_guard lock(mutex_);
    return data_;
  }
  Bytes Wire() {
    std::lock_guard lock(mutex_);
    return wire_;
  }
  int Connections() {
    std::lock_guard lock(mutex_);
    return connections_;
  }

  bool WaitFor(const std::function<bool()>& done) { return WaitUntil(done); }
  // How the client's last connection ended, as the server saw it.
  enum class Ending { kStillOpen, kClosed, kReset };
  Ending LastEnding() {
    std::lock_guard lock(mutex_);
    return ending_;
  }

  // Sends `data` to the client as data (IAC doubled unless raw).
  void SendData(const Bytes& data) {
    Bytes wire;
    if (behaviour_.raw)
      wire = data;
    else
      posix::telnet::AppendEscaped(wire, data, /*lineEndsAsText=*/true);  // it refuses binary
    SendWire(wire);
  }
  void SendNotification(BYTE command, BYTE state) {
    Bytes wire;
    posix::telnet::AppendSubnegotiation(
        wire, posix::telnet::kComPortOption,
        Bytes{static_cast<BYTE>(command + posix::comport::kServerOffset), state});
    SendWire(wire);
  }
  // Sends `pattern` over and over, `total` bytes in all, or until the client
  // goes; the bytes sent. With `readsMeanwhile` false the server reads
  // nothing from the client until it is done. `pause` between blocks of
  // 64 KiB makes a flood that goes on for a while without taking a core.
  std::size_t Flood(const Bytes& pattern, std::size_t total, bool readsMeanwhile,
                    std::chrono::milliseconds pause = {}) {
    Bytes chunk;
    while (chunk.size() < 64 * 1024) chunk.insert(chunk.end(), pattern.begin(), pattern.end());
    std::unique_lock lock(mutex_);
    std::size_t sent = 0;
    while (sent < total && client_ >= 0) {
      const ssize_t n = ::send(client_, chunk.data(), std::min(chunk.size(), total - sent), MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
      // Whole patterns only, so that the stream stays well-formed.
      if (const std::size_t cut = static_cast<std::size_t>(n) % pattern.size(); cut != 0) {
        [[maybe_unused]] ssize_t ignored =
            ::send(client_, chunk.data() + n, pattern.size() - cut, MSG_NOSIGNAL);
        sent += pattern.size() - cut;
      }
      if (readsMeanwhile) lock.unlock();
      std::this_thread::sleep_for(pause);
      if (readsMeanwhile) lock.lock();
    }
    return sent;
  }
  // While the returned lock lives the server reads nothing (and no other
  // member may be called): a server that has stopped reading.
  std::unique_lock<std::mutex> StopReading() { return std::unique_lock(mutex_); }
  // From now on the server reads at most `bytes` from the client once every
  // `every`, nothing at all with 0 (its other members still work): a server
  // that reads slowly, or has stopped reading and still sends.
  void PaceReading(std::size_t bytes, std::chrono::milliseconds every) {
    std::lock_guard lock(mutex_);
    pace_ = {bytes, every};
  }
  void ReadFreely() { PaceReading(0, {}); }
  // How many of the client's data bytes the server has read.
  std::size_t DataCount() {
    std::lock_guard lock(mutex_);
    return data_.size();
  }
  // Drops the client's connection at once (a reset, as when the server's
  // computer loses it), not with an orderly close.
  void Reset() {
    std::lock_guard lock(mutex_);
    if (client_ < 0) return;
    const linger now{1, 0};
    ::setsockopt(client_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    // The serving thread, woken by the end of its reading, closes the socket;
    // closed with no lingering, it sends the reset.
    ::shutdown(client_, SHUT_RD);
  }
  // Closes the client's connection, as a server that went away does.
  void Drop() {
    std::lock_guard lock(mutex_);
    if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
  }

 private:
  void SendWire(const Bytes& wire) {
    std::lock_guard lock(mutex_);
    if (client_ >= 0) [[maybe_unused]]
      ssize_t ignored = ::send(client_, wire.data(), wire.size(), MSG_NOSIGNAL);
  }

  void Serve() {
    for (;;) {
      int client = -1;
      Pace pace;
      {
        std::lock_guard lock(mutex_);
        client = client_;
        pace = pace_;
      }
      // A paced server looks at its client only once every `every`.
      const bool paced = client >= 0 && pace.every.count() > 0;
      pollfd fds[2] = {{stop_[0], POLLIN, 0}, {client >= 0 ? client : listener_, POLLIN, 0}};
      if (::poll(fds, paced ? 1 : 2, paced ? static_cast<int>(pace.every.count()) : -1) < 0) continue;
      if (fds[0].revents) return;
      if (client < 0) {
        const int accepted = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard lock(mutex_);
        client_ = accepted;
        ending_ = Ending::kStillOpen;
        decoder_ = {};
        commands_.clear();
        data_.clear();
        wire_.clear();
        ++connections_;
        continue;
      }
      {
        std::lock_guard lock(mutex_);
        pace = pace_;  // as it is now, not as it was when the wait began
      }
      BYTE buffer[4096];
      const std::size_t wanted = pace.every.count() > 0 ? std::min(pace.bytes, sizeof buffer) : sizeof buffer;
      if (wanted == 0) continue;
      const ssize_t n = ::recv(client, buffer, wanted, MSG_DONTWAIT);
      const int receiveError = errno;
      if (n < 0 && receiveError == EAGAIN) continue;
      std::lock_guard lock(mutex_);
      if (n <= 0) {
        ending_ = n == 0 ? Ending::kClosed : receiveError == ECONNRESET ? Ending::kReset : ending_;
        ::close(client_);
        client_ = -1;
        continue;
      }
      wire_.insert(wire_.end(), buffer, buffer + n);
      if (behaviour_.silent) continue;
      if (behaviour_.raw) {
        data_.insert(data_.end(), buffer, buffer + n);
        continue;
      }
      const std::size_t data = decoder_.Decode(buffer, static_cast<std::size_t>(n), *this);
      data_.insert(data_.end(), buffer, buffer + data);
      if (!reply_.empty()) [[maybe_unused]]
        ssize_t ignored = ::send(client_, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      reply_.clear();
    }
  }

  void OnNegotiation(BYTE verb, BYTE option) override {
    using namespace posix::telnet;
    const bool agree = option == kComPortOption && verb == kWill && !behaviour_.refusesComPort;
    if (verb == kWill) AppendNegotiation(reply_, agree ? kDo : kDont, option);
    if (verb == kDo) AppendNegotiation(reply_, kWont, option);
  }

  void OnSubnegotiation(BYTE option, std::span<const BYTE> body) override {
    using namespace posix::comport;
    if (option != posix::telnet::kComPortOption || body.empty()) return;
    Setting setting{body[0], body.size() > 1 ? body[1] : 0u};
    if (setting.command == kSetBaudRate && body.size() >= 5) {
      setting.value = (std::uint32_t{body[1]} << 24) | (std::uint32_t{body[2]} << 16) |
                      (std::uint32_t{body[3]} << 8) | body[4];
    }
    commands_.push_back(setting);
    if (behaviour_.unanswered.contains(setting.command)) return;
    if (behaviour_.noModemLines && DrivesAModemLine(setting)) return;
    std::uint32_t answer = setting.value;
    if (const auto instead = behaviour_.answersInstead.find(setting.command);
        instead != behaviour_.answersInstead.end()) {
      answer = instead->second;
    } else if (answer == 0 && setting.command == kSetBaudRate) {
      answer = 9600;  // a query of the rate in force
    } else if (answer == 0 && setting.command == kSetDataSize) {
      answer = 8;
    }
    Bytes reply{static_cast<BYTE>(setting.command + kServerOffset)};
    if (setting.command == kSetBaudRate) {
      for (int shift = 24; shift >= 0; shift -= 8) reply.push_back(static_cast<BYTE>(answer >> shift));
    } else {
      reply.push_back(static_cast<BYTE>(answer));
    }
    posix::telnet::AppendSubnegotiation(reply_, posix::telnet::kComPortOption, reply);
  }

  struct Pace {
    std::size_t bytes = 0;
    std::chrono::milliseconds every{};  // zero: reads whatever comes, at once
  };

  const FakeServerBehaviour behaviour_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  int client_ = -1;
  int connections_ = 0;
  Ending ending_ = Ending::kStillOpen;
  Pace pace_;
  posix::telnet::Decoder decoder_;
  Bytes reply_;
  std::vector<posix::comport::Setting> commands_;
  Bytes data_;
  Bytes wire_;
  std::thread thread_;
};

}  // namespace varnel::test
