// A client and a radio session joined in memory, the input deciding what the
// link does: deliver, drop, corrupt, duplicate, let time pass, inject its own
// datagrams into either side, send frames, close. After every step: all
// either side sends decodes, time moves every deadline on, a failed or closed
// client stays silent, and the radio never holds more sessions than its limit.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <vector>

#include "icom_lan/client.h"
#include "icom_lan/radio.h"

namespace {

using namespace varnel::icom_lan;

// Any broken rule aborts, which the fuzzer reports as a crash for this input.
void Check(bool condition) {
  if (!condition) std::abort();
}

// The radio's two listening ports. Take forwards a client datagram only when its port is the one
// for its stream, so a datagram sent anywhere else counts as lost.
constexpr std::uint16_t kControlPort = 50001;
constexpr std::uint16_t kCivPort = 50002;
// The client's two sockets as the radio sees them. Receive hands every datagram to the radio as
// coming from the one for its stream, and the radio's replies reach the client only when addressed
// to that same one.
constexpr Endpoint kClientControl{0x7F000001, 40001};
constexpr Endpoint kClientCiv{0x7F000001, 40002};
// Each direction keeps at most this many datagrams. Queue drops the oldest at the limit, so
// resends and duplicates cannot grow a queue without bound.
constexpr std::size_t kQueueLimit = 256;

// A datagram in transit. Its stream alone decides the endpoint it arrives from or at.
struct InFlight {
  Stream stream;
  Bytes bytes;
};

// Owns both ends and the two queues between them. Each Step consumes input to pick one event, and
// Take checks every output and routes datagrams into the queues.
class Pump {
 public:
  // RadioFor consumes one bool before the client exists. Start's first outputs, the control "are
  // you there", are queued toward the radio.
  explicit Pump(FuzzedDataProvider& input)
      : m_input(input), m_radio(RadioFor(input)), m_client(ClientConfig()) {
    std::vector<ClientOutput> out;
    m_client.Start(m_now, out);
    Take(out);
  }

  // Delivery in each direction gets two of the ten choices, every other event one. After any event
  // the radio must hold no more than kMaxClients sessions.
  void Step() {
    switch (m_input.ConsumeIntegralInRange(0, 9)) {
      case 0:
      case 1:
        Deliver(m_toRadio, true);
        break;
      case 2:
      case 3:
        Deliver(m_toClient, false);
        break;
      case 4:
        Settle();
        break;
      case 5:
        // Up to 20 s at once; Pass runs a side's OnTime only when its deadline has come.
        Pass(std::chrono::milliseconds(m_input.ConsumeIntegralInRange(0, 20000)));
        break;
      case 6: {
        std::vector<ClientOutput> out;
        // Sizes 0 to 1100 also reach the empty and overlong cases, which SendCivFrame refuses.
        m_client.SendCivFrame(m_input.ConsumeBytes<std::uint8_t>(m_input.ConsumeIntegralInRange(0, 1100)),
                              m_now, out);
        Take(out);
        break;
      }
      case 7: {
        std::vector<RadioOutput> out;
        m_radio.SendCivFrame(m_input.ConsumeBytes<std::uint8_t>(m_input.ConsumeIntegralInRange(0, 1100)),
                             m_now, out);
        Take(out);
        break;
      }
      case 8:
        Inject();
        break;
      // Choice 9 closes the client. Later steps still drive both sides, so a closed client must
      // stay silent.
      default: {
        std::vector<ClientOutput> out;
        m_client.Close(m_now, out);
        Take(out);
        break;
      }
    }
    Check(m_radio.ClientCount() <= kMaxClients);
  }

 private:
  // Same credentials as the client, so logins can succeed; whether the radio echoes is left to the
  // input.
  static RadioConfig RadioFor(FuzzedDataProvider& input) {
    RadioConfig config;
    config.user = "user";
    config.password = "password";
    config.civPort = kCivPort;
    config.echo = input.ConsumeBool();
    return config;
  }
  // Ids are 0x10000 ORed with the socket's port, e.g. 0x10000 | 40001 = 0x19C41. The name hides
  // the type inside the class, hence the qualified name below.
  static ClientConfig ClientConfig() {
    varnel::icom_lan::ClientConfig config;
    config.user = "user";
    config.password = "password";
    config.computerName = "fuzz";
    config.controlPort = kControlPort;
    config.localCivPort = kClientCiv.port;
    config.controlId = 0x10000 | kClientControl.port;
    config.civId = 0x10000 | kClientCiv.port;
    config.tokenRequest = 0x1234;
    return config;
  }

  // The front datagram of a queue: delivered, dropped, corrupted or duplicated.
  void Deliver(std::deque<InFlight>& queue, bool toRadio) {
    if (queue.empty()) return;
    InFlight datagram = std::move(queue.front());
    queue.pop_front();
    // One in four each: lost; one byte XORed with a random value, possibly 0, which leaves it
    // intact; a copy queued again at the back with this one delivered now; or delivered unchanged.
    switch (m_input.ConsumeIntegralInRange(0, 3)) {
      case 0:
        return;  // lost
      case 1:
        if (!datagram.bytes.empty()) {
          datagram.bytes[m_input.ConsumeIntegralInRange<std::size_t>(0, datagram.bytes.size() - 1)] ^=
              m_input.ConsumeIntegral<std::uint8_t>();
        }
        break;
      case 2:
        // One was just popped, so the queue is back to at most kQueueLimit.
        queue.push_back(datagram);  // comes again later
        break;
      default:
        break;
    }
    Receive(datagram, toRadio);
  }

  // Radio-bound datagrams arrive from the client's socket for their stream; the client is told
  // only the stream.
  void Receive(const InFlight& datagram, bool toRadio) {
    if (toRadio) {
      std::vector<RadioOutput> out;
      m_radio.OnDatagram(datagram.stream, datagram.stream == Stream::kControl ? kClientControl : kClientCiv,
                         datagram.bytes, m_now, out);
      Take(out);
    } else {
      std::vector<ClientOutput> out;
      m_client.OnDatagram(datagram.stream, datagram.bytes, m_now, out);
      Take(out);
    }
  }

  // A datagram of the input's own, to either side.
  void Inject() {
    const bool toRadio = m_input.ConsumeBool();
    const Stream stream = m_input.ConsumeBool() ? Stream::kCiv : Stream::kControl;
    InFlight datagram{stream, m_input.ConsumeBytes<std::uint8_t>(m_input.ConsumeIntegralInRange(0, 200))};
    if (toRadio && m_input.ConsumeBool()) {
      // From a stranger.
      std::vector<RadioOutput> out;
      m_radio.OnDatagram(stream,
                         {m_input.ConsumeIntegral<std::uint32_t>(), m_input.ConsumeIntegral<std::uint16_t>()},
                         datagram.bytes, m_now, out);
      Take(out);
      return;
    }
    Receive(datagram, toRadio);
  }

  // Everything in flight arrives, then time runs to the next deadline.
  void Settle() {
    // At most 64 rounds of one datagram per direction, so echoes that keep answering each other
    // cannot stall the run; what is left stays queued.
    for (int i = 0; i < 64 && (!m_toRadio.empty() || !m_toClient.empty()); ++i) {
      if (!m_toRadio.empty()) {
        InFlight datagram = std::move(m_toRadio.front());
        m_toRadio.pop_front();
        Receive(datagram, true);
      }
      if (!m_toClient.empty()) {
        InFlight datagram = std::move(m_toClient.front());
        m_toClient.pop_front();
        Receive(datagram, false);
      }
    }
    std::optional<Clock::time_point> next = m_client.NextDeadline();
    // The earlier of the two sides' deadlines; Pass clamps a deadline already past to no time at
    // all.
    if (const auto radio = m_radio.NextDeadline(); radio && (!next || *radio < *next)) next = radio;
    if (next) Pass(*next - m_now);
  }

  void Pass(Clock::duration duration) {
    // Each side whose deadline has come runs OnTime once and must then report a later deadline,
    // else passing time would never move it on.
    m_now += std::max(duration, Clock::duration::zero());
    if (const auto deadline = m_client.NextDeadline(); deadline && *deadline <= m_now) {
      std::vector<ClientOutput> out;
      m_client.OnTime(m_now, out);
      Take(out);
      const auto next = m_client.NextDeadline();
      Check(!next || *next > m_now);
    }
    if (const auto deadline = m_radio.NextDeadline(); deadline && *deadline <= m_now) {
      std::vector<RadioOutput> out;
      m_radio.OnTime(m_now, out);
      Take(out);
      const auto next = m_radio.NextDeadline();
      Check(!next || *next > m_now);
    }
  }

  // After the client has ended, any output aborts. Every datagram must decode and name a port.
  void Take(std::vector<ClientOutput>& out) {
    for (ClientOutput& output : out) {
      Check(!m_clientEnded);
      if (auto* datagram = std::get_if<OutgoingDatagram>(&output)) {
        Check(Decode(datagram->bytes).has_value());
        Check(datagram->port != 0);
        // The radio listens on its two ports only.
        if (datagram->port == (datagram->stream == Stream::kControl ? kControlPort : kCivPort)) {
          Queue(m_toRadio, {datagram->stream, std::move(datagram->bytes)});
        }
      } else if (auto* frame = std::get_if<ReceivedCivFrame>(&output)) {
        Check(!frame->bytes.empty());
      } else {
        // Each status updates the flag, so an output after an ending status in the same batch
        // fails the check at the loop's top.
        m_clientEnded = std::get<ClientStatus>(output).state >= ClientState::kClosed;
      }
    }
    // The goodbye goes out with the last status.
    m_clientEnded = m_client.State() >= ClientState::kClosed;
  }

  // Every radio datagram must decode. Only those addressed to the client's socket for their stream
  // are queued; CI-V frames the radio reports must not be empty.
  void Take(std::vector<RadioOutput>& out) {
    for (RadioOutput& output : out) {
      if (auto* datagram = std::get_if<RadioDatagram>(&output)) {
        Check(Decode(datagram->bytes).has_value());
        const Endpoint& socket = datagram->stream == Stream::kControl ? kClientControl : kClientCiv;
        if (datagram->to == socket) Queue(m_toClient, {datagram->stream, std::move(datagram->bytes)});
      } else if (auto* frame = std::get_if<ClientCivFrame>(&output)) {
        Check(!frame->bytes.empty());
      }
    }
  }

  static void Queue(std::deque<InFlight>& queue, InFlight datagram) {
    if (queue.size() == kQueueLimit) queue.pop_front();
    queue.push_back(std::move(datagram));
  }

  FuzzedDataProvider& m_input;
  IcomLanRadio m_radio;
  IcomLanClient m_client;
  // Starts at the clock's epoch and only grows, in Pass.
  Clock::time_point m_now{};
  std::deque<InFlight> m_toRadio;
  std::deque<InFlight> m_toClient;
  // Set once the client reports kClosed or a later state; cleared again by Take only if State() is
  // below kClosed.
  bool m_clientEnded = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // One run per input: the constructor starts the client, and steps go on until the input is used
  // up.
  Pump pump(input);
  while (input.remaining_bytes() > 0) pump.Step();
  return 0;
}
