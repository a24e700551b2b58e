// A CommDevice's line on a network serial port: a TCP connection to a server
// such as ser2net. With COM-PORT-OPTION the settings, the modem lines and
// purges are Telnet commands, each setting acknowledged by the server before
// SetCommState returns; with raw TCP the bytes go as they are and the server
// keeps its own settings.
//
// A server says nothing about a setting its device cannot take (ser2net on a
// pseudo-terminal leaves DTR and RTS unanswered), so each setting is followed
// by a query the server always answers: once that answer is in, the setting's
// own answer has come or never will.
//
// Binary transmission is asked for both ways; with a server that refuses it,
// CR travels as CR NUL, as Telnet's text mode has it.
//
// Varnel only ever connects out, to the address the user pinned.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "comm/com_port_control.h"
#include "comm/device_transport.h"
#include "comm/telnet_codec.h"
#include "kernel/last_failure.h"
#include "ports/network_port_address.h"

namespace varnel::posix {

class NetworkTransport final : public DeviceTransport, private telnet::Decoder::Handler {
 public:
  using Clock = std::chrono::steady_clock;

  // Looking up the name, connecting and the server's agreement to COM-PORT-
  // OPTION together take at most this long: the window that opens the port
  // waits for it. The acknowledgements of one SetCommState are bounded alike.
  static constexpr std::chrono::seconds kAnswerBound{5};
  // What waits for the server (the program's bytes, Varnel's answers and
  // commands) may wait this long with not one byte of it taken; then the
  // server has stopped serving the port and the connection counts as lost.
  // 10 s: well past the pauses of a server that serves (the device behind it
  // frees room as it drains, TCP sends a lost segment again within seconds),
  // twice kAnswerBound so that a setting left unanswered is told as such
  // first, and soon enough that the user learns it while still waiting.
  static constexpr std::chrono::seconds kStallBound{10};

  // Connects to `address`; nullptr with why in `failure` (ERROR_BAD_NETPATH
  // for a name not found, ERROR_NETWORK_UNREACHABLE when the names cannot be
  // looked up just now, ERROR_CONNECTION_REFUSED, ERROR_SEM_TIMEOUT, ...,
  // with the system's code and words). `wakeIoThread` makes the device's I/O
  // thread look again at what to poll for; `name` is the address as the user
  // wrote it.
  static std::unique_ptr<NetworkTransport> Connect(const NetworkPortAddress& address, std::string name,
                                                   std::function<void()> wakeIoThread, Failure* failure);

  DWORD ProviderSubType() const override { return PST_TCPIP_TELNET; }
  // A raw server keeps the settings of its own configuration.
  bool TakesLineSettings() const override { return comPortControl_; }
  int Descriptor() const override { return socket_; }
  DWORD AwaitReady(KernelLock& lock) override;
  Received Receive(ByteRing& input, short pollEvents) override;
  long Send(const BYTE* bytes, std::size_t size) override;
  bool HasUnsentOutput() const override { return sent_ < outgoing_.size(); }
  bool Flush() override;
  std::optional<Clock::time_point> FlushDue() const override;
  DWORD TakeEvents() override;
  DWORD TakeErrors() override;
  DWORD ReadState(const DCB& remembered, DCB* out) override;
  DWORD ApplyState(const LineDescription& line, KernelLock& lock) override;
  void SetRts(bool raised) override;
  void Drain() override {}  // the server's transmit buffer cannot be watched from here
  void Purge(bool transmit, bool receive) override;
  void Interrupt() override;
  void Release() override;

 private:
  NetworkTransport(int socket, bool comPortControl, std::string name, std::function<void()> wakeIoThread,
                   Clock::time_point readyBy);

  // The answer SetCommState waits for: the setting's own (the last one, when
  // the server repeats itself) and the end mark of the query sent after it.
  // Acknowledgements nobody waits for are dropped.
  struct AwaitedAnswer {
    BYTE setting = 0;
    BYTE query = 0;
    std::optional<std::uint32_t> value;
    bool queryAnswered = false;
  };

  void OnNegotiation(BYTE verb, BYTE option) override;
  void OnSubnegotiation(BYTE option, std::span<const BYTE> body) override;
  void SendCommand(const comport::Setting& setting);
  // Waits for `done`, the connection's loss, Interrupt or `deadline`.
  DWORD AwaitAnswer(KernelLock& lock, Clock::time_point deadline, const std::function<bool()>& done);
  std::size_t Unsent() const { return outgoing_.size() - sent_; }
  // Ends the connection when more waits for the server than it should.
  bool WithinUnsentBound();
  // The connection is lost (`systemError` why, 0 when the server closed it):
  // traced, and every wait ends.
  void MarkBroken(int systemError);
  // Ends a connection the server keeps open but does not serve, as a lost one.
  void Abandon(int systemError);

  const int socket_;
  const bool comPortControl_;
  const std::string name_;
  const std::function<void()> wakeIoThread_;
  const Clock::time_point readyBy_;
  telnet::Decoder decoder_;
  telnet::Options options_;
  std::vector<BYTE> outgoing_;  // encoded, from sent_ on still to go
  std::size_t sent_ = 0;
  // While bytes wait: since the socket last took one, or since they began to
  // wait; and when it was last offered them.
  std::optional<Clock::time_point> waitingSince_;
  Clock::time_point lastOffered_{};
  std::vector<BYTE> received_;  // one receive's raw bytes, decoded in place
  KernelCondition answered_;
  std::optional<AwaitedAnswer> awaited_;
  DWORD events_ = 0;
  DWORD errors_ = 0;
  bool broken_ = false;
  bool interrupted_ = false;
};

}  // namespace varnel::posix
