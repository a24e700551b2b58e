// What the monitor pays per frame: received runs through the classifier (cut,
// classified, meaning text), each entry as a log line, and the memory one
// entry holds, for the log's bound of 100,000 entries.
//   build-*/bench/civ/civ_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "civ/civ.h"

namespace {

using varnel::civ::TrafficClassifier;
using varnel::civ::TrafficEntry;

constexpr std::size_t kLogBound = 100'000;

// Replies to "read frequency", 11 bytes each, as the app benchmark streams
// them; the frequency changes so that every meaning is formatted anew.
std::vector<std::uint8_t> FrequencyReplies(std::size_t count) {
  std::vector<std::uint8_t> stream;
  for (std::size_t i = 0; i < count; ++i) {
    const auto digits = static_cast<std::uint8_t>((i % 10) << 4 | (i / 10 % 10));
    stream.insert(stream.end(), {0xFE, 0xFE, 0xE0, 0x94, 0x03, digits, 0x40, 0x07, 0x14, 0x00, 0xFD});
  }
  return stream;
}

// `runLength` bytes per Received call: 11 is a paced line read frame by frame,
// 4096 a flood read in blocks.
void Classify(benchmark::State& state) {
  const auto runLength = static_cast<std::size_t>(state.range(0));
  const auto stream = FrequencyReplies(1000);
  const std::uint8_t command[] = {0xFE, 0xFE, 0x94, 0xE0, 0x03, 0xFD};
  TrafficClassifier classifier;
  std::vector<TrafficEntry> entries;
  TrafficClassifier::Clock::time_point now{};
  for (auto _ : state) {
    entries.clear();
    classifier.Written(command, now, 0, entries);
    for (std::size_t at = 0; at < stream.size(); at += runLength) {
      const std::size_t length = std::min(runLength, stream.size() - at);
      classifier.Received(std::span(stream).subspan(at, length), now, 0, entries);
    }
    benchmark::DoNotOptimize(entries.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
  state.counters["entries/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * 1000), benchmark::Counter::kIsRate);
}
BENCHMARK(Classify)->Arg(11)->Arg(4096);

void FormatLines(benchmark::State& state) {
  const auto stream = FrequencyReplies(1000);
  TrafficClassifier classifier;
  std::vector<TrafficEntry> entries;
  classifier.Received(stream, {}, 1'797'369'753'000, entries);
  std::size_t characters = 0;
  for (auto _ : state) {
    for (const TrafficEntry& entry : entries) characters += varnel::civ::EntryLine(entry).size();
  }
  benchmark::DoNotOptimize(characters);
  state.counters["lines/s"] = benchmark::Counter(static_cast<double>(state.iterations() * entries.size()),
                                                 benchmark::Counter::kIsRate);
}
BENCHMARK(FormatLines);

// The heap an entry holds (its bytes and its meaning beyond the string's own
// room) plus the entry itself, as a full log of 11-byte replies keeps them.
void EntryMemory(benchmark::State& state) {
  const auto stream = FrequencyReplies(kLogBound);
  std::vector<TrafficEntry> entries;
  for (auto _ : state) {
    entries.clear();
    TrafficClassifier classifier;
    classifier.Received(stream, {}, 0, entries);
  }
  std::size_t bytes = 0;
  for (const TrafficEntry& entry : entries) {
    bytes += sizeof(TrafficEntry) + entry.bytes.capacity();
    if (entry.meaning.capacity() > std::string().capacity()) bytes += entry.meaning.capacity() + 1;
  }
  state.counters["B/entry"] = static_cast<double>(bytes) / static_cast<double>(entries.size());
  state.counters["MB/100k"] =
      static_cast<double>(bytes) / 1e6 * static_cast<double>(kLogBound) / static_cast<double>(entries.size());
}
BENCHMARK(EntryMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
