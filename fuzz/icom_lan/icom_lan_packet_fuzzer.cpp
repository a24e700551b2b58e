// Arbitrary datagrams through Decode: what it accepts encodes back to a
// datagram of the same length that decodes to the same packet. Arbitrary
// texts through the credential substitution and arbitrary payloads through
// the frame split.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "icom_lan/packets.h"

namespace {

using namespace varnel::icom_lan;

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  if (const auto packet = Decode(bytes)) {
    const auto encoded = Encode(*packet);
    Check(encoded.size() == size);
    const auto again = Decode(encoded);
    Check(again.has_value() && *again == *packet);
  }

  for (std::uint8_t byte : EncodeCredential(std::string_view(reinterpret_cast<const char*>(data), size))) {
    Check(byte == 0 || (byte >= 0x20 && byte <= 0x7E));
  }

  // The pieces put together are the payload; each ends at its only FD, but
  // the last, which may have none.
  const auto frames = SplitCivFrames(bytes);
  std::size_t at = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const auto& frame = frames[i];
    Check(!frame.empty() && at + frame.size() <= size);
    Check(std::equal(frame.begin(), frame.end(), data + at));
    for (std::size_t j = 0; j + 1 < frame.size(); ++j) Check(frame[j] != 0xFD);
    Check(frame.back() == 0xFD || i + 1 == frames.size());
    at += frame.size();
  }
  Check(at == size);
  return 0;
}
