// BuildCommDCBA on any text: never a crash, and on failure the DCB untouched
// with error 87; on success the line values are in range.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/win32.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data),
                         size);  // stops at an embedded NUL, as the call does
  DCB dcb{};
  std::memset(&dcb, 0x5A, sizeof dcb);
  const DCB before = dcb;
  SetLastError(0);
  if (BuildCommDCBA(text.c_str(), &dcb)) {
    if (dcb.ByteSize != before.ByteSize && (dcb.ByteSize < 5 || dcb.ByteSize > 8)) std::abort();
    if (dcb.Parity != before.Parity && dcb.Parity > SPACEPARITY) std::abort();
    if (dcb.StopBits != before.StopBits && dcb.StopBits > TWOSTOPBITS) std::abort();
    if (GetLastError() != 0) std::abort();
  } else if (GetLastError() != ERROR_INVALID_PARAMETER || std::memcmp(&dcb, &before, sizeof dcb) != 0) {
    std::abort();
  }
  return 0;
}
