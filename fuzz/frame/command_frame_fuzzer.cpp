// Random header and command texts through BuildCommandFrame: the frame has the
// promised layout, every field agrees with the C library's own "%2X", texts
// too long for the frame are refused, and nothing is written past the frame.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "frame/command_frame.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// The library conversion stops at a zero byte, the window's texts never hold
// one; compare only texts without.
void CheckField(const std::string& text, std::uint8_t converted) {
  if (text.find('\0') != std::string::npos) return;
  unsigned int value = 0;
  std::sscanf(text.c_str(), "%2X", &value);
  Check(converted == static_cast<std::uint8_t>(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::string header[4];
  for (std::string& text : header) text = input.ConsumeRandomLengthString(8);
  // Occasionally long enough to pass the limit of 503 characters.
  std::string command = input.ConsumeRandomLengthString(600);
  if (input.ConsumeBool()) command = command + command + command;

  const auto frame = BuildCommandFrame(header[0], header[1], header[2], header[3], command);
  const std::size_t pairs = command.size() / 2;
  Check(frame.has_value() == (pairs <= COMMAND_MAX_BYTES));
  if (!frame) return 0;

  Check(frame->length == static_cast<int>(pairs) + 5);
  for (int i = 0; i < 4; ++i) CheckField(header[i], frame->bytes[i]);
  for (std::size_t i = 0; i < pairs; ++i) CheckField(command.substr(2 * i, 2), frame->bytes[4 + i]);
  Check(frame->bytes[4 + pairs] == 0xFD);
  for (int i = frame->length; i < COMMAND_FRAME_SIZE; ++i) Check(frame->bytes[i] == 0);
  return 0;
}
