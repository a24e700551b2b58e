// The receive side of a network serial port on any bytes from the server, in
// any split: never a crash; the data never longer than what came in; a
// server message, when read, names a command Varnel reads; every answer is a
// well-formed negotiation.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "comm/com_port_control.h"
#include "comm/telnet_codec.h"

namespace {

using namespace varnel::posix;

constexpr BYTE kOurs[] = {telnet::kBinaryOption, telnet::kSuppressGoAheadOption, telnet::kComPortOption};
constexpr BYTE kTheirs[] = {telnet::kBinaryOption, telnet::kSuppressGoAheadOption};

struct Receiver : telnet::Decoder::Handler {
  telnet::Options options{kOurs, kTheirs};
  std::vector<BYTE> answers;
  void OnNegotiation(BYTE verb, BYTE option) override {
    const std::size_t before = answers.size();
    options.Receive(verb, option, answers);
    const std::size_t added = answers.size() - before;
    if (added != 0 &&
        (added != 3 || answers[before] != telnet::kIac || answers[before + 1] < telnet::kWill)) {
      std::abort();
    }
  }
  void OnSubnegotiation(BYTE option, std::span<const BYTE> body) override {
    if (option != telnet::kComPortOption) return;
    if (const auto message = comport::ParseServerMessage(body)) {
      if (message->command > comport::kPurgeData) std::abort();
      if (message->command != comport::kSetBaudRate && message->value > 0xFF) std::abort();
      comport::CommEventsFromModemState(static_cast<BYTE>(message->value));
      comport::CommErrorsFromLineState(static_cast<BYTE>(message->value));
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses where the stream is split in two receives, and
  // whether the server sends in binary.
  const std::size_t split = data[0] % size;
  std::vector<BYTE> bytes(data + 1, data + size);
  Receiver receiver;
  std::vector<BYTE> options;
  receiver.options.Ask(telnet::kWill, telnet::kComPortOption, options);
  telnet::Decoder decoder;
  decoder.SetPeerSendsBinary((data[0] & 0x80) != 0);
  const std::size_t first = std::min(split, bytes.size());
  const std::size_t dataFirst = decoder.Decode(bytes.data(), first, receiver);
  const std::size_t dataSecond = decoder.Decode(bytes.data() + first, bytes.size() - first, receiver);
  if (dataFirst > first || dataSecond > bytes.size() - first) std::abort();
  return 0;
}
