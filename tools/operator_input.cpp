/*
 * Turns lines typed on standard input into tuning by the operator. Read gathers bytes into input_
 * and hands each complete line to Tune. Tune parses a decimal Hz value, asks the radio to tune,
 * and collects the radio's broadcast bytes in out.
 */
#include "operator_input.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>

namespace varnel::civsim {

namespace {

// A longer line holds no frequency; it is dropped rather than kept growing.
constexpr std::size_t kMaxLine = 256;

}  // namespace

bool OperatorInput::Read(CivRadio& radio, std::vector<std::uint8_t>& out) {
  char buffer[256];
  const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
  // A read that would block or was interrupted is not the end of input, so the caller keeps
  // polling.
  if (got < 0) return errno == EAGAIN || errno == EINTR;
  if (got == 0) return false;
  input_.append(buffer, static_cast<std::size_t>(got));
  for (auto end = input_.find('\n'); end != std::string::npos; end = input_.find('\n')) {
    Tune(std::string_view(input_).substr(0, end), radio, out);
    input_.erase(0, end + 1);
  }
  // Once more than kMaxLine bytes wait with no newline, they are tried as one line and then
  // dropped.
  if (input_.size() > kMaxLine) {
    Tune(input_, radio, out);
    input_.clear();
  }
  return true;
}

void OperatorInput::Tune(std::string_view text, CivRadio& radio, std::vector<std::uint8_t>& out) const {
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (text.empty()) return;
  std::uint64_t hz = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), hz);
  // Trailing text such as "7074000x", an overflowing number, or a value TuneByOperator refuses all
  // print the same message, cut to 40 characters.
  if (error != std::errc() || end != text.data() + text.size() || !radio.TuneByOperator(hz, out)) {
    std::fprintf(stderr, "civ-transceiver-sim: not a frequency in range (Hz, %llu to %llu): %.*s\n",
                 static_cast<unsigned long long>(kLowestFrequencyHz),
                 static_cast<unsigned long long>(kHighestFrequencyHz),
                 static_cast<int>(std::min<std::size_t>(text.size(), 40)), text.data());
  }
}

}  // namespace varnel::civsim
