// Random traffic through the classifier, and every received run through
// MeaningText: no crash, every received byte lands in exactly one entry and in
// order, at most one "no reply" per command, every entry's line has the
// header's columns, and once the time has run out nothing is left waiting.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "civ/civ.h"

namespace {

using varnel::civ::EntryKind;
using varnel::civ::TrafficClassifier;
using varnel::civ::TrafficEntry;

void Check(bool condition) {
  if (!condition) std::abort();
}

bool IsReceived(EntryKind kind) { return kind != EntryKind::kSent && kind != EntryKind::kNoReply; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  TrafficClassifier classifier(std::chrono::milliseconds(input.ConsumeIntegralInRange(1, 2000)));
  TrafficClassifier::Clock::time_point now{};
  std::int64_t wallMs = input.ConsumeIntegral<std::int32_t>();
  std::vector<TrafficEntry> entries;
  std::vector<std::uint8_t> received;
  int commands = 0;

  while (input.remaining_bytes() > 0) {
    const auto elapsed = input.ConsumeIntegralInRange(0, 1500);
    now += std::chrono::milliseconds(elapsed);
    wallMs += elapsed;
    const int action = input.ConsumeIntegralInRange(0, 2);
    const auto bytes = input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange(0, 300));
    Check(!varnel::civ::MeaningText(bytes).empty());
    if (action == 0) {
      classifier.Written(bytes, now, wallMs, entries);
      ++commands;
    } else if (action == 1) {
      classifier.Received(bytes, now, wallMs, entries);
      received.insert(received.end(), bytes.begin(), bytes.end());
    } else {
      classifier.TimePassed(now, wallMs, entries);
    }
  }
  now += std::chrono::hours(1);
  classifier.TimePassed(now, wallMs, entries);
  Check(!classifier.NextDeadline());

  std::vector<std::uint8_t> classified;
  int noReplies = 0;
  for (const TrafficEntry& entry : entries) {
    if (IsReceived(entry.kind)) {
      Check(!entry.bytes.empty());
      classified.insert(classified.end(), entry.bytes.begin(), entry.bytes.end());
    }
    if (entry.kind == EntryKind::kNoReply) ++noReplies;
    const std::string line = varnel::civ::EntryLine(entry);
    Check(std::count(line.begin(), line.end(), '\t') == 6);
    Check(line.find('\n') == std::string::npos);
  }
  Check(classified == received);
  Check(noReplies <= commands);
  return 0;
}
