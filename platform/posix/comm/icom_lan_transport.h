// A CommDevice's line to an Icom radio on the network, through Icom's own LAN
// protocol (icom_lan/): two UDP sockets, the radio's control stream and its
// CI-V stream. A thread of the transport's own serves them, so that pings,
// idles, retransmissions and the token's renewal go on whatever the program
// does with its reads; the radio's CI-V frames reach the device through a
// pipe, as bytes from a line would, and the program's frames go out as soon
// as it writes them.
//
// A radio on the network has no line: the speed and framing are taken and
// kept as they are, RTS and DTR mean nothing. Opening waits until the radio
// has granted and opened its CI-V stream, or says why not; closing says
// goodbye (CI-V close, disconnect, token remove, disconnect) so the radio
// frees the session at once instead of holding it for a minute.
//
// The sockets are connected to the radio's address: the system drops
// datagrams from anyone else. The password leaves this object only inside
// the login, obfuscated as the protocol has it; it is never traced.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "comm/device_transport.h"
#include "icom_lan/client.h"
#include "kernel/last_failure.h"
#include "ports/network_port_address.h"

namespace varnel::posix {

class IcomLanTransport final : public DeviceTransport {
 public:
  using Clock = std::chrono::steady_clock;

  // The name lookup's bound; the protocol bounds each step of the login.
  static constexpr std::chrono::seconds kLookupBound{5};
  // The goodbye waits this long at most for the radio's last answers.
  static constexpr std::chrono::milliseconds kGoodbyeBound{1500};

  // Starts the session with the radio at `address` (an icom:// address;
  // `name` as the user wrote it). nullptr with why in `failure` when the
  // name is not found or no socket can be made. `failure` must outlive
  // AwaitReady, which writes there why the radio would not open its stream.
  static std::unique_ptr<IcomLanTransport> Connect(const NetworkPortAddress& address, std::string name,
                                                   std::string password, std::function<void()> wakeIoThread,
                                                   Failure* failure);
  ~IcomLanTransport() override;

  DWORD ProviderSubType() const override { return PST_NETWORK_BRIDGE; }
  bool TakesLineSettings() const override { return false; }
  int Descriptor() const override { return framesIn_; }
  DWORD AwaitReady(KernelLock& lock) override;
  Received Receive(ByteRing& input, short pollEvents) override;
  long Send(const BYTE* bytes, std::size_t size) override;
  // The program's frames leave at once; the radio's silence is timed by the protocol.
  bool HasUnsentOutput() const override { return false; }
  std::optional<std::chrono::steady_clock::time_point> FlushDue() const override { return std::nullopt; }
  bool Flush() override { return true; }
  DWORD TakeEvents() override { return 0; }
  DWORD TakeErrors() override;
  DWORD ReadState(const DCB& remembered, DCB* out) override;
  DWORD ApplyState(const LineDescription&, KernelLock&) override { return ERROR_SUCCESS; }
  void SetRts(bool) override {}
  void Drain() override {}
  void Purge(bool transmit, bool receive) override;
  void Interrupt() override;
  void Release() override;

 private:
  struct Sockets;
  IcomLanTransport(std::unique_ptr<Sockets> sockets, int framesIn, int framesOut,
                   icom_lan::ClientConfig config, std::string name, Failure* openFailure);

  void Serve();
  // Acts on what the client asked for; call holding mutex_.
  void Act(std::vector<icom_lan::ClientOutput>& outputs);
  void SendDatagram(const icom_lan::OutgoingDatagram& datagram);
  void OnStatus(const icom_lan::ClientStatus& status);
  // The device reads the end of its line: the stream is lost, or closed.
  void EndLine();
  void Wake();

  const std::unique_ptr<Sockets> sockets_;
  const std::string name_;
  const int framesIn_;  // the device reads the radio's frames here
  int framesOut_;       // ... written here by the thread; closed when the stream is lost
  std::mutex mutex_;
  KernelCondition changed_;  // the client's state, or interrupted_
  icom_lan::IcomLanClient client_;
  icom_lan::ClientState state_ = icom_lan::ClientState::kConnecting;
  icom_lan::ClientStatus lastStatus_{icom_lan::ClientState::kConnecting, {}, 0};
  Failure* openFailure_;      // AwaitReady's, until it returns
  bool opened_ = false;       // AwaitReady saw the stream open
  bool lineEnded_ = false;    // framesOut_ closed
  bool interrupted_ = false;  // the handle is closing
  bool releasing_ = false;    // the goodbye is under way
  DWORD errors_ = 0;          // CE_RXOVER when the program fell behind the radio
  std::vector<BYTE> frame_;   // the program's bytes of a frame not yet ended by FD
  std::thread thread_;
};

}  // namespace varnel::posix
